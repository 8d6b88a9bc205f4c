// libtins' side of the comparison (CompareModule.cpp is the module's): the
// same benchmark names, the same bytes, one unit of work per iteration.
//
//   BM_HeaderDecode, BM_HeaderDecodeMatched: Tins::IP built from each
//     unfragmented datagram of the capture in turn (libtins also parses the
//     TCP or UDP layer inside).
//   BM_HeaderDecodeHot: the same over the capture's first datagrams round
//     and round, in cache.
//   BM_Reassembly/fragments:N: every fragment of one datagram parsed into a
//     Tins::IP and handed to one Tins::IPv4Reassembler; the last one comes
//     back reassembled.
#include <benchmark/benchmark.h>

#include <span>

#include <tins/ip.h>
#include <tins/ip_reassembler.h>

#include "CompareInputs.h"
#include "CompareMain.h"

namespace {

// Parses datagrams in turn; newRound runs, untimed, each time they have
// all been parsed.
template <typename NewRound>
void ParseInTurn(benchmark::State &state, std::span<const std::span<const std::uint8_t>> datagrams,
                 NewRound newRound)
{
    std::size_t next = 0;
    for (auto _ : state) {
        const auto &bytes = datagrams[next];
        Tins::IP ip(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(ip.ttl());
        if (++next == datagrams.size()) {
            next = 0;
            newRound(state);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void SameRound(benchmark::State &) {}

void BM_HeaderDecode(benchmark::State &state) { ParseInTurn(state, tsp::bench::CaptureDatagrams(), SameRound); }
BENCHMARK(BM_HeaderDecode);
// Tins::IP always parses its TCP/UDP layer: the matched-work row is the
// same work as BM_HeaderDecode on this side.
BENCHMARK(BM_HeaderDecode)->Name("BM_HeaderDecodeMatched");

void BM_HeaderDecodeHot(benchmark::State &state)
{
    tsp::bench::HotDatagrams hot;
    ParseInTurn(state, hot.Views(), [&](benchmark::State &timed) {
        timed.PauseTiming();
        hot.NextRound();
        timed.ResumeTiming();
    });
}
BENCHMARK(BM_HeaderDecodeHot);

void BM_Reassembly(benchmark::State &state)
{
    const auto &datagrams = tsp::bench::ReassemblyInputs(static_cast<std::size_t>(state.range(0)));
    Tins::IPv4Reassembler reassembler;
    std::size_t next = 0;
    std::size_t delivered = 0;
    for (auto _ : state) {
        for (const tsp::bench::Bytes &fragment : datagrams[next]) {
            Tins::IP ip(fragment.data(), static_cast<std::uint32_t>(fragment.size()));
            if (reassembler.process(ip) == Tins::IPv4Reassembler::REASSEMBLED) {
                ++delivered;
                benchmark::DoNotOptimize(ip.inner_pdu());
            }
        }
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    if (delivered != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("libtins did not reassemble every datagram");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reassembly)->ArgName("fragments")->Arg(2)->Arg(45);

} // namespace

int main(int argc, char **argv) { return tsp::bench::RunComparison(argc, argv, "tsp_compare_libtins"); }
