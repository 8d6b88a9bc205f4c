// An open-addressing index from a key to the table entry that holds it and
// that entry's value: what lets a keyed table find an entry, or prove a key
// absent, in expected constant time however long its chains are.
//
// Slots hold the full key, so a probe compares keys in the slot array and
// never visits an entry that does not match; a lookup that finds its key
// reads the value from the slot and touches nothing else. Linear probing
// over a power-of-two array that doubles past 70% load; removal shifts the
// following slots back, so there are no tombstones and probe sequences
// stay as short as the load allows.
//
// The slot is chosen by the key's Spread(seed), a hash of every field that
// differs from the chain hash: keys that share a chain still spread evenly,
// and as the seed is drawn when the index is made, no input can choose keys
// that collide.
//
// Key needs operator== and std::uint64_t Spread(std::uint64_t seed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

template <typename Key, typename Entry, typename Value>
class KeyIndex {
public:
    struct Slot {
        Entry *entry; // nullptr: the slot is free
        Value *value;
        Key key;
    };

    static constexpr std::size_t kMinimumCapacity = 16;

    KeyIndex() = default;
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    bool Allocated() const { return slots_ != nullptr; }
    std::size_t Capacity() const { return mask_ + 1; }
    std::size_t Count() const { return count_; }
    // Bytes of slot storage, for the benchmarks' accounting.
    std::size_t Bytes() const { return slots_ ? Capacity() * sizeof(Slot) : 0; }

    // The slot holding key, or nullptr.
    Slot *Find(const Key &key) const
    {
        if (!slots_) {
            return nullptr;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.entry == nullptr) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot;
            }
        }
    }

    // Adds key, which must not be present.
    void Add(const Key &key, Entry *entry, Value *value)
    {
        if (!slots_) {
            Allocate(kMinimumCapacity);
        } else if ((count_ + 1) * 10 > Capacity() * 7) {
            Grow();
        }
        Place(Slot{entry, value, key});
        ++count_;
    }

    // Removes the slot Find returned for a key.
    void Erase(Slot *slot)
    {
        std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
        // Every later slot of the same run whose home does not lie in the
        // cyclic range (hole, position] moves back into the hole.
        for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
            Slot &next = slots_[i];
            if (next.entry == nullptr) {
                break;
            }
            const std::size_t home = Home(next.key);
            const bool staysPut = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!staysPut) {
                slots_[hole] = next;
                hole = i;
            }
        }
        slots_[hole].entry = nullptr;
        --count_;
    }

    // Forgets every key but keeps the slot array, for a table that empties
    // and fills again.
    void Empty()
    {
        for (std::size_t i = 0; i <= mask_ && slots_; ++i) {
            slots_[i].entry = nullptr;
        }
        count_ = 0;
    }

    void Release()
    {
        slots_.reset();
        mask_ = kMinimumCapacity - 1;
        count_ = 0;
    }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    static std::size_t Alignment(std::size_t bytes) { return bytes >= kHugePage ? kHugePage : 64; }

    struct AlignedDelete {
        std::size_t bytes = 0;
        void operator()(Slot *slots) const { ::operator delete[](slots, std::align_val_t{Alignment(bytes)}); }
    };

    std::size_t Home(const Key &key) const { return static_cast<std::size_t>(key.Spread(seed_)) & mask_; }

    void Allocate(std::size_t capacity)
    {
        if (seed_ == 0) {
            // Where the module was loaded and when: different in every run.
            seed_ = reinterpret_cast<std::uintptr_t>(this) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    0x9E3779B97F4A7C15u;
        }
        const std::size_t bytes = capacity * sizeof(Slot);
        // A cache line holds whole slots, never half of one. A large index
        // is probed at random, so it asks for huge pages, which save a
        // page-table walk on most probes.
        Slot *slots = static_cast<Slot *>(::operator new[](bytes, std::align_val_t{Alignment(bytes)}));
        if (bytes >= kHugePage) {
            (void)madvise(slots, bytes, MADV_HUGEPAGE);
        }
        for (std::size_t i = 0; i < capacity; ++i) {
            slots[i].entry = nullptr;
        }
        slots_ = std::unique_ptr<Slot[], AlignedDelete>(slots, AlignedDelete{bytes});
        mask_ = capacity - 1;
    }

    void Grow()
    {
        const std::unique_ptr<Slot[], AlignedDelete> old = std::move(slots_);
        const std::size_t oldCapacity = Capacity();
        Allocate(oldCapacity * 2);
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].entry != nullptr) {
                Place(old[i]);
            }
        }
    }

    void Place(const Slot &slot)
    {
        std::size_t i = Home(slot.key);
        while (slots_[i].entry != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i] = slot;
    }

    std::unique_ptr<Slot[], AlignedDelete> slots_;
    std::size_t mask_ = kMinimumCapacity - 1;
    std::size_t count_ = 0;
    std::uint64_t seed_ = 0;
};
