// A strict check of JSON syntax (RFC 8259), for the JSON Lines output:
// every line must be one complete value, never a fragment.
#pragma once

#include <string_view>

namespace tsp::test {

// True when text is exactly one JSON object, with nothing before or after
// it but white space.
bool IsJsonObject(std::string_view text);

} // namespace tsp::test
