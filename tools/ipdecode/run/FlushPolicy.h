// When each frame's output is written out as soon as the frame is decoded
// (tcpdump's habit): input that arrives as it is made, or a person reading
// the output as it comes. Files to files keep the large buffer, whose
// fewer writes are what makes them fast.
#pragma once

namespace tsp::ipdecode {

// forced: -l. inputIsStream: the capture comes from standard input, a pipe
// or a FIFO rather than a regular file. outputFd: where the lines go.
bool FlushesEachFrame(bool forced, bool inputIsStream, int outputFd);

} // namespace tsp::ipdecode
