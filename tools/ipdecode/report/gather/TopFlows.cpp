#include "TopFlows.h"

#include <algorithm>
#include <tuple>

namespace tsp::ipdecode {

TopFlows::TopFlows(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity)
{
    entries_.reserve(capacity_);
    std::size_t places = 2;
    while (places < capacity_ * 2) {
        places *= 2;
    }
    index_.assign(places, kNoSlot);
    mask_ = places - 1;
}

std::size_t TopFlows::Find(const FlowKey &key) const
{
    std::size_t place = Home(key);
    while (index_[place] != kNoSlot && !(entries_[index_[place]].key == key)) {
        place = (place + 1) & mask_;
    }
    return place;
}

void TopFlows::Unindex(std::size_t place)
{
    // Backward-shift deletion: later entries of the probe run move up into
    // the hole unless their home lies between the hole and them.
    std::size_t hole = place;
    for (std::size_t next = (hole + 1) & mask_; index_[next] != kNoSlot; next = (next + 1) & mask_) {
        const std::size_t home = Home(entries_[index_[next]].key);
        const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            index_[hole] = index_[next];
            hole = next;
        }
    }
    index_[hole] = kNoSlot;
}

TopFlows::Place TopFlows::Add(const FlowKey &key)
{
    ++total_;
    const std::size_t place = Find(key);
    if (index_[place] != kNoSlot) {
        const std::uint32_t slot = index_[place];
        ++entries_[slot].count;
        if (!heap_.empty()) {
            SiftDown(placeOf_[slot]);
        }
        return {slot, false};
    }
    if (entries_.size() < capacity_) {
        index_[place] = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({key, 1, 0});
        return {index_[place], true};
    }
    if (heap_.empty()) {
        BuildHeap();
    }
    // The least-counted flow gives its place to the new one.
    displaced_ = true;
    const std::uint32_t slot = heap_[0];
    Entry &entry = entries_[slot];
    Unindex(Find(entry.key));
    entry.overcount = entry.count;
    entry.key = key;
    ++entry.count;
    index_[Find(key)] = slot;
    SiftDown(0);
    return {slot, true};
}

void TopFlows::BuildHeap()
{
    heap_.resize(entries_.size());
    placeOf_.resize(entries_.size());
    for (std::uint32_t i = 0; i < heap_.size(); ++i) {
        heap_[i] = i;
        placeOf_[i] = i;
    }
    for (std::size_t i = heap_.size() / 2; i-- > 0;) {
        SiftDown(i);
    }
}

void TopFlows::Swap(std::size_t a, std::size_t b)
{
    std::swap(heap_[a], heap_[b]);
    placeOf_[heap_[a]] = static_cast<std::uint32_t>(a);
    placeOf_[heap_[b]] = static_cast<std::uint32_t>(b);
}

void TopFlows::SiftDown(std::size_t position)
{
    // Counts only grow, so an entry only ever moves away from the root.
    for (;;) {
        const std::size_t left = 2 * position + 1;
        if (left >= heap_.size()) {
            return;
        }
        std::size_t smaller = left;
        if (left + 1 < heap_.size() && entries_[heap_[left + 1]].count < entries_[heap_[left]].count) {
            smaller = left + 1;
        }
        if (entries_[heap_[smaller]].count >= entries_[heap_[position]].count) {
            return;
        }
        Swap(position, smaller);
        position = smaller;
    }
}

std::vector<TopFlows::Entry> TopFlows::Top(std::size_t n) const
{
    std::vector<Entry> sorted = entries_;
    const auto order = [](const Entry &a, const Entry &b) {
        if (a.count != b.count) {
            return a.count > b.count;
        }
        return std::tie(a.key.source, a.key.destination, a.key.protocol) <
               std::tie(b.key.source, b.key.destination, b.key.protocol);
    };
    const std::size_t shown = std::min(n, sorted.size());
    std::partial_sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(shown), sorted.end(), order);
    sorted.resize(shown);
    return sorted;
}

} // namespace tsp::ipdecode
