// Builds IPv4 datagrams and fragments for tests, with a valid checksum
// unless told otherwise.
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

struct Ipv4Fields {
    std::uint8_t version = 4;
    std::uint8_t ihl = 5;              // header words; options are zero bytes
    std::uint8_t tos = 0;
    int totalLength = -1;              // -1: header plus payload
    std::uint16_t identification = 0x1234;
    bool dontFragment = false;
    bool moreFragments = false;
    std::uint16_t fragmentOffset = 0;  // 8-byte units
    std::uint8_t ttl = 64;
    std::uint8_t protocol = 6;
    int checksum = -1;                 // -1: computed
    std::uint32_t source = 0xC0A80001; // 192.168.0.1
    std::uint32_t destination = 0xC0A80002;
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> BuildIpv4(const Ipv4Fields &fields);

// The Internet checksum of bytes (the value to store in the field).
std::uint16_t InternetChecksum(const std::uint8_t *bytes, std::size_t length);

// A fragment: payload bytes at offsetUnits * 8 of the datagram.
std::vector<std::uint8_t> MakeIpv4(std::uint8_t protocol, std::uint16_t identification,
                                   std::uint16_t offsetUnits, bool moreFragments,
                                   const std::vector<std::uint8_t> &payload);

// count bytes following a recognisable pattern starting at seed.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint8_t seed = 0);

// prefixLength bytes of link header (0xEE), then bytes.
std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes);

} // namespace testsupport
