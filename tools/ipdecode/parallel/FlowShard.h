// Which of N shards a frame belongs to, so that N runs of ipdecode (or N
// workers of one) each decode whole flows and together show every frame
// once. Every fragment of a datagram and every packet the duplicate check
// compares share the flow {protocol, source, destination}, so a shard that
// holds whole flows decodes them exactly as the whole capture does.
//
// The hash is fixed, so that shards agree across runs and machines:
// 32-bit FNV-1a over the nine bytes protocol, source address, destination
// address (the addresses in network byte order, as in the header), and the
// shard is that hash modulo N. A frame whose IPv4 addresses cannot be read
// (no IPv4, or cut inside the first 20 bytes of its header) is shard 0's.
//
// A GRE packet goes by its outer header: a fragment of an outer datagram
// carries nothing else, and so every frame of one tunnel direction, with
// the inner fragments and packets it carries, is in one shard.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "LinkLayer.h"

namespace tsp::ipdecode {

struct ShardChoice {
    std::uint32_t index = 0;  // 0 to count - 1
    std::uint32_t count = 1;

    bool IsWholeCapture() const { return count == 1; }
};

// "K/N" with 0 <= K < N, or nothing.
std::optional<ShardChoice> ParseShard(std::string_view text);

std::uint32_t FlowHash(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination);

// The shard of one captured frame, of count shards.
std::uint32_t ShardOf(const std::uint8_t *frame, std::size_t capturedLength, const capture::Ipv4Location &location,
                      std::uint32_t count);

} // namespace tsp::ipdecode
