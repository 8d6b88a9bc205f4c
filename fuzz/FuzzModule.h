// The decoder module as the libFuzzer targets load it: once, before the
// first input, so that libFuzzer counts the module's coverage from the
// start, and never unloaded while fuzzing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ModuleLoader.h"

namespace tsp::fuzz {

inline tsl::local::ModuleLoader &FuzzModule()
{
    static tsl::local::ModuleLoader module;
    return module;
}

// TSP_MODULE_PATH in the environment points a copied fuzzer binary at
// another build of the module.
inline const std::string &ModulePathInUse()
{
    static const std::string path = [] {
        const char *given = std::getenv("TSP_MODULE_PATH");
        return std::string(given != nullptr ? given : TSP_MODULE_PATH);
    }();
    return path;
}

// A target that loads the module by path again (as ipdecode does) gets
// this same copy, already counted.
inline void LoadFuzzModule()
{
    if (!FuzzModule().Open(ModulePathInUse())) {
        std::fprintf(stderr, "%s\n", FuzzModule().Error().c_str());
        std::abort();
    }
}

// A broken contract is a finding like a sanitizer report: libFuzzer saves
// the input when the process aborts.
inline void Report(const std::string &failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "contract broken: %s\n", failure.c_str());
        std::abort();
    }
}

} // namespace tsp::fuzz
