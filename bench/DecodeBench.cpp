// The decode of one unfragmented datagram through the module's exports:
// the full decode with text off and on, and the header summary path.
//
// Goal: a full decode with text off of a 40-byte TCP datagram in under
// 60 ns per message.
#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "Datagrams.h"
#include "SharedDecoder.h"

namespace {

using tsp::bench::Bytes;

// A bare TCP acknowledgement: 20 bytes of IPv4 header, 20 of TCP.
Bytes TcpAck(std::uint16_t identification)
{
    tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
    ip.identification = identification;
    ip.dontFragment = true;
    return tsp::bench::MakeIpv4(ip, tsp::bench::MakeTcp(ip, 49152, 443, 1000, {}));
}

// The same datagram every time, at the same stamp: once the flow's history
// holds it, every decode finds it at the front and marks the repeat, so
// the duplicate check does the least it can do for a recorded flow.
void BM_FullDecode(benchmark::State &state)
{
    const bool text = state.range(0) != 0;
    const Bytes datagram = TcpAck(0x4242);
    tsp::bench::EnsureTableState("one datagram", [](tsp::bench::Driver &) {});
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), datagram, text, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullDecode)->ArgName("text")->Arg(0)->Arg(1);

// A new identification every time on one flow, one stamp apart: the
// history fills to its 99 entries and every decode compares all of them.
void BM_FullDecodeFullHistory(benchmark::State &state)
{
    const bool text = state.range(0) != 0;
    std::vector<Bytes> datagrams;
    for (std::uint16_t id = 1; id <= 1000; ++id) {
        datagrams.push_back(TcpAck(id));
    }
    std::int64_t stamp = 0;
    std::size_t next = 0;
    tsp::bench::EnsureTableState("full history", [&](tsp::bench::Driver &driver) {
        for (; next < 99; ++next) {
            tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), datagrams[next], false, ++stamp);
        }
    });
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), datagrams[next], text, stamp += 1000));
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullDecodeFullHistory)->ArgName("text")->Arg(0)->Arg(1);

void BM_SummaryPath(benchmark::State &state)
{
    const Bytes datagram = TcpAck(0x4242);
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), datagram, false, 0, true));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SummaryPath);

// The full decode with text off through the local host, whose attribute
// sink stores every attribute: what ipdecode pays per datagram.
void BM_FullDecodeLocalHost(benchmark::State &state)
{
    const Bytes datagram = TcpAck(0x4242);
    tsp::bench::EnsureTableState("one datagram", [](tsp::bench::Driver &) {});
    // A second decoder of the same module, recording every attribute; it
    // shares the module's tables, and lives to the end of the program so
    // that its Terminate does not empty them in between.
    static tsp::bench::Driver recording(tsp::bench::ModulePath());
    if (!recording.Ok()) {
        state.SkipWithError(recording.Error().c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsp::bench::Decode(recording, tsp::bench::NextMessageNumber(), datagram, false, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullDecodeLocalHost);

} // namespace

BENCHMARK_MAIN();
