// The digit writers behind tsHexByteStrFromArray: bytes to two upper-case
// hex digits each, back to back, no terminator. One writer per instruction
// set, all byte for byte the same; WriteHexDigits picks the widest the
// processor has, once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsd {

using HexDigitWriter = void (*)(char *text, const std::uint8_t *bytes, std::size_t count);

void WriteHexDigitsScalar(char *text, const std::uint8_t *bytes, std::size_t count);
// Null where the build or the processor lacks the instruction set.
HexDigitWriter Sse2HexDigitWriter();
HexDigitWriter Avx2HexDigitWriter();

// Writes 2 * count characters to text.
void WriteHexDigits(char *text, const std::uint8_t *bytes, std::size_t count);

} // namespace tsd
