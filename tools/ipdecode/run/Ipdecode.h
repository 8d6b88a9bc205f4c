// One run of ipdecode over one capture: the whole program but its
// command-line parsing.
#pragma once

#include "Options.h"

namespace tsp::ipdecode {

// Exit statuses, as documented in --help and docs/ipdecode.md.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInputError = 1;
inline constexpr int kExitUsageError = 2;

// The line after a usage error's message.
inline constexpr const char *kUsageHint = "Try 'ipdecode --help' for more information.\n";

int Run(const Options &options);

} // namespace tsp::ipdecode
