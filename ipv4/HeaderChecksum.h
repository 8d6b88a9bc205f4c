#pragma once

#include <cstdint>

// RFC 1071: true when the one's-complement sum of the bytes, checksum field
// included, is 0xFFFF. An odd last byte counts as a word padded with zero.
bool VerifyHeaderChecksum(std::uint16_t byteCount, const std::uint8_t *bytes);
