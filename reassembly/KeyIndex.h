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
// Beside the slots sits one tag byte per slot (0 for a free slot, else
// seven bits of the key's hash), and probes walk the tags: a key that is
// absent, as every new datagram's is, is proven so from the tags alone.
// At a million keys the slots are 64 MB (128 MB where a slot keeps a
// 32-byte hint) and every probe of them misses to memory; the tags are
// 2 MB and stay in the last-level cache. Prefetch lets
// a caller start both loads as soon as it knows the key.
//
// The slot is chosen by the key's Spread(seed), a hash of every field that
// differs from the chain hash: keys that share a chain still spread evenly,
// and as the seed is drawn when the index is made, no input can choose keys
// that collide.
//
// A value type may name an IndexHint: a small trivially copyable type the
// slot keeps beside the value pointer, zeroed when the key is added and moved
// with the slot, so that what decides a common lookup is read with the slot.
//
// Key needs operator== and std::uint64_t Spread(std::uint64_t seed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <sys/mman.h>

template <typename Value>
struct IndexHintOf {
    struct type {};
};
template <typename Value>
    requires requires { typename Value::IndexHint; }
struct IndexHintOf<Value> {
    using type = typename Value::IndexHint;
};

template <typename Key, typename Entry, typename Value>
class KeyIndex {
public:
    using Hint = typename IndexHintOf<Value>::type;

    struct Slot {
        // Meaningful only where the slot's tag is not kFree.
        Entry *entry;
        Value *value;
        Key key;
        [[no_unique_address]] Hint hint;
    };
    static_assert(64 % sizeof(Slot) == 0, "a cache line holds whole slots");

    static constexpr std::size_t kMinimumCapacity = 16;

    // Where the module was loaded and when: a different seed in every run.
    KeyIndex()
        : seed_(reinterpret_cast<std::uintptr_t>(this) ^
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                0x9E3779B97F4A7C15u)
    {
    }
    KeyIndex(const KeyIndex &) = delete;
    KeyIndex &operator=(const KeyIndex &) = delete;

    bool Allocated() const { return slots_ != nullptr; }
    std::size_t Capacity() const { return mask_ + 1; }
    std::size_t Count() const { return count_; }
    // Still moving keys over from the arrays before the last growth.
    bool Growing() const { return oldSlots_ != nullptr; }
    // Bytes of slot storage, for the benchmarks' accounting.
    std::size_t Bytes() const
    {
        return (slots_ ? Capacity() * (sizeof(Slot) + 1) : 0) + (oldSlots_ ? (oldMask_ + 1) * (sizeof(Slot) + 1) : 0);
    }

    // What a probe for key starts from; the same for as long as the index
    // lives, so a caller may take it once for a Prefetch and the Find after.
    std::uint64_t Hash(const Key &key) const { return key.Spread(seed_); }

    // The slot holding key, or nullptr.
    Slot *Find(const Key &key) const { return Find(key, Hash(key)); }

    // The same, for the hash Hash gave for key.
    Slot *Find(const Key &key, std::uint64_t hash) const
    {
        if (!slots_) {
            return nullptr;
        }
        if (Slot *found = Probe(slots_.get(), tags_.get(), mask_, key, hash)) {
            return found;
        }
        return oldSlots_ ? Probe(oldSlots_.get(), oldTags_.get(), oldMask_, key, hash) : nullptr;
    }

    // Starts loading what Find(key) reads first, so that the misses overlap
    // whatever the caller does before it looks the key up. Inlined by force:
    // a call to a function whose only effect is a prefetch counts as free
    // of effects, and the compiler drops it.
    [[gnu::always_inline]] void Prefetch(const Key &key) const { Prefetch(Hash(key)); }

    // The same, for the hash Hash gave for the key.
    [[gnu::always_inline]] void Prefetch(std::uint64_t hash) const
    {
        if (!slots_) {
            return;
        }
        const std::size_t home = static_cast<std::size_t>(hash) & mask_;
        __builtin_prefetch(&tags_[home]);
        __builtin_prefetch(&slots_[home]);
        if (oldSlots_) {
            const std::size_t oldHome = static_cast<std::size_t>(hash) & oldMask_;
            __builtin_prefetch(&oldTags_[oldHome]);
            __builtin_prefetch(&oldSlots_[oldHome]);
        }
    }

