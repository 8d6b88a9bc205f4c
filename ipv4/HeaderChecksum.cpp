#include "HeaderChecksum.h"

bool VerifyHeaderChecksum(std::uint16_t byteCount, const std::uint8_t *bytes)
{
    // 65535 bytes of 0xFF sum to under 2^32, so 32 bits never overflow.
    std::uint32_t sum = 0;
    std::uint32_t i = 0;
    for (; i + 1 < byteCount; i += 2) {
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    }
    if (i < byteCount) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}
