// ipdecode: decodes the IPv4 packets of a capture with the decoder module,
// as a protocol-analysis host does.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Ipdecode.h"
#include "StandardStreams.h"
#include "StopRequest.h"

namespace {

int RunCommandLine(int argc, char **argv)
{
    tsp::ipdecode::ReserveStandardStreams();
    using tsp::ipdecode::ParsedCommandLine;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ParsedCommandLine parsed = tsp::ipdecode::ParseCommandLine(arguments);
    switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::Help:
        std::fputs(tsp::ipdecode::HelpText().c_str(), stdout);
        return tsp::ipdecode::kExitOk;
    case ParsedCommandLine::Outcome::HelpFields:
        std::fputs(tsp::ipdecode::HelpFieldsText().c_str(), stdout);
        return tsp::ipdecode::kExitOk;
    case ParsedCommandLine::Outcome::Version:
        std::fputs(tsp::ipdecode::VersionText(parsed.options).c_str(), stdout);
        return tsp::ipdecode::kExitOk;
    case ParsedCommandLine::Outcome::UsageError:
        std::fprintf(stderr, "ipdecode: %s\n%s", parsed.error.c_str(), tsp::ipdecode::kUsageHint);
        return tsp::ipdecode::kExitUsageError;
    case ParsedCommandLine::Outcome::Run: break;
    }
    tsp::ipdecode::InstallStopHandlers();
    return tsp::ipdecode::Run(parsed.options);
}

} // namespace

// Whatever a run throws ends it with one line, after the outputs were
// closed on their last whole record as the stack unwound.
int main(int argc, char **argv)
{
    try {
        return RunCommandLine(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("ipdecode: out of memory\n", stderr);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ipdecode: %s\n", error.what());
    } catch (...) {
        std::fputs("ipdecode: stopped by an unexpected error\n", stderr);
    }
    return tsp::ipdecode::kExitInputError;
}
