// The hex digit writers side by side over the payload sizes reassembly
// delivers. Run with --benchmark_enable_random_interleaving and
// repetitions to compare the writers in alternation.
#include <benchmark/benchmark.h>

#include <vector>

#include "Datagrams.h"
#include "HexDigits.h"

namespace {

enum WriterIndex { kScalar, kSse2, kAvx2 };

void BM_HexDigits(benchmark::State &state)
{
    tsd::HexDigitWriter writer = nullptr;
    switch (state.range(0)) {
    case kScalar: writer = tsd::WriteHexDigitsScalar; break;
    case kSse2: writer = tsd::Sse2HexDigitWriter(); break;
    case kAvx2: writer = tsd::Avx2HexDigitWriter(); break;
    default: break;
    }
    if (writer == nullptr) {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    const tsp::bench::Bytes payload = tsp::bench::PatternBytes(static_cast<std::size_t>(state.range(1)));
    std::vector<char> text(2 * payload.size());
    for (auto _ : state) {
        writer(text.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_HexDigits)->ArgNames({"writer", "bytes"})->ArgsProduct({{kScalar, kSse2, kAvx2}, {2000, 65000}});

} // namespace

BENCHMARK_MAIN();
