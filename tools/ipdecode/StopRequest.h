// Ending a run cleanly on SIGINT or SIGTERM, and a closed output pipe seen
// as a failed write rather than a killed process.
//
// The handlers only record the request; the frame loop looks at it between
// frames, so the frame in hand is finished and everything is flushed and
// closed as at the end of the capture. They interrupt a blocking read (no
// SA_RESTART), so a quiet pipe does not hold the run, and they stand for
// one signal only: a second Ctrl-C ends a run that is stuck for good.
#pragma once

namespace tsp::ipdecode {

void InstallStopHandlers();

bool StopRequested();
// The signal that asked to stop, 0 when none did.
int StopSignal();

} // namespace tsp::ipdecode