    // Makes room for one more key, so that the Add after it allocates
    // nothing. An index that cannot get the memory is left as it was.
    void MakeRoomForOne()
    {
        if (!slots_) {
            Allocate(kMinimumCapacity);
        } else if (oldSlots_) {
            MoveSome();
        } else if ((count_ + 1) * 10 > Capacity() * 7) {
            Grow();
        }
    }

    // Adds key, which must not be present.
    void Add(const Key &key, Entry *entry, Value *value) { Add(key, Hash(key), entry, value); }

    // The same, for the hash Hash gave for key.
    void Add(const Key &key, std::uint64_t hash, Entry *entry, Value *value)
    {
        MakeRoomForOne();
        Place(Slot{entry, value, key, Hint{}}, hash);
        ++count_;
    }

    // Removes the slot Find returned for a key.
    void Erase(Slot *slot)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(slot);
        const auto oldStart = reinterpret_cast<std::uintptr_t>(oldSlots_.get());
        if (oldSlots_ && at >= oldStart && at < oldStart + (oldMask_ + 1) * sizeof(Slot)) {
            oldTags_[(at - oldStart) / sizeof(Slot)] = kMoved;
            --count_;
            MoveSome();
            return;
        }
        EraseFromNew(slot);
        --count_;
        if (oldSlots_) {
            MoveSome();
        }
    }

    // Forgets every key but keeps the slot array, for a table that empties
    // and fills again.
    void Empty()
    {
        DropOld();
        if (slots_) {
            std::memset(tags_.get(), kFree, Capacity());
        }
        count_ = 0;
    }

    void Release()
    {
        DropOld();
        slots_.reset();
        tags_.reset();
        mask_ = kMinimumCapacity - 1;
        count_ = 0;
    }

