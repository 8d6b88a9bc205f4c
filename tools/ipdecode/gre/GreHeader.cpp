#include "GreHeader.h"

#include "BigEndianReader.h"
#include "OnesComplementSum.h"

namespace tsp::ipdecode {

namespace {

constexpr std::uint16_t kChecksumBit = 0x8000;
constexpr std::uint16_t kKeyBit = 0x2000;
constexpr std::uint16_t kSequenceBit = 0x1000;
// RFC 2784 has a receiver discard a packet with any of bits 1 to 5 set;
// bits 2 and 3 are RFC 2890's key and sequence flags. Bits 6 to 12 are
// ignored on receipt.
constexpr std::uint16_t kDiscardBits = 0x4C00;
constexpr std::uint32_t kBaseLength = 4;
constexpr std::uint32_t kOptionLength = 4;

} // namespace

GreHeader ReadGreHeader(std::span<const std::uint8_t> bytes, bool complete)
{
    GreHeader gre;
    const BigEndianReader in(bytes.data(), bytes.size());
    gre.available = static_cast<std::uint32_t>(bytes.size());
    if (!in.Has(0, kBaseLength)) {
        gre.status = GreStatus::Truncated;
        gre.headerLength = kBaseLength;
        return gre;
    }
    gre.flagsAndVersion = in.U16(0);
    gre.protocolType = in.U16(2);
    gre.checksumPresent = (gre.flagsAndVersion & kChecksumBit) != 0;
    gre.keyPresent = (gre.flagsAndVersion & kKeyBit) != 0;
    gre.sequencePresent = (gre.flagsAndVersion & kSequenceBit) != 0;
    if ((gre.flagsAndVersion & kDiscardBits) != 0) {
        gre.status = GreStatus::ReservedBits;
        gre.headerLength = kBaseLength;
        return gre;
    }
    // Version 1 lays out its optional fields otherwise: only the first
    // four bytes are read.
    if (gre.Version() != 0) {
        gre.status = GreStatus::Version;
        gre.headerLength = kBaseLength;
        return gre;
    }
    std::uint32_t at = kBaseLength;
    const std::uint32_t optionalFields = (gre.checksumPresent ? 1u : 0u) + (gre.keyPresent ? 1u : 0u) +
                                         (gre.sequencePresent ? 1u : 0u);
    gre.headerLength = kBaseLength + optionalFields * kOptionLength;
    if (!in.Has(0, gre.headerLength)) {
        gre.status = GreStatus::Truncated;
        return gre;
    }
    if (gre.checksumPresent) {
        gre.checksum = in.U16(at);
        gre.reserved1 = in.U16(at + 2);
        at += kOptionLength;
    }
    if (gre.keyPresent) {
        gre.key = in.U32(at);
        at += kOptionLength;
    }
    if (gre.sequencePresent) {
        gre.sequence = in.U32(at);
    }
    if (gre.checksumPresent) {
        if (!complete) {
            gre.checksumState = GreChecksum::Unverified;
        } else {
            // Over the GRE header and payload with the field taken as 0:
            // the sum with the field in it is 0xFFFF when the field is right.
            const std::uint16_t sum = OnesComplementSum(bytes);
            gre.checksumState = sum == 0xFFFF ? GreChecksum::Good : GreChecksum::Bad;
            const std::uint32_t without = std::uint32_t{sum} + static_cast<std::uint16_t>(~gre.checksum);
            const std::uint16_t folded = static_cast<std::uint16_t>((without & 0xFFFF) + (without >> 16));
            gre.computedChecksum = static_cast<std::uint16_t>(~folded);
        }
    }
    return gre;
}

const char *GreStatusText(GreStatus status)
{
    switch (status) {
    case GreStatus::Ok: return "ok";
    case GreStatus::Truncated: return "header truncated";
    case GreStatus::ReservedBits: return "reserved bits set, not decoded";
    case GreStatus::Version: return "version not decoded";
    }
    return "unknown";
}

} // namespace tsp::ipdecode
