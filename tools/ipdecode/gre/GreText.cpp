#include "GreText.h"

namespace tsp::ipdecode {

namespace {

constexpr int kNameWidth = 40;

const char *ChecksumStateText(GreChecksum state)
{
    switch (state) {
    case GreChecksum::Absent: return "absent";
    case GreChecksum::Good: return "good";
    case GreChecksum::Bad: return "bad";
    case GreChecksum::Unverified: return "unverified";
    }
    return "unknown";
}

void PutChecksum(OutputBuffer &out, const GreHeader &gre)
{
    out.Put("checksum 0x").Hex(gre.checksum, 4);
    if (gre.checksumState == GreChecksum::Bad) {
        out.Put(" bad (should be 0x").Hex(gre.computedChecksum, 4).Put(')');
    } else if (gre.checksumState == GreChecksum::Unverified) {
        out.Put(" unverified (payload cut short)");
    }
}

void Field(OutputBuffer &out, std::string_view name)
{
    out.Put("    ").Column(name, kNameWidth - 2);
}

} // namespace

void PutGreSummary(OutputBuffer &out, const GreHeader &gre)
{
    out.Put("GRE");
    switch (gre.status) {
    case GreStatus::Truncated:
        out.Put(" header truncated (").Unsigned(gre.available).Put(" of ").Unsigned(gre.headerLength).Put(" bytes)");
        return;
    case GreStatus::ReservedBits:
        out.Put(" flags 0x").Hex(gre.flagsAndVersion, 4).Put(": reserved bits set, not decoded");
        return;
    case GreStatus::Version:
        out.Put(" version ").Unsigned(gre.Version()).Put(" (0x").Hex(gre.protocolType, 4).Put("), not decoded");
        return;
    case GreStatus::Ok: break;
    }
    if (gre.CarriesIpv4()) {
        out.Put(" IPv4");
    } else {
        out.Put(" 0x").Hex(gre.protocolType, 4);
    }
    if (gre.keyPresent) {
        out.Put(" key 0x").Hex(gre.key, 8);
    }
    if (gre.sequencePresent) {
        out.Put(" seq ").Unsigned(gre.sequence);
    }
    if (gre.checksumPresent) {
        out.Put(' ');
        PutChecksum(out, gre);
    }
    if (!gre.CarriesIpv4()) {
        out.Put(", ").Unsigned(gre.PayloadLength()).Put(" bytes not decoded");
    }
}

void PutGreVerbose(OutputBuffer &out, const GreHeader &gre)
{
    out.Put("  GRE header, read by ipdecode: ").Put(GreStatusText(gre.status)).Put('\n');
    if (gre.available < 4) {
        Field(out, "bytes at hand");
        out.Unsigned(gre.available).Put(" of 4\n");
        return;
    }
    Field(out, "flags and version");
    out.Put("0x").Hex(gre.flagsAndVersion, 4).Put(" (checksum ").Put(gre.checksumPresent ? "yes" : "no");
    out.Put(", key ").Put(gre.keyPresent ? "yes" : "no").Put(", sequence ").Put(gre.sequencePresent ? "yes" : "no");
    out.Put(", reserved 0x").Hex(gre.Reserved0(), 4).Put(", version ").Unsigned(gre.Version()).Put(")\n");
    Field(out, "protocol type");
    out.Put("0x").Hex(gre.protocolType, 4).Put(gre.protocolType == kGreProtocolIpv4 ? " (IPv4)\n" : "\n");
    if (gre.status == GreStatus::Truncated) {
        Field(out, "header length");
        out.Unsigned(gre.headerLength).Put(" bytes, ").Unsigned(gre.available).Put(" at hand\n");
        return;
    }
    if (gre.status != GreStatus::Ok) {
        return;
    }
    if (gre.checksumPresent) {
        Field(out, "checksum");
        out.Put("0x").Hex(gre.checksum, 4).Put(' ').Put(ChecksumStateText(gre.checksumState));
        if (gre.checksumState == GreChecksum::Bad) {
            out.Put(" (should be 0x").Hex(gre.computedChecksum, 4).Put(')');
        }
        out.Put('\n');
        Field(out, "reserved1");
        out.Put("0x").Hex(gre.reserved1, 4).Put('\n');
    }
    if (gre.keyPresent) {
        Field(out, "key");
        out.Put("0x").Hex(gre.key, 8).Put(" (").Unsigned(gre.key).Put(")\n");
    }
    if (gre.sequencePresent) {
        Field(out, "sequence number");
        out.Unsigned(gre.sequence).Put('\n');
    }
    Field(out, "header length");
    out.Unsigned(gre.headerLength).Put(" bytes, payload ").Unsigned(gre.PayloadLength()).Put(" bytes");
    out.Put(gre.CarriesIpv4() ? ", decoded below\n" : ", not decoded\n");
}

void PutGreJsonOpen(OutputBuffer &out, const GreHeader &gre)
{
    out.Put(",\"gre\":{\"status\":").JsonString(GreStatusText(gre.status));
    out.Put(",\"bytes\":").Unsigned(gre.available);
    if (gre.available < 4) {
        return;
    }
    out.Put(",\"flags_version\":").Unsigned(gre.flagsAndVersion);
    out.Put(",\"version\":").Unsigned(gre.Version());
    out.Put(",\"protocol_type\":").Unsigned(gre.protocolType);
    out.Put(",\"header_length\":").Unsigned(gre.headerLength);
    if (gre.status != GreStatus::Ok) {
        return;
    }
    out.Put(",\"checksum\":");
    if (gre.checksumPresent) {
        out.Unsigned(gre.checksum).Put(",\"checksum_status\":").JsonString(ChecksumStateText(gre.checksumState));
        if (gre.checksumState == GreChecksum::Bad) {
            out.Put(",\"checksum_expected\":").Unsigned(gre.computedChecksum);
        }
    } else {
        out.Put("null");
    }
    out.Put(",\"key\":");
    gre.keyPresent ? out.Unsigned(gre.key) : out.Put("null");
    out.Put(",\"sequence\":");
    gre.sequencePresent ? out.Unsigned(gre.sequence) : out.Put("null");
    out.Put(",\"payload_length\":").Unsigned(gre.PayloadLength());
}

} // namespace tsp::ipdecode
