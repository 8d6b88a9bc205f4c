// A rebuilt payload's bytes copied into the message and written as hex
// text in one pass: the bytes are read once, from wherever the fragment
// left them, rather than copied and then read back for the text.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies count bytes from source to destination and writes two upper-case
// hex digits for each to text (2 * count characters, no terminator), the
// same digits tsHexByteStrFromArray writes.
void CopyWithHex(std::uint8_t *destination, char *text, const std::uint8_t *source, std::size_t count);

// The writers CopyWithHex picks from, the widest the processor runs: each
// gives the same bytes. Null where the build or the processor lacks the
// instruction set.
using CopyWithHexWriter = void (*)(std::uint8_t *destination, char *text, const std::uint8_t *source,
                                   std::size_t count);
CopyWithHexWriter CopyWithHexScalarWriter();
CopyWithHexWriter CopyWithHexAvx2Writer();
CopyWithHexWriter CopyWithHexAvx512Writer();
