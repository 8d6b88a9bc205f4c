// Deterministic, seeded benchmark inputs: the million-packet mix written
// as a capture, and the fragment sequences of the reassembly pairs. The
// same seed gives the same bytes on every machine: the generator uses its
// own mapping from the 64-bit Mersenne Twister to ranges, never the
// standard distributions, whose results differ between libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

#include "Datagrams.h"

namespace tsp::bench {

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Next() { return engine_(); }
    // Uniform in [0, bound).
    std::uint64_t Below(std::uint64_t bound) { return engine_() % bound; }
    // Uniform in [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Below(high - low + 1); }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    bool Chance(double p) { return Unit() < p; }

private:
    std::mt19937_64 engine_;
};

struct MixOptions {
    std::uint64_t seed = 20240917;
    std::size_t packets = 1'000'000;
    std::size_t flows = 3000;
    double fragmentShare = 0.05;        // of the packets
    double duplicateShare = 0.01;       // unfragmented packets sent again shortly after
    double datagramRepeatShare = 0.02;  // fragmented datagrams sent twice
    // Unfragmented payloads of at most 128 bytes and a fifth of the
    // fragments: a capture of small frames, where a frame's fixed costs
    // weigh most against reading it.
    bool smallFrames = false;
};

struct MixSummary {
    std::size_t packets = 0;
    std::size_t unfragmented = 0;
    std::size_t fragments = 0;
    std::size_t fragmentedDatagrams = 0;  // trains started, repeats included
    std::size_t duplicates = 0;
    std::size_t repeatedDatagrams = 0;
    std::size_t bytes = 0;
};

// Calls emit(microseconds, Ethernet frame) once per packet of the mix:
// unfragmented TCP and UDP over opts.flows flows, a share of UDP datagrams
// of 2 to 45 fragments (mostly in order, some reversed or shuffled, up to
// four interleaved), and exact copies of some packets and datagrams.
MixSummary GenerateMix(const MixOptions &opts,
                       const std::function<void(std::uint64_t, std::span<const std::uint8_t>)> &emit);

// count fragmented UDP datagrams, each of its own flow and identification,
// as IPv4 fragments in datagram order: with 2 fragments a 2000-byte payload
// (1480 + 520 bytes), with 45 fragments a 65000-byte one (44 x 1448 + 1288).
std::vector<std::vector<Bytes>> FragmentedDatagrams(std::size_t count, std::size_t fragments,
                                                    std::uint64_t seed = 1);

// The IP payload of one such datagram.
std::size_t FragmentedPayloadLength(std::size_t fragments);

} // namespace tsp::bench
