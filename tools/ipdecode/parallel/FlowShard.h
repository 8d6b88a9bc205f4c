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

inline std::uint32_t FlowHash(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination)
{
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    mix(protocol);
    for (const std::uint32_t address : {source, destination}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            mix(static_cast<std::uint8_t>(address >> shift));
        }
    }
    return hash;
}

// The shards of count, for a walk that asks for the shard of every frame:
// inline, and the remainder without a division.
class Shards {
public:
    explicit Shards(std::uint32_t count) : count_(count), reciprocal_(UINT64_MAX / count + 1) {}

    // The shard of one captured frame.
    std::uint32_t Of(const std::uint8_t *frame, std::size_t capturedLength, const capture::Ipv4Location &location) const
    {
        if (count_ <= 1 || location.cause != capture::SkipCause::None || location.offset > capturedLength ||
            capturedLength - location.offset < 20) {
            return 0;
        }
        // FlowHash over the header's own bytes, which hold the addresses
        // in the order it takes them.
        const std::uint8_t *header = frame + location.offset;
        std::uint32_t hash = (2166136261u ^ header[9]) * 16777619u;
        for (int at = 12; at < 20; ++at) {
            hash = (hash ^ header[at]) * 16777619u;
        }
        return Remainder(hash);
    }

    // hash % count, from the fraction reciprocal_ / 2^64 that is 1 / count
    // rounded up: the high half of its product with hash, taken times
    // count, is the remainder for every 32-bit hash.
    std::uint32_t Remainder(std::uint32_t hash) const
    {
        const std::uint64_t fraction = reciprocal_ * hash;
        const std::uint64_t high = (fraction >> 32) * count_ + (((fraction & UINT32_MAX) * count_) >> 32);
        return static_cast<std::uint32_t>(high >> 32);
    }

private:
    std::uint32_t count_;
    std::uint64_t reciprocal_;  // 2^64 / count rounded up, modulo 2^64
};

// The shard of one captured frame, of count shards.
inline std::uint32_t ShardOf(const std::uint8_t *frame, std::size_t capturedLength,
                             const capture::Ipv4Location &location, std::uint32_t count)
{
    return Shards(count).Of(frame, capturedLength, location);
}

} // namespace tsp::ipdecode
