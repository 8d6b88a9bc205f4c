#include "UnusedFragmentCount.h"

#include <algorithm>

namespace tsp::ipdecode {

namespace {

// Up to here a frame's number, shifted left by one, fits an entry.
constexpr std::uint64_t kLargestHeld = UINT32_MAX >> 1;
// The used entries are squeezed out once they are half of this many or more.
constexpr std::size_t kSqueezeFrom = 64;

} // namespace

void UnusedFragmentCount::Fragment(std::uint64_t frame)
{
    if (frame > kLargestHeld) {
        ++unnumbered_;
        return;
    }
    const auto entry = static_cast<std::uint32_t>(frame << 1);
    if (waiting_.empty() || waiting_.back() >> 1 < frame) {
        waiting_.push_back(entry);
        return;
    }
    // Out of order, which a run does not do: kept in order all the same,
    // and a frame marked twice held once.
    const auto at = std::lower_bound(waiting_.begin(), waiting_.end(), entry);
    if (at == waiting_.end() || *at >> 1 != frame) {
        waiting_.insert(at, entry);
    }
}

void UnusedFragmentCount::Used(std::uint64_t frame)
{
    if (frame > kLargestHeld) {
        return;
    }
    const auto entry = static_cast<std::uint32_t>(frame << 1);
    const auto at = std::lower_bound(waiting_.begin(), waiting_.end(), entry);
    if (at == waiting_.end() || *at != entry) {
        return;  // not a fragment, or used already
    }
    *at |= 1;
    ++usedInPlace_;
    if (waiting_.size() >= kSqueezeFrom && usedInPlace_ * 2 >= waiting_.size()) {
        std::erase_if(waiting_, [](std::uint32_t held) { return (held & 1) != 0; });
        usedInPlace_ = 0;
    }
}

} // namespace tsp::ipdecode
