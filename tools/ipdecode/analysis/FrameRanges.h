// Frame numbers as people read them: runs of three or more consecutive
// numbers shown as first-last ("3,5-9,12"), in the order given.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsp::ipdecode {

void AppendFrameRanges(std::string &out, std::span<const std::int32_t> frames);

} // namespace tsp::ipdecode
