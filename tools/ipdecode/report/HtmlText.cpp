#include "HtmlText.h"

#include <charconv>
#include <cmath>

namespace tsp::ipdecode {

OutputBuffer &PutEscaped(OutputBuffer &out, std::string_view text)
{
    for (const char c : text) {
        switch (c) {
        case '&': out.Put("&amp;"); break;
        case '<': out.Put("&lt;"); break;
        case '>': out.Put("&gt;"); break;
        case '"': out.Put("&quot;"); break;
        case '\'': out.Put("&#39;"); break;
        default:
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
                out.Put("\xEF\xBF\xBD");
            } else {
                out.Put(c);
            }
        }
    }
    return out;
}

std::string FixedText(double value, int decimals)
{
    if (!std::isfinite(value)) {
        return "0";
    }
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc{} ? std::string(digits, result.ptr) : std::string("0");
}

OutputBuffer &PutFixed(OutputBuffer &out, double value, int decimals)
{
    return out.Put(FixedText(value, decimals));
}

} // namespace tsp::ipdecode
