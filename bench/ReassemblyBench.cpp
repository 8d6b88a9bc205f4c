// Fragment reassembly and the duplicate check through the module's
// exports.
//
// Goal: a two-fragment 2000-byte datagram delivered, hex text included, in
// under 1.5 us; BM_CopyAndHexEncode is the floor it is measured against
// (copying and hex-encoding the same 2000 bytes). The pending and flow
// counts show whether a lookup grows with what the tables hold, and the
// datagram of 8190 small fragments whether arrival order matters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "Datagrams.h"
#include "HeapUse.h"
#include "SharedDecoder.h"
#include "TsdHexText.h"
#include "Traffic.h"

namespace {

using tsp::bench::Bytes;

constexpr std::size_t kDatagramSets = 64;

const std::vector<std::vector<Bytes>> &Datagrams(std::size_t fragments)
{
    static const auto two = tsp::bench::FragmentedDatagrams(kDatagramSets, 2);
    static const auto fortyFive = tsp::bench::FragmentedDatagrams(kDatagramSets, 45);
    return fragments == 2 ? two : fortyFive;
}

// Decodes every fragment of one datagram; the last decode delivers it.
void DecodeDatagram(tsp::bench::Driver &driver, const std::vector<Bytes> &fragments,
                    bool reversed, bool text)
{
    const std::size_t n = fragments.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Bytes &fragment = fragments[reversed ? n - 1 - i : i];
        tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), fragment, text, 0);
    }
}

// Datagrams left pending: a first fragment each, of its own key, never
// completed.
void FillPending(tsp::bench::Driver &driver, std::size_t pending)
{
    const Bytes payload = tsp::bench::PatternBytes(8);
    tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
    ip.protocol = tsp::bench::kProtocolUdp;
    ip.moreFragments = true;
    for (std::size_t i = 0; i < pending; ++i) {
        ip.source = 0x0B000000u + static_cast<std::uint32_t>(i / 65536);
        ip.identification = static_cast<std::uint16_t>(i % 65536);
        tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), tsp::bench::MakeIpv4(ip, payload), false, 0);
    }
}

void Reassemble(benchmark::State &state, std::size_t pending)
{
    const std::size_t fragments = static_cast<std::size_t>(state.range(0));
    const bool reversed = state.range(1) != 0;
    const bool text = state.range(2) != 0;
    const auto &datagrams = Datagrams(fragments);
    tsp::bench::EnsureTableState("pending " + std::to_string(pending),
                            [&](tsp::bench::Driver &driver) { FillPending(driver, pending); });
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    std::size_t next = 0;
    for (auto _ : state) {
        DecodeDatagram(driver, datagrams[next], reversed, text);
        if (++next == datagrams.size()) {
            next = 0;
        }
    }
    if (driver.Message().GetLength() != tsp::bench::FragmentedPayloadLength(fragments) + tsp::bench::kIpv4HeaderLength) {
        state.SkipWithError("the last fragment did not deliver the whole datagram");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tsp::bench::FragmentedPayloadLength(fragments)));
}

// One datagram per iteration, with the fragment table otherwise empty.
void BM_Reassemble(benchmark::State &state) { Reassemble(state, 0); }
BENCHMARK(BM_Reassemble)
    ->ArgNames({"fragments", "reversed", "text"})
    ->ArgsProduct({{2, 45}, {0, 1}, {0, 1}});

// The same two-fragment datagram while other datagrams wait for their
// missing fragments.
void BM_ReassembleWithPending(benchmark::State &state) { Reassemble(state, static_cast<std::size_t>(state.range(3))); }
BENCHMARK(BM_ReassembleWithPending)
    ->ArgNames({"fragments", "reversed", "text", "pending"})
    ->ArgsProduct({{2}, {0}, {0}, {1000, 10000, 100000}});

