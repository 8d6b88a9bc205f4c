#include "Conversations.h"

#include <algorithm>
#include <tuple>

namespace tsp::ipdecode {

void Conversations::Add(std::uint32_t source, std::uint32_t destination, std::uint64_t bytes, std::int64_t timeMicros)
{
    const FlowKey key = KeyOf(source, destination);
    const TopFlows::Place place = ranking_.Add(key);
    if (place.slot >= rows_.size()) {
        rows_.resize(place.slot + 1);
    }
    Conversation &row = rows_[place.slot];
    if (place.fresh) {
        row = Conversation{key.source, key.destination, {}, {}, timeMicros, timeMicros, 0};
    }
    const std::size_t way = source == key.source ? 0 : 1;
    ++row.frames[way];
    row.bytes[way] += bytes;
    row.firstMicros = timeMicros < row.firstMicros ? timeMicros : row.firstMicros;
    row.lastMicros = timeMicros > row.lastMicros ? timeMicros : row.lastMicros;
}

std::vector<Conversation> Conversations::Top(std::size_t n) const
{
    std::vector<std::uint32_t> slots(rows_.size());
    for (std::uint32_t slot = 0; slot < slots.size(); ++slot) {
        slots[slot] = slot;
    }
    const auto order = [this](std::uint32_t x, std::uint32_t y) {
        const TopFlows::Entry &a = ranking_.At(x);
        const TopFlows::Entry &b = ranking_.At(y);
        if (a.count != b.count) {
            return a.count > b.count;
        }
        return std::tie(a.key.source, a.key.destination) < std::tie(b.key.source, b.key.destination);
    };
    const std::size_t shown = std::min(n, slots.size());
    std::partial_sort(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(shown), slots.end(), order);
    std::vector<Conversation> top;
    top.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        Conversation row = rows_[slots[i]];
        row.overcount = ranking_.At(slots[i]).count - row.Frames();
        top.push_back(row);
    }
    return top;
}

std::uint64_t Conversations::Bound() const
{
    if (ranking_.Exact()) {
        return 0;
    }
    std::uint64_t smallest = UINT64_MAX;
    for (std::uint32_t slot = 0; slot < rows_.size(); ++slot) {
        smallest = std::min(smallest, ranking_.At(slot).count);
    }
    return smallest;
}

} // namespace tsp::ipdecode
