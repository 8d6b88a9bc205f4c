// The duplicate check over new packets (BM_DuplicateCheckNewPackets' loop)
// in this build's module and in another build's, both loaded in this one
// process and timed in alternating rounds, so that both meet the same
// machine: a shared one drifts by more between two runs of a program than
// the difference measured.
//
// Each round decodes one packet of every flow, in a shuffled order that
// stays the same, with the next identification of the flow and the message
// number as its stamp; the histories grow by one entry a round on both
// sides alike. Prints per flow count the median time per packet of each
// side and the median of the per-round ratios (baseline over ours, so
// above 1 means this build is faster), and of the fill that filed the
// flows first (once a side, ours first), the slowest single decode, which
// is where the index grows, and the time per packet.
//
// --chase=MiB first times a chain of dependent loads over that much memory
// in a random cycle, one cache line a step: what each miss costs that the
// check must wait for.
//
//   tsp_bench_duplicate_pairs --baseline=MODULE [--flows=N,N,...] [--rounds=N] [--warm=N] [--chase=MiB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "Datagrams.h"

namespace {

using tsp::bench::Bytes;

// One side: its module, its own copy of the packets and its own numbers.
struct Side {
    std::unique_ptr<tsp::bench::Driver> driver;
    Bytes bytes;
    std::size_t packetLength = 0;
    std::int32_t number = 0;
};

// The slowest decodes of a fill, where the index grows.
struct FillTimes {
    double slowestUs = 0;
    double nsPerPacket = 0;
};

// Files every flow, in the order the flows are numbered, then lays their
// next packets out back to back in a shuffled order of turns, so that the
// histories are not visited in the order they were made.
FillTimes Fill(Side &side, std::size_t flows)
{
    FillTimes times;
    const auto fillStart = std::chrono::steady_clock::now();
    std::vector<Bytes> packets;
    tsp::bench::Ipv4Fields ip = tsp::bench::BenchIpv4();
    ip.dontFragment = true;
    for (std::size_t i = 0; i < flows; ++i) {
        ip.source = 0x0D000000u + static_cast<std::uint32_t>(i);
        packets.push_back(tsp::bench::MakeIpv4(ip, tsp::bench::MakeTcp(ip, 49152, 443, 1000, {})));
        ++side.number;
        const auto start = std::chrono::steady_clock::now();
        tsp::bench::Decode(*side.driver, side.number, packets.back(), false, side.number);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        times.slowestUs = std::max(times.slowestUs, us);
    }
    times.nsPerPacket = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - fillStart).count() /
                        static_cast<double>(flows);
    std::shuffle(packets.begin(), packets.end(), std::mt19937(1));
    side.packetLength = packets.front().size();
    for (const Bytes &packet : packets) {
        side.bytes.insert(side.bytes.end(), packet.begin(), packet.end());
    }
    return times;
}

// One packet of every flow; nanoseconds per packet.
double Round(Side &side, std::size_t flows)
{
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t next = 0; next < flows; ++next) {
        const std::span ip(side.bytes.data() + next * side.packetLength, side.packetLength);
        tsp::bench::NextIdentification(ip);
        tsp::bench::RewriteHeaderChecksum(ip);
        ++side.number;
        tsp::bench::Decode(*side.driver, side.number, ip, false, side.number);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(flows);
}

// Nanoseconds per step of a pointer chase over mebibytes of lines.
double ChaseNs(std::size_t mebibytes)
{
    const std::size_t lines = (mebibytes << 20) / 64;
    struct Line {
        Line *next;
        char pad[56];
    };
    std::vector<Line> memory(lines);
    std::vector<std::size_t> order(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
    for (std::size_t i = 0; i < lines; ++i) {
        memory[order[i]].next = &memory[order[(i + 1) % lines]];
    }
    const std::size_t steps = 20'000'000;
    const Line *at = &memory[order[0]];
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < steps; ++i) {
        at = at->next;
    }
    const auto end = std::chrono::steady_clock::now();
    if (at == nullptr) {
        std::printf("unreachable\n");
    }
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(steps);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Compare(const std::string &baseline, std::size_t flows, int rounds, int warm)
{
    Side sides[2];
    sides[0].driver = tsp::bench::LoadDriver();
    sides[1].driver = tsp::bench::LoadDriver(baseline);
    const FillTimes oursFill = Fill(sides[0], flows);
    const FillTimes theirFill = Fill(sides[1], flows);
    // The warm rounds give the histories a few entries, as a link's flows
    // have.
    for (int i = 0; i < warm; ++i) {
        for (Side &side : sides) {
            (void)Round(side, flows);
        }
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const int first = round % 2;
        double times[2] = {0, 0};
        times[first] = Round(sides[first], flows);
        times[1 - first] = Round(sides[1 - first], flows);
        ours.push_back(times[0]);
        theirs.push_back(times[1]);
        ratios.push_back(times[1] / times[0]);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("| %zu flows | %.1f ns | %.1f ns | %.2fx | %.2f-%.2fx | %.0f / %.0f us | %.0f / %.0f ns |\n", flows,
                Median(ours), Median(theirs), Median(ratios), *low, *high, oursFill.slowestUs, theirFill.slowestUs,
                oursFill.nsPerPacket, theirFill.nsPerPacket);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    std::string baseline;
    std::vector<std::size_t> flowCounts = {1000, 100000, 1000000};
    int rounds = 11;
    int warm = 3;
    std::size_t chase = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--baseline=", 11) == 0) {
            baseline = argv[i] + 11;
        } else if (std::strncmp(argv[i], "--flows=", 8) == 0) {
            flowCounts.clear();
            for (const char *at = argv[i] + 8; *at != '\0';) {
                char *end = nullptr;
                flowCounts.push_back(std::max<std::size_t>(1, std::strtoull(at, &end, 10)));
                at = *end == ',' ? end + 1 : end;
            }
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--chase=", 8) == 0) {
            chase = std::strtoull(argv[i] + 8, nullptr, 10);
        } else if (std::strncmp(argv[i], "--warm=", 7) == 0) {
            warm = std::max(0, std::atoi(argv[i] + 7));
        } else {
            std::fprintf(stderr, "tsp_bench_duplicate_pairs: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (baseline.empty()) {
        std::fprintf(stderr, "tsp_bench_duplicate_pairs: give --baseline=MODULE, another build's module\n");
        return 2;
    }
    if (chase != 0) {
        std::printf("a dependent load over %zu MiB: %.1f ns\n", chase, ChaseNs(chase));
    }
    try {
        std::printf("| flows (%d rounds, %d warm) | ours | baseline | ratio (median of pairs) | ratio range | slowest "
                    "decode of the fill, ours / baseline | fill per packet, ours / baseline |\n",
                    rounds, warm);
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const std::size_t flows : flowCounts) {
            Compare(baseline, flows, rounds, warm);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tsp_bench_duplicate_pairs: %s\n", e.what());
        return 1;
    }
    return 0;
}
