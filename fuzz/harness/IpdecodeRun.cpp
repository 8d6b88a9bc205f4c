#include "IpdecodeRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

#include "CaptureRun.h"
#include "CommandLine.h"
#include "Ipdecode.h"
#include "OutputBuffer.h"

namespace tsp::fuzz {

namespace {

constexpr const char *kSink = "/dev/null";

// Standard output of the run, opened once.
int SinkDescriptor()
{
    static const int fd = ::open(kSink, O_WRONLY | O_CLOEXEC);
    return fd;
}

} // namespace

std::vector<std::string> RunArguments(std::uint8_t mode, const std::string &modulePath)
{
    std::vector<std::string> arguments{"--module", modulePath};
    switch (mode & RunMode::kOutputMask) {
    case RunMode::kVerbose: arguments.push_back("-V"); break;
    case RunMode::kJson: arguments.push_back("--json"); break;
    case RunMode::kQuiet: arguments.push_back("-q"); break;
    default: break;
    }
    const auto add = [&](std::uint8_t bit, std::initializer_list<const char *> words) {
        if ((mode & bit) != 0) {
            arguments.insert(arguments.end(), words.begin(), words.end());
        }
    };
    add(RunMode::kStats, {"--stats"});
    add(RunMode::kReport, {"--report", kSink});
    add(RunMode::kWriteReassembled, {"--write-reassembled", kSink});
    add(RunMode::kRedecode, {"--redecode"});
    add(RunMode::kSummaryOnly, {"--summary-only"});
    add(RunMode::kSelection, {"--only", "rejected,truncated,duplicate,fragments,reassembled,gre", "-w", kSink,
                              "--direction-net", "192.168.0.0/16", "--stamp", "frame"});
    arguments.push_back("fuzz-input.pcap");
    return arguments;
}

std::string PlayIpdecodeRun(const std::string &modulePath, std::span<const std::uint8_t> input)
{
    if (input.empty()) {
        return {};
    }
    using ipdecode::ParsedCommandLine;
    const ParsedCommandLine parsed = ipdecode::ParseCommandLine(RunArguments(input[0], modulePath));
    if (parsed.outcome != ParsedCommandLine::Outcome::Run) {
        return "mode " + std::to_string(input[0]) + " is not a command line ipdecode runs: " + parsed.error;
    }
    if (SinkDescriptor() < 0) {
        return std::string("cannot open ") + kSink;
    }
    ipdecode::OutputBuffer out(SinkDescriptor());
    ipdecode::CaptureRun run(parsed.options, out);
    // A capture that cannot be read fails here, as ipdecode does.
    if (!run.OpenInput(input.subspan(1))) {
        return {};
    }
    if (!run.CompileFilter() || !run.LoadModule() || !run.OpenOutputs()) {
        return "the run could not start: exit status " + std::to_string(run.FailureStatus());
    }
    run.DecodeFrames();
    const int status = run.Finish();
    if (status != ipdecode::kExitOk && status != ipdecode::kExitInputError) {
        return "exit status " + std::to_string(status);
    }
    return {};
}

} // namespace tsp::fuzz
