// Per flow {protocol, source, destination}: the counts behind the
// statistics' top lists. Only flows with a fragment, a suspected duplicate
// or a rejected header get an entry, so an ordinary packet costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tsp::ipdecode {

struct FlowKey {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint8_t protocol = 0;

    bool operator==(const FlowKey &) const = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey &key) const;
};

struct FlowCounts {
    std::uint64_t fragments = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t rejected = 0;
};

struct RankedFlow {
    FlowKey key;
    FlowCounts counts;
};

class FlowTable {
public:
    FlowCounts &Of(const FlowKey &key) { return flows_[key]; }
    std::size_t Size() const { return flows_.size(); }

    // The n flows with the highest count, highest first; ties by key. Flows
    // whose count is 0 are left out.
    std::vector<RankedFlow> Top(std::size_t n, std::uint64_t FlowCounts::*count) const;

private:
    std::unordered_map<FlowKey, FlowCounts, FlowKeyHash> flows_;
};

} // namespace tsp::ipdecode
