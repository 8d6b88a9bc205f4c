// Text into HTML: every value that comes from the capture or the command
// line goes through here, so that none can open a tag or an attribute.
#pragma once

#include <string>
#include <string_view>

#include "OutputBuffer.h"

namespace tsp::ipdecode {

// text with & < > " ' as character references (safe in element content and
// in quoted attribute values), and control characters, which HTML does not
// allow in text, as U+FFFD.
OutputBuffer &PutEscaped(OutputBuffer &out, std::string_view text);

// A number with a fixed count of decimals (SVG coordinates, shares); 0 for
// a value that is not finite.
std::string FixedText(double value, int decimals);
OutputBuffer &PutFixed(OutputBuffer &out, double value, int decimals);

} // namespace tsp::ipdecode
