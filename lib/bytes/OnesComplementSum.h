#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The one's-complement sum of bytes (an odd last byte padded with zero),
// added to start and folded to 16 bits: the sum behind the Internet
// checksum of IPv4, ICMP, TCP and UDP. Words are added in 64 bits, which
// cannot overflow for any span in memory.
inline std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t start = 0)
{
    std::uint64_t sum = start;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    }
    if (i < bytes.size()) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}
