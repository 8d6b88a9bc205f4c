// IPv4 datagrams as the fuzz harnesses build them: any field value the
// header can carry, including inconsistent ones, with a correct checksum
// unless asked otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tspfuzz {

inline constexpr std::uint16_t kMoreFragments = 0x2000;

struct Ipv4Fields {
    std::uint8_t versionIhl = 0x45;
    std::uint8_t tos = 0;
    int totalLength = -1;  // -1: header plus payload
    std::uint16_t identification = 0;
    std::uint16_t flagsAndOffset = 0;  // flags in the top 3 bits, offset in 8-byte units
    std::uint8_t ttl = 64;
    std::uint8_t protocol = 17;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    bool badChecksum = false;
};

// The header (IHL words, at least the 20 fixed bytes, options zero)
// followed by the payload.
std::vector<std::uint8_t> BuildIpv4Image(const Ipv4Fields &fields, std::span<const std::uint8_t> payload);

inline std::uint32_t ReadU32(const std::uint8_t *p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

} // namespace tspfuzz
