// The module's side of the comparison with libtins (peer/CompareLibtins.cpp
// does the same work with libtins): the same benchmark names, the same
// bytes, one unit of work per iteration.
//
//   BM_HeaderDecode: full decode, text off, of each unfragmented datagram
//     of the capture in turn (checksum, attributes, duplicate check).
//   BM_Reassembly/fragments:N: every fragment of one datagram decoded; the
//     last delivers it, hex text included.
#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "CompareInputs.h"
#include "CompareMain.h"
#include "Traffic.h"

namespace {

void BM_HeaderDecode(benchmark::State &state)
{
    const auto &datagrams = bench::CaptureDatagrams();
    bench::LoadedDecoder decoder;
    bench::NullAttributeSink sink;
    bench::Decoding decoding(sink);
    std::int32_t number = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        // Stamps count messages, as a host counting frames would.
        ++number;
        benchmark::DoNotOptimize(decoding.Decode(*decoder, number, datagrams[next], false, number));
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeaderDecode);

void BM_Reassembly(benchmark::State &state)
{
    const auto &datagrams = bench::ReassemblyInputs(static_cast<std::size_t>(state.range(0)));
    bench::LoadedDecoder decoder;
    bench::NullAttributeSink sink;
    bench::Decoding decoding(sink);
    std::int32_t number = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        for (const bench::Bytes &fragment : datagrams[next]) {
            ++number;
            decoding.Decode(*decoder, number, fragment, false, number);
        }
        benchmark::DoNotOptimize(decoding.message.GetData());
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    const std::size_t payload = bench::FragmentedPayloadLength(static_cast<std::size_t>(state.range(0)));
    if (decoding.message.GetLength() != bench::kIpv4HeaderLength + payload) {
        state.SkipWithError("the last fragment did not deliver the whole datagram");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Reassembly)->ArgName("fragments")->Arg(2)->Arg(45);

} // namespace

int main(int argc, char **argv) { return bench::RunComparison(argc, argv, "tsp_compare_module"); }
