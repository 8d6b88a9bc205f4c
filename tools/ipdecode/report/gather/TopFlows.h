// The heaviest flows of a capture by frames, in fixed memory: the Space-Saving
// summary (Metwally, Agrawal, El Abbadi). Up to capacity flows are counted
// exactly; past that a new flow takes the place of the least-counted one
// and inherits its count as a possible overcount, so that every flow with
// more than total / capacity events stays in the summary and no count is
// ever too low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FlowTable.h"

namespace tsp::ipdecode {

class TopFlows {
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;

public:
    explicit TopFlows(std::size_t capacity);

    struct Entry {
        FlowKey key;
        std::uint64_t count = 0;      // never below the flow's true count
        std::uint64_t overcount = 0;  // at most this much above it
    };

    // One event of the flow. Where it is counted: entries keep their place
    // until displaced, and fresh says the place was just given to this flow.
    struct Place {
        std::uint32_t slot;
        bool fresh;
    };
    Place Add(const FlowKey &key);
    const Entry &At(std::uint32_t slot) const { return entries_[slot]; }
    // The flow's Add comes soon: its place is fetched into cache meanwhile.
    void Expect(const FlowKey &key) const
    {
        const std::uint32_t slot = index_[Home(key)];
        if (slot != kNoSlot) {
            __builtin_prefetch(&entries_[slot]);
        }
    }

    // The n largest counts, largest first (ties in key order).
    std::vector<Entry> Top(std::size_t n) const;

    std::uint64_t Total() const { return total_; }
    // Flows counted; while Exact() the number of distinct flows seen.
    std::size_t Tracked() const { return entries_.size(); }
    // No flow was ever displaced: every count is exact.
    bool Exact() const { return !displaced_; }

private:

    // Where key's entry index is in index_, or the free place it would take.
    std::size_t Find(const FlowKey &key) const;
    std::size_t Home(const FlowKey &key) const { return FlowKeyHash{}(key) & mask_; }
    void Unindex(std::size_t place);
    void BuildHeap();
    void SiftDown(std::size_t position);
    void Swap(std::size_t a, std::size_t b);

    std::size_t capacity_;
    std::uint64_t total_ = 0;
    bool displaced_ = false;
    std::vector<Entry> entries_;
    // Entry indexes by key, open addressing with linear probing, at most
    // half full: one flat array of four-byte places, small enough to stay
    // in cache beside the decoder's tables.
    std::vector<std::uint32_t> index_;
    std::size_t mask_ = 0;
    // Built once the summary is full: entry indexes as a min-heap by count,
    // and each entry's place in it.
    std::vector<std::uint32_t> heap_;
    std::vector<std::uint32_t> placeOf_;
};

} // namespace tsp::ipdecode
