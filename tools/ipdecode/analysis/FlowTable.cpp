#include "FlowTable.h"

#include <algorithm>
#include <tuple>

namespace tsp::ipdecode {

std::size_t FlowKeyHash::operator()(const FlowKey &key) const
{
    std::uint64_t h = (std::uint64_t{key.source} << 32 | key.destination) * 0x9E3779B97F4A7C15ull;
    h ^= key.protocol + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::vector<RankedFlow> FlowTable::Top(std::size_t n, std::uint64_t FlowCounts::*count) const
{
    std::vector<RankedFlow> ranked;
    for (const auto &[key, counts] : flows_) {
        if (counts.*count != 0) {
            ranked.push_back({key, counts});
        }
    }
    const auto higher = [count](const RankedFlow &a, const RankedFlow &b) {
        if (a.counts.*count != b.counts.*count) {
            return a.counts.*count > b.counts.*count;
        }
        return std::tie(a.key.protocol, a.key.source, a.key.destination) <
               std::tie(b.key.protocol, b.key.source, b.key.destination);
    };
    const std::size_t kept = std::min(n, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), higher);
    ranked.resize(kept);
    return ranked;
}

} // namespace tsp::ipdecode
