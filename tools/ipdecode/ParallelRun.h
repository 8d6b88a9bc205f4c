// ipdecode -j N: N worker processes, worker K decoding shard K of N (each
// reads the capture itself; from standard input, the parent copies the
// stream to each), and the parent merging their chunks back into the
// capture's frame order, so that what is shown and written is the single
// run's and the statistics are the sums.
#pragma once

#include "Options.h"

namespace tsp::ipdecode {

// The exit status, as Run's.
int RunInParallel(const Options &options);

} // namespace tsp::ipdecode
