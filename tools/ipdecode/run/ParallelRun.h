// ipdecode -j N: N worker processes, worker K decoding shard K of N, and
// the parent the only reader of the capture, handing each worker the
// frames of its shard (FrameFeed.h) and merging their parcels back into the
// capture's frame order, so that what is shown and written is the single
// run's and the statistics are the sums.
#pragma once

#include "Options.h"

namespace tsp::ipdecode {

// The exit status, as Run's.
int RunInParallel(const Options &options);

} // namespace tsp::ipdecode
