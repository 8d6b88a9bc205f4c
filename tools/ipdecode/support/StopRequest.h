// Ending a run cleanly on SIGINT or SIGTERM, and a closed output pipe seen
// as a failed write rather than a killed process.
//
// The handlers only record the request; the frame loop looks at it between
// frames, so the frame in hand is finished and everything is flushed and
// closed as at the end of the capture. They interrupt a blocking read (no
// SA_RESTART), and they stand for one signal only: a second Ctrl-C ends a
// run that is stuck for good. A signal ignored when ipdecode started stays
// ignored, as a shell expects of the jobs it starts in the background.
//
// A signal that comes just before a read starts would not interrupt it:
// reads that may wait (pipes, terminals) wait on StopWakeFd() as well,
// which the handler makes readable, so no request is ever missed.
#pragma once

namespace tsp::ipdecode {

void InstallStopHandlers();

bool StopRequested();
// The signal that asked to stop, 0 when none did.
int StopSignal();
// Readable once a stop was requested; -1 before InstallStopHandlers.
int StopWakeFd();
// Makes StopWakeFd() readable for good without a stop request: for a
// thread whose reading nobody waits for any more.
void WakeWaitingReads();
// For a forked worker: a wake pipe of its own in place of the parent's, so
// that a stop the worker is asked for does not wake the parent's reads,
// and SIGTERM, by which its parent asks, caught.
void RenewStopWakeAfterFork();

} // namespace tsp::ipdecode
