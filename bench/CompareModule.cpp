// The module's side of the comparison with libtins (peer/CompareLibtins.cpp
// does the same work with libtins): the same benchmark names, the same
// bytes, one unit of work per iteration.
//
//   BM_HeaderDecode: full decode, text off, of each unfragmented datagram
//     of the capture in turn (checksum, attributes, duplicate check); the
//     capture is far larger than the caches, so each datagram comes cold.
//   BM_HeaderDecodeHot: the same over the capture's first datagrams round
//     and round, in cache.
//   BM_HeaderDecodeMatched: BM_HeaderDecode, then the TCP or UDP header the
//     module handed on parsed by libtins, as a host decodes the next layer:
//     the work Tins::IP does with its TCP/UDP layer.
//   BM_Reassembly/fragments:N: every fragment of one datagram decoded; the
//     last delivers it, hex text included.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>

#if defined(TSP_BENCH_LIBTINS)
#include <tins/tcp.h>
#include <tins/udp.h>
#endif

#include "BenchHost.h"
#include "CompareInputs.h"
#include "CompareMain.h"
#include "Traffic.h"

namespace {

using Datagram = std::span<const std::uint8_t>;

// Decodes datagrams in turn; newRound runs, untimed, each time they have
// all been decoded.
template <typename AfterDecode, typename NewRound>
void DecodeInTurn(benchmark::State &state, std::span<const Datagram> datagrams, AfterDecode afterDecode,
                  NewRound newRound)
{
    const std::unique_ptr<tsp::bench::Driver> driver = tsp::bench::LoadDriver();
    std::int32_t number = 0;
    std::size_t index = 0;
    for (auto _ : state) {
        // Stamps count messages, as a host counting frames would.
        ++number;
        const tsl::local::PassOutcome &outcome = driver->Decode(number, datagrams[index], 0, {.stamp = number});
        benchmark::DoNotOptimize(outcome.status);
        afterDecode(*driver, outcome.nextProtocol);
        if (++index == datagrams.size()) {
            index = 0;
            newRound(state);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void Nothing(const tsp::bench::Driver &, std::int32_t) {}
void SameRound(benchmark::State &) {}

void BM_HeaderDecode(benchmark::State &state)
{
    DecodeInTurn(state, tsp::bench::CaptureDatagrams(), Nothing, SameRound);
}
BENCHMARK(BM_HeaderDecode);

void BM_HeaderDecodeHot(benchmark::State &state)
{
    tsp::bench::HotDatagrams hot;
    DecodeInTurn(state, hot.Views(), Nothing, [&](benchmark::State &timed) {
        timed.PauseTiming();
        hot.NextRound();
        timed.ResumeTiming();
    });
}
BENCHMARK(BM_HeaderDecodeHot);

#if defined(TSP_BENCH_LIBTINS)
void BM_HeaderDecodeMatched(benchmark::State &state)
{
    DecodeInTurn(state, tsp::bench::CaptureDatagrams(), [](tsp::bench::Driver &driver, std::int32_t protocol) {
        tsl::local::LocalMessage &message = driver.Message();
        const std::uint8_t *payload = message.GetData() + message.GetOffset();
        const auto length = static_cast<std::uint32_t>(driver.Session().request.payloadLength);
        // libtins parses what lies behind the transport header as raw
        // bytes, as Tins::IP does.
        if (protocol == 6) {
            Tins::TCP tcp(payload, length);
            benchmark::DoNotOptimize(tcp.dport());
        } else if (protocol == 17) {
            Tins::UDP udp(payload, length);
            benchmark::DoNotOptimize(udp.dport());
        }
    }, SameRound);
}
BENCHMARK(BM_HeaderDecodeMatched);
#endif

void BM_Reassembly(benchmark::State &state)
{
    const auto &datagrams = tsp::bench::ReassemblyInputs(static_cast<std::size_t>(state.range(0)));
    const std::unique_ptr<tsp::bench::Driver> driver = tsp::bench::LoadDriver();
    std::int32_t number = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        for (const tsp::bench::Bytes &fragment : datagrams[next]) {
            ++number;
            tsp::bench::Decode(*driver, number, fragment, false, number);
        }
        benchmark::DoNotOptimize(driver->Message().GetData());
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    const std::size_t payload = tsp::bench::FragmentedPayloadLength(static_cast<std::size_t>(state.range(0)));
    if (driver->Message().GetLength() != tsp::bench::kIpv4HeaderLength + payload) {
        state.SkipWithError("the last fragment did not deliver the whole datagram");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reassembly)->ArgName("fragments")->Arg(2)->Arg(45);

} // namespace

int main(int argc, char **argv) { return tsp::bench::RunComparison(argc, argv, "tsp_compare_module"); }
