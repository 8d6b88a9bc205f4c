#include "HeaderChecksum.h"

#include <cstddef>

namespace {

// The loop below has checked the bounds; composed from single bytes, the
// read compiles to one load and a byte swap.
std::uint32_t WordAt(const std::uint8_t *p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

} // namespace

bool VerifyHeaderChecksum(std::uint16_t byteCount, const std::uint8_t *bytes)
{
    // Summed in 32-bit words: 2^16 is 1 modulo 0xFFFF, so each word adds
    // what its two 16-bit halves would, and the fold below ends where the
    // 16-bit sum would. 65535 bytes of 0xFF sum to under 2^46: no overflow.
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 4 <= byteCount; i += 4) {
        sum += WordAt(bytes + i);
    }
    if (i + 2 <= byteCount) {
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
        i += 2;
    }
    if (i < byteCount) {
        // An odd last byte is the high half of a word padded with zero.
        sum += static_cast<std::uint32_t>(bytes[i]) << 8;
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}
