// Terminate with the tables full: a million datagrams pending (one
// fragment each, more fragments set) or a million flows recorded (one
// unfragmented packet each). Terminate empties both tables, so this is the
// table reset's cost, and at unload the same reset runs again.
//
// Given --teardown_baseline=PATH, a second build of the module (another
// checkout's) is loaded beside this one and both are measured in
// alternating rounds, each round filling and terminating each module once,
// the first of the two alternating from round to round.
//
// Counters: terminate_ms, the median over the rounds, and fill_ns, the
// median time per packet of the fill before it; with a baseline also
// baseline_terminate_ms, baseline_fill_ns and speedup, the median of the
// per-round ratios of the baseline's Terminate time to this build's.
//
//   tsp_bench_teardown [--teardown_entries=N] [--teardown_rounds=N]
//                      [--teardown_baseline=PATH] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "Datagrams.h"

namespace {

using tsp::bench::Bytes;

std::size_t entries = 1'000'000;
int rounds = 11;
std::string baselinePath;

// Every packet of a fill, back to back, each packetLength bytes.
struct Fill {
    Bytes bytes;
    std::size_t packetLength = 0;
};

// Packet i opens a datagram of its own: offset 0, more fragments set.
Fill PendingDatagrams()
{
    const Bytes payload = tsp::bench::PatternBytes(8);
    Fill fill;
    for (std::size_t i = 0; i < entries; ++i) {
        tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
        ip.protocol = tsp::bench::kProtocolUdp;
        ip.moreFragments = true;
        ip.source = 0x0B000000u + static_cast<std::uint32_t>(i / 65535);
        ip.identification = static_cast<std::uint16_t>(1 + i % 65535);
        const Bytes packet = tsp::bench::MakeIpv4(ip, payload);
        fill.packetLength = packet.size();
        fill.bytes.insert(fill.bytes.end(), packet.begin(), packet.end());
    }
    return fill;
}

// Packet i is the first of a flow of its own.
Fill Flows()
{
    Fill fill;
    for (std::size_t i = 0; i < entries; ++i) {
        tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
        ip.dontFragment = true;
        ip.source = 0x0C000000u + static_cast<std::uint32_t>(i);
        const Bytes packet = tsp::bench::MakeIpv4(ip, tsp::bench::MakeTcp(ip, 49152, 443, 1000, {}));
        fill.packetLength = packet.size();
        fill.bytes.insert(fill.bytes.end(), packet.begin(), packet.end());
    }
    return fill;
}

struct Times {
    double fillNs = 0;
    double terminateMs = 0;
};

// Decodes every packet of fill, then Terminate; the decoder is initialised
// again afterwards, outside the timing.
Times FillAndTerminate(tsp::bench::Driver &driver, const Fill &fill)
{
    const auto fillStart = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < entries; ++i) {
        const std::span<const std::uint8_t> packet(fill.bytes.data() + i * fill.packetLength, fill.packetLength);
        tsp::bench::Decode(driver, static_cast<std::int32_t>(i + 1), packet, false, static_cast<std::int64_t>(i));
    }
    const auto start = std::chrono::steady_clock::now();
    driver.Decoder().Terminate();
    const auto end = std::chrono::steady_clock::now();
    driver.Reinitialize();
    return Times{
        .fillNs = std::chrono::duration<double, std::nano>(start - fillStart).count() / static_cast<double>(entries),
        .terminateMs = std::chrono::duration<double, std::milli>(end - start).count(),
    };
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Measure(benchmark::State &state, const Fill &fill)
{
    for (auto _ : state) {
        const std::unique_ptr<tsp::bench::Driver> ours = tsp::bench::LoadDriver();
        const std::unique_ptr<tsp::bench::Driver> baseline =
            baselinePath.empty() ? nullptr : tsp::bench::LoadDriver(baselinePath);
        std::vector<double> oursMs;
        std::vector<double> oursFill;
        std::vector<double> baselineMs;
        std::vector<double> baselineFill;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            Times baselineRound;
            if (baseline && round % 2 == 1) {
                baselineRound = FillAndTerminate(*baseline, fill);
            }
            const Times oursRound = FillAndTerminate(*ours, fill);
            if (baseline && round % 2 == 0) {
                baselineRound = FillAndTerminate(*baseline, fill);
            }
            oursMs.push_back(oursRound.terminateMs);
            oursFill.push_back(oursRound.fillNs);
            if (baseline) {
                baselineMs.push_back(baselineRound.terminateMs);
                baselineFill.push_back(baselineRound.fillNs);
                ratios.push_back(baselineRound.terminateMs / oursRound.terminateMs);
            }
        }
        state.counters["terminate_ms"] = Median(oursMs);
        state.counters["fill_ns"] = Median(oursFill);
        if (baseline) {
            state.counters["baseline_terminate_ms"] = Median(baselineMs);
            state.counters["baseline_fill_ns"] = Median(baselineFill);
            state.counters["speedup"] = Median(ratios);
        }
    }
}

void BM_TerminatePendingDatagrams(benchmark::State &state)
{
    static const Fill fill = PendingDatagrams();
    Measure(state, fill);
}
BENCHMARK(BM_TerminatePendingDatagrams)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TerminateFlows(benchmark::State &state)
{
    static const Fill fill = Flows();
    Measure(state, fill);
}
BENCHMARK(BM_TerminateFlows)->Iterations(1)->Unit(benchmark::kSecond);

// Takes this program's own flags out of argv before Google Benchmark reads it.
void ReadTeardownFlags(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--teardown_entries=", 19) == 0) {
            entries = std::max<std::size_t>(1, std::strtoull(argv[i] + 19, nullptr, 10));
        } else if (std::strncmp(argv[i], "--teardown_rounds=", 18) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 18));
        } else if (std::strncmp(argv[i], "--teardown_baseline=", 20) == 0) {
            baselinePath = argv[i] + 20;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
}

} // namespace

int main(int argc, char **argv)
{
    ReadTeardownFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
