// The GRE header that follows an IPv4 header of protocol 47 (RFC 2784,
// with the key and sequence number of RFC 2890), as ipdecode reads it
// after the module handed the payload on.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |C| |K|S| Reserved0       | Ver |         Protocol Type         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |      Checksum (optional)      |       Reserved1 (optional)    |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                         Key (optional)                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                 Sequence Number (optional)                    |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#pragma once

#include <cstdint>
#include <span>

namespace tsp::ipdecode {

inline constexpr std::uint16_t kGreProtocolIpv4 = 0x0800;

// Why a GRE header's payload is not handed on, checked in this order.
enum class GreStatus : std::uint8_t {
    Ok,
    Truncated,     // fewer bytes than the header its flags announce
    ReservedBits,  // a bit RFC 2784 tells a receiver to discard the packet for
    Version,       // a version other than 0 (1 is PPTP's enhanced GRE)
};

enum class GreChecksum : std::uint8_t {
    Absent,
    Good,
    Bad,
    Unverified,  // the payload was cut short, so the sum cannot be made
};

struct GreHeader {
    GreStatus status = GreStatus::Ok;
    std::uint16_t flagsAndVersion = 0;  // the first 16 bits as sent
    std::uint16_t protocolType = 0;
    bool checksumPresent = false;
    bool keyPresent = false;
    bool sequencePresent = false;
    std::uint16_t checksum = 0;
    std::uint16_t reserved1 = 0;
    std::uint32_t key = 0;
    std::uint32_t sequence = 0;
    GreChecksum checksumState = GreChecksum::Absent;
    std::uint16_t computedChecksum = 0;  // what the field should hold, when verified
    std::uint32_t headerLength = 0;      // 4 to 16 bytes, from the flags
    std::uint32_t available = 0;         // bytes of GRE header and payload at hand

    std::uint8_t Version() const { return flagsAndVersion & 0x7; }
    // Reserved0 without the K and S bits RFC 2890 took from it.
    std::uint16_t Reserved0() const { return flagsAndVersion & 0x4FF8; }
    std::uint32_t PayloadLength() const { return status == GreStatus::Ok ? available - headerLength : 0; }
    // The payload is an IPv4 datagram ipdecode hands to the module.
    bool CarriesIpv4() const { return status == GreStatus::Ok && protocolType == kGreProtocolIpv4; }
};

// Reads the GRE header at the start of bytes. complete: bytes hold the
// whole GRE packet (its IPv4 datagram was not cut short), so that the
// checksum can be verified.
GreHeader ReadGreHeader(std::span<const std::uint8_t> bytes, bool complete);

// "truncated", "reserved bits set", ... for a status other than Ok.
const char *GreStatusText(GreStatus status);

} // namespace tsp::ipdecode
