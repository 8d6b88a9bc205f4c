#include "HexDump.h"

#include <algorithm>

namespace tsp::ipdecode {

namespace {

constexpr std::size_t kBytesPerLine = 16;
// Where the ASCII column starts, counted from the end of the offset's two
// spaces: three characters a byte, less the last one's space, and three spaces.
constexpr std::size_t kAsciiColumn = kBytesPerLine * 3 + 2;

int NibbleOf(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

void AppendHexDump(std::string &out, std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // Four digits at least, and as many as the last offset needs.
    int digits = 4;
    for (std::size_t last = bytes.empty() ? 0 : bytes.size() - 1; digits < 16 && (last >> (digits * 4)) != 0;) {
        ++digits;
    }
    for (std::size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            out += kDigits[(at >> shift) & 0xF];
        }
        out += "  ";
        const std::size_t start = out.size();
        const std::span<const std::uint8_t> line = bytes.subspan(at, std::min(kBytesPerLine, bytes.size() - at));
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i != 0) {
                out += ' ';
            }
            out += kDigits[line[i] >> 4];
            out += kDigits[line[i] & 0xF];
        }
        out.append(kAsciiColumn - (out.size() - start), ' ');
        for (const std::uint8_t byte : line) {
            out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
        }
        out += '\n';
    }
}

bool AppendHexText(std::vector<std::uint8_t> &out, std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = NibbleOf(text[i]);
        const int low = NibbleOf(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return text.size() % 2 == 0;
}

} // namespace tsp::ipdecode
