// Memory under a flood: fragments that never complete, fed one after
// another. The module keeps every
// one until the decoder is terminated; this measures what each costs to
// hold and how the time per fragment grows as the table fills.
//
// Counters: bytes_per_fragment (heap in use, from the allocator, divided by
// the fragments held), rss_per_fragment (resident set growth), and
// ns_per_fragment_at_<n>: the mean time per fragment over the window of
// fragments that ends with the n-th.
//
//   tsp_bench_flood [--flood_fragments=N] [--flood_windows=W] [benchmark flags]
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "Datagrams.h"

namespace {

using bench::Bytes;

std::size_t floodFragments = 1'000'000;
std::size_t floodWindows = 10;

std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

std::size_t ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Fragment i of the flood, more fragments set on every one: piece i % k
// of datagram i / k, each datagram of a key of its own. With k = 1 every
// fragment opens a datagram of its own (the most entries for the table);
// with k = 44 each datagram lacks only its last piece.
void WriteFloodFragment(std::uint8_t *out, std::size_t i, std::size_t perDatagram, const Bytes &payload)
{
    const std::size_t datagram = i / perDatagram;
    bench::Ipv4Fields ip;
    ip.protocol = bench::kProtocolUdp;
    ip.moreFragments = true;
    ip.source = 0x0B000000u + static_cast<std::uint32_t>(datagram / 65535);
    ip.identification = static_cast<std::uint16_t>(1 + datagram % 65535);
    ip.fragmentOffsetUnits = static_cast<std::uint16_t>((i % perDatagram) * payload.size() / 8);
    const Bytes fragment = bench::MakeIpv4(ip, payload);
    std::memcpy(out, fragment.data(), fragment.size());
}

void BM_Flood(benchmark::State &state)
{
    const Bytes payload = bench::PatternBytes(static_cast<std::size_t>(state.range(0)));
    const std::size_t perDatagram = static_cast<std::size_t>(state.range(1));
    const std::size_t fragmentLength = bench::kIpv4HeaderLength + payload.size();
    const std::size_t window = floodFragments / floodWindows;
    for (auto _ : state) {
        // A fresh decoder per run, so every run starts from empty tables.
        bench::LoadedDecoder decoder;
        bench::NullAttributeSink sink;
        bench::Decoding decoding(sink);
        // One window of fragments is built ahead of its timing, in storage
        // allocated before the heap is measured and reused for every window.
        std::vector<std::uint8_t> windowBytes(window * fragmentLength);
        std::vector<double> windowNs;
        const std::size_t heapBefore = HeapInUse();
        const std::size_t residentBefore = ResidentBytes();
        for (std::size_t first = 0; first + window <= floodFragments; first += window) {
            for (std::size_t i = 0; i < window; ++i) {
                WriteFloodFragment(windowBytes.data() + i * fragmentLength, first + i, perDatagram, payload);
            }
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < window; ++i) {
                const std::span<const std::uint8_t> fragment(windowBytes.data() + i * fragmentLength, fragmentLength);
                decoding.Decode(*decoder, static_cast<std::int32_t>(first + i + 1), fragment, false, 0);
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            windowNs.push_back(seconds * 1e9 / static_cast<double>(window));
        }
        const double held = static_cast<double>(window * windowNs.size());
        state.counters["bytes_per_fragment"] = static_cast<double>(HeapInUse() - heapBefore) / held;
        state.counters["rss_per_fragment"] = static_cast<double>(ResidentBytes() - residentBefore) / held;
        for (std::size_t w = 0; w < windowNs.size(); ++w) {
            // Zero-padded, so that the columns come in the order the table filled.
            char name[32];
            std::snprintf(name, sizeof name, "ns_per_fragment_at_%07zu", (w + 1) * window);
            state.counters[name] = windowNs[w];
        }
        // Terminate releases everything held; that too is part of a flood's cost.
        const auto terminateStart = std::chrono::steady_clock::now();
        decoder.Reset();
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
        } else if (std::strncmp(argv[i], "--flood_windows=", 16) == 0) {
            floodWindows = std::strtoull(argv[i] + 16, nullptr, 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (floodWindows == 0 || floodFragments < floodWindows) {
        floodWindows = 1;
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
