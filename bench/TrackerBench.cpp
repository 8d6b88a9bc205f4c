// ipdecode's fragment record alone: time per fragment for one key flooded
// with distinct overlapping fragments (shuffled or reversed), and for a
// flood of new keys of one fragment each, which never complete.
//
//   tsp_bench_tracker [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "FragmentTracker.h"

namespace {

using tsp::ipdecode::FragmentArrival;
using tsp::ipdecode::FragmentTracker;

const std::vector<std::uint8_t> kPayload(70000, 0x5A);

FragmentArrival Arrival(const tsp::ipdecode::FragmentKey &key, std::uint32_t offset, std::uint32_t length,
                        std::int32_t frame)
{
    FragmentArrival a;
    a.key = key;
    a.offset = offset;
    a.payload = std::span<const std::uint8_t>(kPayload).subspan(offset, length);
    a.declaredLength = length;
    a.frame = frame;
    a.room = 65000;
    return a;
}

// 8192 offsets x 4 lengths of one key: 32768 distinct fragments.
void OneKey(benchmark::State &state)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shapes;
    for (std::uint32_t i = 0; i < 8192; ++i) {
        for (const std::uint32_t length : {8u, 16u, 24u, 40u}) {
            shapes.emplace_back(i * 8, length);
        }
    }
    if (state.range(0) == 0) {
        std::reverse(shapes.begin(), shapes.end());
    } else {
        std::mt19937 random(7);
        std::shuffle(shapes.begin(), shapes.end(), random);
    }
    for (auto _ : state) {
        FragmentTracker tracker;
        std::int32_t frame = 0;
        for (const auto &[offset, length] : shapes) {
            benchmark::DoNotOptimize(tracker.Add(Arrival({1, 2, 3, 17}, offset, length, ++frame)));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shapes.size()));
    state.SetLabel(state.range(0) == 0 ? "reversed" : "shuffled");
}
BENCHMARK(OneKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keys of one 8-byte first fragment each, as in a flood capture.
void NewKeys(benchmark::State &state)
{
    const auto keys = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        FragmentTracker tracker;
        for (std::uint32_t i = 0; i < keys; ++i) {
            const tsp::ipdecode::FragmentKey key{0x0A000000u + (i >> 16), 0xC0A80001u,
                                                 static_cast<std::uint16_t>(i), 17};
            benchmark::DoNotOptimize(tracker.Add(Arrival(key, 0, 8, static_cast<std::int32_t>(i + 1))));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(NewKeys)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