private:
    // Backward-shift removal from the new arrays, which hold no moved mark.
    void EraseFromNew(Slot *slot)
    {
        std::size_t hole = static_cast<std::size_t>(slot - slots_.get());
        // Every later slot of the same run whose home does not lie in the
        // cyclic range (hole, position] moves back into the hole.
        for (std::size_t i = (hole + 1) & mask_;; i = (i + 1) & mask_) {
            if (tags_[i] == kFree) {
                break;
            }
            const std::size_t home = HomeOf(Hash(slots_[i].key));
            const bool staysPut = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!staysPut) {
                slots_[hole] = slots_[i];
                tags_[hole] = tags_[i];
                hole = i;
            }
        }
        tags_[hole] = kFree;
    }

    static constexpr std::size_t kHugePage = std::size_t{2} << 20;

    static std::size_t Alignment(std::size_t bytes) { return bytes >= kHugePage ? kHugePage : 64; }

    template <typename T>
    struct AlignedDelete {
        std::size_t bytes = 0;
        void operator()(T *array) const { ::operator delete[](array, std::align_val_t{Alignment(bytes)}); }
    };
    template <typename T>
    using AlignedArray = std::unique_ptr<T[], AlignedDelete<T>>;

    // A cache line holds whole elements, never half of one. A large array
    // is probed at random, so it asks for huge pages, which save a
    // page-table walk on most probes. The storage is left unwritten.
    template <typename T>
    static AlignedArray<T> AllocateArray(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        T *array = static_cast<T *>(::operator new[](bytes, std::align_val_t{Alignment(bytes)}));
        if (bytes >= kHugePage) {
            (void)madvise(array, bytes, MADV_HUGEPAGE);
        }
        return AlignedArray<T>(array, AlignedDelete<T>{bytes});
    }

    static constexpr std::uint8_t kFree = 0;
    // An old slot whose key was moved to the new arrays, or removed while
    // the index grew: taken for the probes, equal to no key's tag.
    static constexpr std::uint8_t kMoved = 1;
    // Smaller indexes double at once; they take microseconds.
    static constexpr std::size_t kStepwiseFrom = 4096;
    // Old slots looked at per insertion or removal while the index grows:
    // at least 10 / 7 of them, so that the last is moved before the new
    // arrays reach their own 70%.
    static constexpr std::size_t kMovedPerStep = 4;

    static Slot *Probe(Slot *slots, const std::uint8_t *tags, std::size_t mask, const Key &key, std::uint64_t hash)
    {
        const std::uint8_t tag = TagOf(hash);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const std::uint8_t seen = tags[i];
            if (seen == kFree) {
                return nullptr;
            }
            if (seen == tag && slots[i].key == key) {
                return &slots[i];
            }
        }
    }

    std::size_t HomeOf(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }
    // The top bits, which no capacity reaches for the home slot; never kFree.
    static std::uint8_t TagOf(std::uint64_t hash) { return static_cast<std::uint8_t>((hash >> 57) | 0x80u); }

    struct Arrays {
        AlignedArray<Slot> slots;
        AlignedArray<std::uint8_t> tags;
    };

    // Both arrays of an empty index of capacity slots, or neither.
    static Arrays MakeArrays(std::size_t capacity, bool touchSlots)
    {
        Arrays made{AllocateArray<Slot>(capacity), AllocateArray<std::uint8_t>(capacity)};
        // Only the tags say which slots are taken, so they start zeroed.
        // The slots of an index that doubles at once are written here too,
        // though only their tags are read before they are taken: that takes
        // the page faults of a fresh array while the index grows, not one by
        // one in the inserts after. One that grows in steps takes them as
        // its keys move in, a few at a time.
        if (touchSlots) {
            for (std::size_t i = 0; i < capacity; ++i) {
                made.slots[i].entry = nullptr;
            }
        }
        std::memset(made.tags.get(), kFree, capacity);
        return made;
    }

    void Allocate(std::size_t capacity)
    {
        Arrays made = MakeArrays(capacity, true);
        slots_ = std::move(made.slots);
        tags_ = std::move(made.tags);
        mask_ = capacity - 1;
    }

    // The larger arrays are made before the old ones are touched.
    void Grow()
    {
        const std::size_t oldCapacity = Capacity();
        const bool stepwise = oldCapacity >= kStepwiseFrom;
        Arrays old = MakeArrays(oldCapacity * 2, !stepwise);
        std::swap(old.slots, slots_);
        std::swap(old.tags, tags_);
        mask_ = oldCapacity * 2 - 1;
        if (stepwise) {
            oldSlots_ = std::move(old.slots);
            oldTags_ = std::move(old.tags);
            oldMask_ = oldCapacity - 1;
            moved_ = 0;
            MoveSome();
            return;
        }
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (old.tags[i] != kFree) {
                Place(old.slots[i], Hash(old.slots[i].key));
            }
        }
    }

    // The keys of the next few old slots go to the new arrays; the old
    // arrays go once the last is looked at.
    void MoveSome()
    {
        const std::size_t oldCapacity = oldMask_ + 1;
        const std::size_t end = moved_ + kMovedPerStep < oldCapacity ? moved_ + kMovedPerStep : oldCapacity;
        for (; moved_ < end; ++moved_) {
            if (oldTags_[moved_] != kFree && oldTags_[moved_] != kMoved) {
                Place(oldSlots_[moved_], Hash(oldSlots_[moved_].key));
                oldTags_[moved_] = kMoved;
            }
        }
        if (moved_ == oldCapacity) {
            DropOld();
        }
    }

    void DropOld()
    {
        oldSlots_.reset();
        oldTags_.reset();
        oldMask_ = 0;
        moved_ = 0;
    }

    void Place(const Slot &slot, std::uint64_t hash)
    {
        std::size_t i = HomeOf(hash);
        while (tags_[i] != kFree) {
            i = (i + 1) & mask_;
        }
        slots_[i] = slot;
        tags_[i] = TagOf(hash);
    }

    AlignedArray<Slot> slots_;
    AlignedArray<std::uint8_t> tags_;
    std::size_t mask_ = kMinimumCapacity - 1;
    std::size_t count_ = 0;
    std::uint64_t seed_;
    // While the index grows: the arrays it grows from, and how many of
    // their slots have been looked at.
    AlignedArray<Slot> oldSlots_;
    AlignedArray<std::uint8_t> oldTags_;
    std::size_t oldMask_ = 0;
    std::size_t moved_ = 0;
};
