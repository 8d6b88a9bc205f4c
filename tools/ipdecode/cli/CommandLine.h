// The command line of ipdecode: what the user asked for, checked for
// consistency before anything is opened.
#pragma once

#include <string>
#include <vector>

#include "Options.h"

namespace tsp::ipdecode {

struct ParsedCommandLine {
    enum class Outcome { Run, Help, HelpFields, Version, UsageError };
    Outcome outcome = Outcome::UsageError;
    Options options;
    std::string error;  // UsageError: what is wrong, one line
};

// Parses with getopt_long: short options bundle (-qc 100, -c100), long
// options take --name=value or the next argument, and any unambiguous
// prefix of a long option names it.
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &arguments);

// The --help text, made from the same table as the parser.
std::string HelpText();

// The --help-fields text: every field of -T fields.
std::string HelpFieldsText();

// The --version text: the version and the module that would be loaded.
std::string VersionText(const Options &options);

} // namespace tsp::ipdecode
