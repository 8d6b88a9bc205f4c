// Wireshark's IPv4 conversations: both directions of an address pair in
// one row, frames and bytes each way, first and last frame. The pairs are
// ranked by frames in fixed memory (TopFlows); a pair that takes the place
// of another starts its counts afresh, so that what a row shows is never
// more than the pair sent, and the ranking's overcount says how far below
// its rank it may stand.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "TopFlows.h"

namespace tsp::ipdecode {

struct Conversation {
    std::uint32_t a = 0;  // the lower address
    std::uint32_t b = 0;
    std::array<std::uint64_t, 2> frames{};  // [0]: a -> b, [1]: b -> a
    std::array<std::uint64_t, 2> bytes{};
    std::int64_t firstMicros = 0;
    std::int64_t lastMicros = 0;
    std::uint64_t overcount = 0;  // the ranking's count may be this much above the frames

    std::uint64_t Frames() const { return frames[0] + frames[1]; }
    std::uint64_t Bytes() const { return bytes[0] + bytes[1]; }
};

class Conversations {
public:
    static constexpr std::size_t kCapacity = 8192;

    void Add(std::uint32_t source, std::uint32_t destination, std::uint64_t bytes, std::int64_t timeMicros);
    void Expect(std::uint32_t source, std::uint32_t destination) const { ranking_.Expect(KeyOf(source, destination)); }

    // The n pairs with the most frames, most first.
    std::vector<Conversation> Top(std::size_t n) const;
    bool Exact() const { return ranking_.Exact(); }
    std::size_t Tracked() const { return ranking_.Tracked(); }
    // Once pairs were displaced: the smallest count followed, which no pair
    // left out ever reached; 0 while every count is exact.
    std::uint64_t Bound() const;

private:
    static FlowKey KeyOf(std::uint32_t x, std::uint32_t y) { return {x < y ? x : y, x < y ? y : x, 0}; }

    TopFlows ranking_{kCapacity};
    std::vector<Conversation> rows_;  // by the ranking's slot
};

} // namespace tsp::ipdecode
