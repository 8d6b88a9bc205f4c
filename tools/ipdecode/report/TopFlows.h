// The heaviest flows of a capture by frames, in fixed memory: the Space-Saving
// summary (Metwally, Agrawal, El Abbadi). Up to capacity flows are counted
// exactly; past that a new flow takes the place of the least-counted one
// and inherits its count as a possible overcount, so that every flow with
// more than total / capacity events stays in the summary and no count is
// ever too low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "FlowTable.h"

namespace tsp::ipdecode {

class TopFlows {
public:
    explicit TopFlows(std::size_t capacity);

    // One event of the flow.
    void Add(const FlowKey &key);

    struct Entry {
        FlowKey key;
        std::uint64_t count = 0;      // never below the flow's true count
        std::uint64_t overcount = 0;  // at most this much above it
    };
    // The n largest counts, largest first (ties in key order).
    std::vector<Entry> Top(std::size_t n) const;

    std::uint64_t Total() const { return total_; }
    // Flows counted; while Exact() the number of distinct flows seen.
    std::size_t Tracked() const { return entries_.size(); }
    // No flow was ever displaced: every count is exact.
    bool Exact() const { return !displaced_; }

private:
    void BuildHeap();
    void SiftDown(std::size_t position);
    void Swap(std::size_t a, std::size_t b);

    std::size_t capacity_;
    std::uint64_t total_ = 0;
    bool displaced_ = false;
    std::vector<Entry> entries_;
    std::unordered_map<FlowKey, std::uint32_t, FlowKeyHash> slots_;
    // Built once the summary is full: entry indexes as a min-heap by count,
    // and each entry's place in it.
    std::vector<std::uint32_t> heap_;
    std::vector<std::uint32_t> placeOf_;
};

} // namespace tsp::ipdecode
