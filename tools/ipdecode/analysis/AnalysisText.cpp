#include "AnalysisText.h"

#include <charconv>
#include <cstdio>
#include <iterator>

#include "FrameRanges.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

namespace {

constexpr std::uint8_t kReasonChecksumFailed = 15;

void AppendMark(std::string &out, std::string_view mark)
{
    out += ", ";
    out += mark;
}

void AppendNumber(std::string &out, std::int64_t value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Milliseconds from microseconds with no trailing zeros: 20, 4.5, 0.012.
void AppendMilliseconds(std::string &out, std::int64_t micros)
{
    const std::uint64_t magnitude = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    out += micros < 0 ? '-' : '+';
    AppendNumber(out, static_cast<std::int64_t>(magnitude / 1000));
    std::uint64_t fraction = magnitude % 1000;
    if (fraction != 0) {
        int digits = 3;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        std::string text = std::to_string(fraction);
        out += '.';
        out.append(static_cast<std::size_t>(digits) - text.size(), '0');
        out += text;
    }
}

} // namespace

void PutFlow(OutputBuffer &out, const ProtocolNames &names, std::uint8_t protocol, std::uint32_t source,
             std::uint32_t destination)
{
    out.Put(names.Of(protocol)).Put(' ').Dotted(source).Put(" -> ").Dotted(destination);
}

void PutRejected(OutputBuffer &out, std::int32_t code, const HeaderView &h)
{
    out.Put("rejected: code ").Int(code).Put(" (").Put(RejectReasonText(code));
    if (code == kReasonChecksumFailed && h.wholeHeader) {
        out.Put(": 0x").Hex(h.fields.checksum, 4).Put(", computed 0x").Hex(h.ComputedChecksum(), 4);
    }
    out.Put(')');
    const char *separator = ", ";
    if (h.hasAddresses) {
        out.Put(separator).Dotted(h.fields.source).Put(" -> ").Dotted(h.fields.destination);
        separator = " ";
    }
    if (h.hasIdentification) {
        out.Put(separator).Put("id 0x").Hex(h.fields.identification, 4);
        separator = " ";
    }
    if (h.hasTotalLength) {
        out.Put(separator).Put("len ").Unsigned(h.fields.totalLength);
    }
}

void PutHeaderBytes(OutputBuffer &out, const HeaderView &h)
{
    for (std::size_t i = 0; i < h.headerBytes.size(); ++i) {
        out.Put(i == 0 ? "" : " ").Hex(h.headerBytes[i], 2);
    }
}

void AppendTooLarge(std::string &out, std::uint32_t bytes)
{
    out += "datagram of ";
    AppendNumber(out, bytes);
    out += " bytes too large to rebuild behind its headers";
}

void AppendNotRebuilt(std::string &out, const FrameFindings &f)
{
    if (f.illegalLength != 0) {
        out += "illegal: reassembled length ";
        AppendNumber(out, f.illegalLength);
        out += " > 65535";
        return;
    }
    AppendTooLarge(out, f.tooLargeBytes);
    if (f.rebuiltByHost) {
        out += ", rebuilt by ipdecode (beyond the module's message limit)";
    }
}

void AppendDuplicateOf(std::string &out, const FrameFindings &f)
{
    if (!f.duplicateNamed) {
        return;
    }
    out += " of frame ";
    AppendNumber(out, f.duplicateOf);
    out += " (";
    AppendMilliseconds(out, f.duplicateDeltaMicros);
    out += " ms)";
}

void AppendMarks(std::string &out, const FrameFindings &f, bool withAll)
{
    if (f.overlap) {
        AppendMark(out, f.conflicting ? "overlap, conflicting" : "overlap");
    }
    if (f.oversize) {
        AppendMark(out, "oversize");
    }
    if (withAll && f.tooLargeBytes != 0) {
        out += ", ";
        AppendNotRebuilt(out, f);
    }
    if (f.overlappingFragments > 0) {
        out += ", ";
        AppendNumber(out, f.overlappingFragments);
        out += f.overlappingFragments == 1 ? " fragment overlapping" : " fragments overlapping";
        if (f.conflictingFragments > 0) {
            out += " (";
            AppendNumber(out, f.conflictingFragments);
            out += " conflicting)";
        }
    }
    if (f.otherPolicies != 0) {
        out += ", overlap: ";
        out += PolicyNames(f.otherPolicies);
        out += " rebuild other bytes";
    }
    if (f.leftover.frame != 0) {
        out += ", rebuilt with fragment of frame ";
        AppendNumber(out, f.leftover.frame);
        out += ", held from an earlier datagram with this key (bytes ";
        AppendNumber(out, f.leftover.firstByte);
        out += '-';
        AppendNumber(out, f.leftover.lastByte);
        out += " differ from frame ";
        AppendNumber(out, f.leftover.differsFrom);
        out += "'s)";
    }
    if (f.retransmissionOf != 0) {
        out += ", retransmission of the datagram rebuilt at frame ";
        AppendNumber(out, f.retransmissionOf);
    }
    if (withAll && f.duplicateNamed) {
        out += ", suspected duplicate";
        AppendDuplicateOf(out, f);
    }
    if (f.checksumNotVerified) {
        AppendMark(out, "checksum not verified (0)");
    }
}

void PutRejectedJson(OutputBuffer &out, std::int32_t code, const HeaderView &h)
{
    out.Put(",\"reject_reason\":").JsonString(RejectReasonText(code));
    out.Put(",\"rejected_header\":{\"bytes_present\":").Unsigned(h.available);
    if (h.hasAddresses) {
        out.Put(",\"source\":\"").Dotted(h.fields.source).Put("\",\"destination\":\"").Dotted(h.fields.destination);
        out.Put('"');
    }
    if (h.hasIdentification) {
        out.Put(",\"identification\":").Unsigned(h.fields.identification);
    }
    if (h.hasTotalLength) {
        out.Put(",\"total_length\":").Unsigned(h.fields.totalLength);
    }
    if (h.hasChecksum) {
        out.Put(",\"checksum\":").Unsigned(h.fields.checksum);
    }
    if (h.wholeHeader) {
        out.Put(",\"computed_checksum\":").Unsigned(h.ComputedChecksum());
    }
    out.Put('}');
}

void PutFindingsJson(OutputBuffer &out, const FrameFindings &f)
{
    const bool any = f.overlap || f.oversize || f.tooLargeBytes != 0 || f.overlappingFragments > 0 ||
                     f.duplicateNamed || f.checksumNotVerified || f.otherPolicies != 0 || f.leftover.frame != 0 ||
                     f.retransmissionOf != 0;
    if (!any) {
        return;
    }
    out.Put(",\"analysis\":{");
    const char *separator = "";
    const auto key = [&](const char *name) -> OutputBuffer & {
        out.Put(separator).Put('"').Put(name).Put("\":");
        separator = ",";
        return out;
    };
    if (f.overlap) {
        key("overlap").Put("true");
        key("conflicting").Put(f.conflicting ? "true" : "false");
    }
    if (f.oversize) {
        key("oversize").Put("true");
    }
    if (f.tooLargeBytes != 0) {
        key("too_large_to_rebuild").Unsigned(f.tooLargeBytes);
        if (f.illegalLength != 0) {
            key("illegal_length").Unsigned(f.illegalLength);
        }
        if (f.rebuiltByHost) {
            key("rebuilt_by_ipdecode").Put("true");
        }
    }
    if (f.overlappingFragments > 0) {
        key("overlapping_fragments").Int(f.overlappingFragments);
        key("conflicting_fragments").Int(f.conflictingFragments);
    }
    if (f.otherPolicies != 0) {
        key("other_policies").Put('[');
        const char *comma = "";
        for (const TargetPolicy policy : kTargetPolicies) {
            if ((f.otherPolicies & PolicyBit(policy)) != 0) {
                out.Put(comma).Put('"').Put(PolicyName(policy)).Put('"');
                comma = ",";
            }
        }
        out.Put(']');
    }
    if (f.leftover.frame != 0) {
        key("leftover_fragment").Put("{\"frame\":").Int(f.leftover.frame);
        out.Put(",\"first_byte\":").Unsigned(f.leftover.firstByte).Put(",\"last_byte\":").Unsigned(f.leftover.lastByte);
        out.Put(",\"differs_from\":").Int(f.leftover.differsFrom).Put('}');
    }
    if (f.retransmissionOf != 0) {
        key("retransmission_of").Int(f.retransmissionOf);
    }
    if (f.duplicateNamed) {
        key("duplicate_of").Int(f.duplicateOf);
        std::string ms;
        AppendMilliseconds(ms, f.duplicateDeltaMicros);
        key("duplicate_delta_ms").Put(ms[0] == '+' ? std::string_view(ms).substr(1) : std::string_view(ms));
    }
    if (f.checksumNotVerified) {
        key("checksum_not_verified").Put("true");
    }
    out.Put('}');
}

void PutIncomplete(OutputBuffer &out, const ProtocolNames &names, const PendingDatagram &d)
{
    out.Put("  ");
    PutFlow(out, names, d.key.protocol, d.key.source, d.key.destination);
    out.Put(" id 0x").Hex(d.key.identification, 4).Put(d.frames.size() == 1 ? ": frame " : ": frames ");
    std::string frames;
    AppendFrameRanges(frames, d.frames);
    out.Put(frames).Put(", ").Unsigned(d.coveredBytes);
    if (d.totalBytes != 0) {
        out.Put(" of ").Unsigned(d.totalBytes).Put(" bytes received\n");
    } else {
        out.Put(" bytes received, total unknown\n");
    }
}

void PutIncompleteJson(OutputBuffer &out, const PendingDatagram &d)
{
    out.Put("{\"incomplete\":{\"protocol\":").Unsigned(d.key.protocol);
    out.Put(",\"source\":\"").Dotted(d.key.source).Put("\",\"destination\":\"").Dotted(d.key.destination);
    out.Put("\",\"identification\":").Unsigned(d.key.identification).Put(",\"frames\":[");
    for (std::size_t i = 0; i < d.frames.size(); ++i) {
        out.Put(i == 0 ? "" : ",").Int(d.frames[i]);
    }
    out.Put("],\"covered_bytes\":").Unsigned(d.coveredBytes).Put(",\"total_bytes\":");
    if (d.totalBytes != 0) {
        out.Unsigned(d.totalBytes);
    } else {
        out.Put("null");
    }
    out.Put("}}\n");
}

void PutIncompleteRest(OutputBuffer &out, std::uint64_t count)
{
    if (count > kIncompleteListed) {
        out.Put("  and ").Unsigned(count - kIncompleteListed).Put(" more\n");
    }
}

std::string MemoryText(std::uint64_t bytes)
{
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double size = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.95 KiB would show as 1024.0 KiB: it is 1.0 MiB.
    while (size >= 1023.95 && unit + 1 < std::size(kUnits)) {
        size /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", size, kUnits[unit]);
    return text;
}

} // namespace tsp::ipdecode
