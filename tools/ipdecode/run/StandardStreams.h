// Descriptors 0 to 2 that ipdecode was started without (`ipdecode - <&-`):
// each gets /dev/null before anything else is opened, so that no pipe,
// capture or output of the run lands there and is read or written as
// standard input, output or error.
#pragma once

namespace tsp::ipdecode {

// First thing in main.
void ReserveStandardStreams();

// Whether descriptor fd (0, 1 or 2) was closed when ReserveStandardStreams ran.
bool StartedWithout(int fd);

} // namespace tsp::ipdecode
