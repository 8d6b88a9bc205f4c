// -x: bytes as offset, hex and ASCII, 16 a line, as tshark -x shows them:
// "0000  45 00 00 54 e6 03 00 00 40 01 80 05 0a 4f 00 01   E..T....@....O..".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsp::ipdecode {

// Appends the lines of bytes; the offset has four hex digits, more when
// the bytes need them.
void AppendHexDump(std::string &out, std::span<const std::uint8_t> bytes);

// Appends the bytes a text of hex digit pairs stands for ("0800D614"), as
// the module gives a rebuilt datagram; false, and what came before, at a
// character that is not a hex digit or an odd one at the end.
bool AppendHexText(std::vector<std::uint8_t> &out, std::string_view text);

} // namespace tsp::ipdecode
