// ipdecode: decodes the IPv4 packets of a capture with the decoder module,
// as a protocol-analysis host does.
#include <cstdio>
#include <string>
#include <vector>

#include "Ipdecode.h"
#include "Options.h"

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ipdecode::ParsedCommandLine parsed = ipdecode::ParseCommandLine(arguments);
    switch (parsed.outcome) {
    case ipdecode::ParsedCommandLine::Outcome::Help:
        std::fputs(ipdecode::HelpText().c_str(), stdout);
        return ipdecode::kExitOk;
    case ipdecode::ParsedCommandLine::Outcome::UsageError:
        std::fprintf(stderr, "ipdecode: %s\nTry 'ipdecode --help' for more information.\n", parsed.error.c_str());
        return ipdecode::kExitUsageError;
    case ipdecode::ParsedCommandLine::Outcome::Run: break;
    }
    return ipdecode::Run(parsed.options);
}
