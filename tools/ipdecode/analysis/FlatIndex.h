// A map from a small key to a 32-bit value (any but UINT32_MAX, which marks
// a free slot) in one flat array: linear
// probing over a power-of-two table that doubles past 70% load, removal by
// shifting the following slots back (no tombstones). No node per entry and
// no pointer chase, for the tables ipdecode fills by the hundred thousand
// under a fragment flood.
//
// The slot comes from Hash(key) mixed with a seed drawn when the index is
// made, so that no capture can choose keys that pile up in one run of slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tsp::ipdecode {

template <typename Key, typename Hash>
class FlatIndex {
public:
    FlatIndex() : seed_((std::uint64_t{std::random_device{}()} << 32 | std::random_device{}()) | 1) {}

    std::size_t Size() const { return count_; }

    // The value stored for key, or nullptr.
    std::uint32_t *Find(const Key &key)
    {
        if (count_ == 0) {
            return nullptr;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.value == kFree) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot.value;
            }
        }
    }

    // Stores value for a key that is not in the index.
    void Insert(const Key &key, std::uint32_t value)
    {
        if ((count_ + 1) * 10 > slots_.size() * 7) {
            Grow();
        }
        Place(key, value);
        ++count_;
    }

    // Removes a key that is in the index.
    void Erase(const Key &key)
    {
        std::size_t hole = Home(key);
        while (!(slots_[hole].key == key)) {
            hole = (hole + 1) & mask_;
        }
        // Each later slot of the run moves back into the hole unless its
        // home lies cyclically after the hole.
        for (std::size_t i = (hole + 1) & mask_; slots_[i].value != kFree; i = (i + 1) & mask_) {
            const std::size_t home = Home(slots_[i].key);
            if (((i - home) & mask_) >= ((i - hole) & mask_)) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole].value = kFree;
        --count_;
    }

private:
    static constexpr std::uint32_t kFree = UINT32_MAX;
    struct Slot {
        Key key{};
        std::uint32_t value = kFree;
    };

    std::size_t Home(const Key &key) const
    {
        std::uint64_t h = (static_cast<std::uint64_t>(Hash{}(key)) ^ seed_) * 0xD6E8FEB86659FD93ull;
        return static_cast<std::size_t>(h ^ (h >> 32)) & mask_;
    }

    void Place(const Key &key, std::uint32_t value)
    {
        std::size_t i = Home(key);
        while (slots_[i].value != kFree) {
            i = (i + 1) & mask_;
        }
        slots_[i] = {key, value};
    }

    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot &slot : old) {
            if (slot.value != kFree) {
                Place(slot.key, slot.value);
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
    std::uint64_t seed_;
};

} // namespace tsp::ipdecode
