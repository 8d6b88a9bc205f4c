// The one decoder a benchmark program drives, and the contents its tables
// were last filled with. Benchmarks that need a particular table state name
// it; the tables are emptied and refilled only when the state changes, so
// the timed loops start from the state they describe and the filling is
// not repeated each time Google Benchmark reruns a benchmark to size it.
#pragma once

#include <functional>
#include <string>

#include "BenchHost.h"

namespace tsp::bench {

Driver &SharedDecoder();

// Empties the module's tables and runs fill, unless the tables already
// hold the state called name.
void EnsureTableState(const std::string &name, const std::function<void(Driver &)> &fill);

// Message numbers and stamps that keep growing across benchmarks, as a
// host's do across a capture.
std::int32_t NextMessageNumber();

} // namespace tsp::bench
