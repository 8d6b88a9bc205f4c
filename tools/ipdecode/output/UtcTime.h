// Capture times as ISO 8601 dates in UTC, to the microsecond:
// 2024-01-01T00:00:00.000000Z.
#pragma once

#include <cstdint>
#include <string>

namespace tsp::ipdecode {

void AppendIsoUtc(std::string &out, std::int64_t microsSinceEpoch);

} // namespace tsp::ipdecode
