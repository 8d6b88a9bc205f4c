// The main of both comparison programs: the capture flag, then the
// benchmarks, with a missing or unreadable capture reported by name.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

#include "CompareInputs.h"

namespace tsp::bench {

inline int RunComparison(int argc, char **argv, const char *program)
{
    ReadCompareFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace tsp::bench
