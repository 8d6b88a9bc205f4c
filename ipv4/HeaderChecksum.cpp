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

// Words are summed in 64 bits, and 2^16 is 1 modulo 0xFFFF: each 32-bit
// word adds what its two 16-bit halves would, and folding to 16 bits keeps
// the sum modulo 0xFFFF and ends at 0 only from 0. So the folded sum is
// 0xFFFF exactly when the sum is a non-zero multiple of 0xFFFF. 65535 bytes
// of 0xFF sum to under 2^46: no overflow.
bool FoldsToAllOnes(std::uint64_t sum) { return sum != 0 && sum % 0xFFFF == 0; }

} // namespace

// Kept out of line: inlined into the decode, its word reads merge with the
// header's field reads into byte loads and spills that cost more than the
// call.
[[gnu::noinline]] bool VerifyHeaderChecksum(std::uint16_t byteCount, const std::uint8_t *bytes)
{
    // Most headers carry no options: their five words, without a loop.
    if (byteCount == 20) {
        return FoldsToAllOnes(std::uint64_t{WordAt(bytes)} + WordAt(bytes + 4) + WordAt(bytes + 8) +
                              WordAt(bytes + 12) + WordAt(bytes + 16));
    }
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
    return FoldsToAllOnes(sum);
}
