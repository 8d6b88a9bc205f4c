#include "Ipdecode.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "CaptureRun.h"
#include "OutputBuffer.h"
#include "OutputFiles.h"
#include "ParallelRun.h"
#include "ReportSetFile.h"
#include "StandardStreams.h"

namespace tsp::ipdecode {

int Run(const Options &options)
{
    const std::vector<NamedOutput> outputs = OutputsOf(options);
    // What stands in for a closed stream reads as an empty input and takes
    // output without a word: neither is what was asked for.
    if (options.input == "-" && StartedWithout(STDIN_FILENO)) {
        std::fputs("ipdecode: standard input is closed\n", stderr);
        return kExitInputError;
    }
    if (StartedWithout(STDOUT_FILENO) &&
        std::any_of(outputs.begin(), outputs.end(), [](const NamedOutput &output) { return output.path == "-"; })) {
        std::fputs("ipdecode: standard output is closed\n", stderr);
        return kExitInputError;
    }
    // Before anything is opened, by the one process that sees where
    // standard output really goes.
    if (const std::optional<std::string> shared = SharedOutputFile(outputs)) {
        std::fprintf(stderr, "ipdecode: %s\n", shared->c_str());
        return kExitUsageError;
    }
    if (!options.reportFrom.empty()) {
        std::string error;
        if (!WriteReportOfSet(options.reportFrom, options.report, options.reportData, error)) {
            std::fprintf(stderr, "ipdecode: %s\n", error.c_str());
            return kExitInputError;
        }
        return kExitOk;
    }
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