// The largest datagram in the smallest pieces: 8189 fragments of 8 bytes
// and a last one of 3 (65515 bytes, all the room behind a 20-byte header),
// in order or reversed. Time per datagram; the two should be close.
void BM_ReassembleSmallFragments(benchmark::State &state)
{
    const bool reversed = state.range(0) != 0;
    static const std::vector<Bytes> fragments = [] {
        tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
        ip.protocol = tsp::bench::kProtocolUdp;
        ip.identification = 0x5151;
        return tsp::bench::Fragment(ip, tsp::bench::PatternBytes(65515, 3), 8);
    }();
    tsp::bench::EnsureTableState("pending 0", [](tsp::bench::Driver &) {});
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    for (auto _ : state) {
        DecodeDatagram(driver, fragments, reversed, false);
    }
    if (driver.Message().GetLength() != 65535) {
        state.SkipWithError("the last fragment did not deliver the whole datagram");
    }
    state.counters["fragments"] = static_cast<double>(fragments.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(fragments.size()));
}
BENCHMARK(BM_ReassembleSmallFragments)->ArgName("reversed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What delivering 2000 bytes costs at the least: one copy, one hex text.
void BM_CopyAndHexEncode(benchmark::State &state)
{
    const Bytes payload = tsp::bench::PatternBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> copy(payload.size());
    std::vector<char> hex(2 * payload.size() + 1);
    for (auto _ : state) {
        std::memcpy(copy.data(), payload.data(), payload.size());
        tsHexByteStrFromArray(hex.data(), static_cast<std::int32_t>(hex.size()), 0, copy.data(),
                              static_cast<std::int32_t>(copy.size()), "", "");
        benchmark::DoNotOptimize(hex.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyAndHexEncode)->Arg(2000)->Arg(65000);

// The flows of the identification table: one recorded packet each. Every
// decode repeats the recorded packet of the next flow in turn, so the
// check finds its entry at the front of the history; what may grow with
// the flows is finding the flow's history. bytes_per_flow is the heap the
// filling took, divided by the flows.
void BM_DuplicateCheck(benchmark::State &state)
{
    static std::map<std::size_t, double> bytesPerFlow;
    const std::size_t flows = static_cast<std::size_t>(state.range(0));
    std::vector<Bytes> packets;
    tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
    ip.dontFragment = true;
    for (std::size_t i = 0; i < flows; ++i) {
        ip.source = 0x0C000000u + static_cast<std::uint32_t>(i);
        packets.push_back(tsp::bench::MakeIpv4(ip, tsp::bench::MakeTcp(ip, 49152, 443, 1000, {})));
    }
    tsp::bench::EnsureTableState("flows " + std::to_string(flows), [&](tsp::bench::Driver &driver) {
        const std::size_t heapBefore = tsp::bench::HeapInUse();
        for (const Bytes &packet : packets) {
            tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), packet, false, 0);
        }
        bytesPerFlow[flows] = static_cast<double>(tsp::bench::HeapInUse() - heapBefore) / static_cast<double>(flows);
    });
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tsp::bench::Decode(driver, tsp::bench::NextMessageNumber(), packets[next], false, 0));
        if (++next == packets.size()) {
            next = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_flow"] = bytesPerFlow[flows];
}
BENCHMARK(BM_DuplicateCheck)->ArgName("flows")->Arg(1)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// The common case: every decode is the next packet of a flow, with the next
// identification (checksum updated) and the message number as its stamp, so
// it repeats nothing and is recorded. The flows' histories fill as on a
// link, up to the full ring. The flows take turns in a shuffled order, not
// the order their histories were made in, so that these do not stream in
// as they would in BM_DuplicateCheck. The packets lie back to back in the
// order of their turns, as frames do in a capture, so that what misses is
// the module's own state and not the benchmark's bytes.
void BM_DuplicateCheckNewPackets(benchmark::State &state)
{
    const std::size_t flows = static_cast<std::size_t>(state.range(0));
    struct Turns {
        Bytes bytes;
        std::size_t packetLength = 0;
    };
    static std::map<std::size_t, Turns> turnsOf;
    Turns &turns = turnsOf[flows];
    tsp::bench::EnsureTableState("new packets over " + std::to_string(flows) + " flows",
                                 [&](tsp::bench::Driver &driver) {
                                     std::vector<Bytes> packets;
                                     tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
                                     ip.dontFragment = true;
                                     for (std::size_t i = 0; i < flows; ++i) {
                                         ip.source = 0x0D000000u + static_cast<std::uint32_t>(i);
                                         packets.push_back(
                                             tsp::bench::MakeIpv4(ip, tsp::bench::MakeTcp(ip, 49152, 443, 1000, {})));
                                     }
                                     for (const Bytes &packet : packets) {
                                         const std::int32_t number = tsp::bench::NextMessageNumber();
                                         tsp::bench::Decode(driver, number, packet, false, number);
                                     }
                                     std::shuffle(packets.begin(), packets.end(), std::mt19937(1));
                                     turns.packetLength = packets.front().size();
                                     turns.bytes.clear();
                                     for (const Bytes &packet : packets) {
                                         turns.bytes.insert(turns.bytes.end(), packet.begin(), packet.end());
                                     }
                                 });
    tsp::bench::Driver &driver = tsp::bench::SharedDecoder();
    std::size_t next = 0;
    for (auto _ : state) {
        const std::span ip(turns.bytes.data() + next * turns.packetLength, turns.packetLength);
        tsp::bench::NextIdentification(ip);
        tsp::bench::RewriteHeaderChecksum(ip);
        const std::int32_t number = tsp::bench::NextMessageNumber();
        benchmark::DoNotOptimize(tsp::bench::Decode(driver, number, ip, false, number));
        if (++next == flows) {
            next = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DuplicateCheckNewPackets)->ArgName("flows")->Arg(1000)->Arg(100000)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
