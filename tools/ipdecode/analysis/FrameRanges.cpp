#include "FrameRanges.h"

#include <charconv>

namespace tsp::ipdecode {

namespace {

void AppendNumber(std::string &out, std::int32_t value)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

void AppendFrameRanges(std::string &out, std::span<const std::int32_t> frames)
{
    std::size_t i = 0;
    while (i < frames.size()) {
        std::size_t end = i + 1;
        // A run continues while each number is one more than the last;
        // the check on the value keeps INT32_MAX from wrapping.
        while (end < frames.size() && frames[end - 1] < INT32_MAX && frames[end] == frames[end - 1] + 1) {
            ++end;
        }
        if (i != 0) {
            out += ',';
        }
        AppendNumber(out, frames[i]);
        if (end - i >= 3) {
            out += '-';
            AppendNumber(out, frames[end - 1]);
        } else if (end - i == 2) {
            out += ',';
            AppendNumber(out, frames[i + 1]);
        }
        i = end;
    }
}

} // namespace tsp::ipdecode
