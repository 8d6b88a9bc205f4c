// The inputs both sides of a comparison work on, taken from the same
// generator and the same capture so that the module and its peer see the
// very same bytes.
//
// Programs take --capture=FILE (the generated mix) before the benchmark
// flags.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Datagrams.h"

namespace tsp::bench {

// Takes --capture=FILE out of argv.
void ReadCompareFlags(int &argc, char **argv);

// The unfragmented IPv4 datagrams of the capture, duplicates included,
// each with the padding its frame carried. Loaded on first use; throws
// std::runtime_error when no capture was named.
const std::vector<std::span<const std::uint8_t>> &CaptureDatagrams();

// Copies of the first datagrams of CaptureDatagrams, decoded round and
// round: their bytes, and the table entries of their flows, stay in the
// caches, as when a host has just copied the frame. Between rounds each
// takes the next identification (checksum updated), as the next packet of
// its flow would, so that flow histories fill as on a real link rather
// than with copies of one packet.
class HotDatagrams {
public:
    static constexpr std::size_t kCount = 256;

    HotDatagrams();
    std::span<const std::span<const std::uint8_t>> Views() const { return views_; }
    void NextRound();

private:
    std::vector<Bytes> copies_;
    std::vector<std::span<const std::uint8_t>> views_;
};

// The fragments of the reassembly pairs: 64 datagrams of 2 or 45
// fragments, in datagram order.
const std::vector<std::vector<Bytes>> &ReassemblyInputs(std::size_t fragments);

} // namespace tsp::bench
