/*
 * Runs one capture from options to exit status: more than one job goes to RunInParallel, otherwise
 * the setup steps run in order and the first to fail ends the run.
 */
#include "Ipdecode.h"

#include <unistd.h>

#include "CaptureRun.h"
#include "OutputBuffer.h"
#include "ParallelRun.h"

namespace tsp::ipdecode {

int Run(const Options &options)
{
    if (options.jobs > 1) {
        return RunInParallel(options);
    }
    OutputBuffer out(STDOUT_FILENO);
    CaptureRun run(options, out);
    if (!run.OpenInput() || !run.CompileFilter() || !run.LoadModule() || !run.OpenOutputs()) {
        return run.FailureStatus();
    }
    run.DecodeFrames();
    return run.Finish();
}

} // namespace tsp::ipdecode
