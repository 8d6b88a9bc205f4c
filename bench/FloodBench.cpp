// Memory under a flood: fragments that never complete, fed one after
// another. The module keeps every one until the decoder is terminated; this
// measures what each costs to hold and whether the time per fragment grows
// as the table fills (it should not: lookups are constant time).
//
// Counters, at each of 1k, 10k, 100k and 1M fragments held (and at the
// end, when --flood_fragments is not one of those):
//   ns_per_fragment_at_<n>: mean time per fragment over the tenth of the
//     fragments that ends with the n-th;
//   bytes_per_fragment_at_<n>: heap in use (from the allocator) divided by
//     the fragments held;
// and at the end rss_per_fragment (resident set growth) and terminate_ms.
//
//   tsp_bench_flood [--flood_fragments=N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "Datagrams.h"
#include "HeapUse.h"

namespace {

using tsp::bench::Bytes;
using tsp::bench::HeapInUse;
using tsp::bench::ResidentBytes;

std::size_t floodFragments = 1'000'000;
// Fragments built ahead of their decode at a time, outside the timing.
constexpr std::size_t kChunk = 4096;

// Fragment i of the flood, more fragments set on every one: piece i % k
// of datagram i / k, each datagram of a key of its own. With k = 1 every
// fragment opens a datagram of its own (the most entries for the table);
// with k = 44 each datagram lacks only its last piece.
void WriteFloodFragment(std::uint8_t *out, std::size_t i, std::size_t perDatagram, const Bytes &payload)
{
    const std::size_t datagram = i / perDatagram;
    tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
    ip.protocol = tsp::bench::kProtocolUdp;
    ip.moreFragments = true;
    ip.source = 0x0B000000u + static_cast<std::uint32_t>(datagram / 65535);
    ip.identification = static_cast<std::uint16_t>(1 + datagram % 65535);
    ip.fragmentOffset = static_cast<std::uint16_t>((i % perDatagram) * payload.size() / 8);
    const Bytes fragment = tsp::bench::MakeIpv4(ip, payload);
    std::memcpy(out, fragment.data(), fragment.size());
}

// Where the counters are taken: every power of ten from 1000 on, and the end.
std::vector<std::size_t> Checkpoints(std::size_t total)
{
    std::vector<std::size_t> points;
    for (std::size_t n = 1000; n < total; n *= 10) {
        points.push_back(n);
    }
    points.push_back(total);
    return points;
}

void BM_Flood(benchmark::State &state)
{
    const Bytes payload = tsp::bench::PatternBytes(static_cast<std::size_t>(state.range(0)));
    const std::size_t perDatagram = static_cast<std::size_t>(state.range(1));
    const std::size_t fragmentLength = tsp::bench::kIpv4HeaderLength + payload.size();
    for (auto _ : state) {
        // A fresh decoder per run, so every run starts from empty tables.
        const std::unique_ptr<tsp::bench::Driver> driver = tsp::bench::LoadDriver();
        // Fragments are built a chunk ahead of their decode, in storage
        // allocated before the heap is measured and reused for every chunk.
        std::vector<std::uint8_t> chunkBytes(kChunk * fragmentLength);
        const std::size_t heapBefore = HeapInUse();
        const std::size_t residentBefore = ResidentBytes();
        std::size_t fed = 0;
        // Decodes fragments [fed, end); returns the seconds spent decoding.
        auto feed = [&](std::size_t end) {
            double seconds = 0;
            while (fed < end) {
                const std::size_t count = std::min(kChunk, end - fed);
                for (std::size_t i = 0; i < count; ++i) {
                    WriteFloodFragment(chunkBytes.data() + i * fragmentLength, fed + i, perDatagram, payload);
                }
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < count; ++i) {
                    const std::span<const std::uint8_t> fragment(chunkBytes.data() + i * fragmentLength,
                                                                 fragmentLength);
                    tsp::bench::Decode(*driver, static_cast<std::int32_t>(fed + i + 1), fragment, false, 0);
                }
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                fed += count;
            }
            return seconds;
        };
        for (const std::size_t point : Checkpoints(floodFragments)) {
            const std::size_t timedFrom = point - point / 10;
            feed(timedFrom);
            const double seconds = feed(point);
            // Zero-padded, so that the columns come in the order the table filled.
            char name[48];
            std::snprintf(name, sizeof name, "ns_per_fragment_at_%07zu", point);
            state.counters[name] = seconds * 1e9 / static_cast<double>(point - timedFrom);
            std::snprintf(name, sizeof name, "bytes_per_fragment_at_%07zu", point);
            state.counters[name] = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(point);
        }
        state.counters["rss_per_fragment"] =
            static_cast<double>(ResidentBytes() - residentBefore) / static_cast<double>(floodFragments);
        // Terminate releases everything held; that too is part of a flood's cost.
        const auto terminateStart = std::chrono::steady_clock::now();
        driver->Reinitialize();
        state.counters["terminate_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - terminateStart).count();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(floodFragments));
}
BENCHMARK(BM_Flood)
    ->ArgNames({"payload", "per_datagram"})
    ->ArgsProduct({{8, 1480}, {1, 44}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Takes this program's own flags out of argv before Google Benchmark reads it.
void ReadFloodFlags(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--flood_fragments=", 18) == 0) {
            floodFragments = std::strtoull(argv[i] + 18, nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (floodFragments < 10) {
        floodFragments = 10;
    }
}

} // namespace

int main(int argc, char **argv)
{
    ReadFloodFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
