#include "Ipdecode.h"

#include <unistd.h>

#include "CaptureRun.h"
#include "OutputBuffer.h"

namespace tsp::ipdecode {

int Run(const Options &options)
{
    OutputBuffer out(STDOUT_FILENO);
    CaptureRun run(options, out);
    if (!run.OpenInput() || !run.CompileFilter() || !run.LoadModule() || !run.OpenOutputs()) {
        return run.FailureStatus();
    }
    run.DecodeFrames();
    return run.Finish();
}

} // namespace tsp::ipdecode
