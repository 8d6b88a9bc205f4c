// A chained hash map from a key to a plain pointer to a value, the storage
// behind both reassembly tables.
//
// The shape is fixed on purpose: 17 buckets that never grow, so a decode
// never pays for rehashing; entries carved from blocks of 10 and recycled
// through a free list, so a table that keeps some entries reuses the storage
// of removed ones instead of allocating. While the table is empty it holds
// no storage of its own: the bucket array is created by the first insertion
// and given up, with every block, when the count falls back to zero.
//
// The table never owns its values. Whoever removes an entry destroys the
// value it pointed to; removing or clearing never touches a value. It does
// own the pool its values are made from (TableValues.h), which Clear
// releases whole: that ends the values made from it, and the table reset
// relies on it rather than destroying them one by one.
//
// Beside the chains sits an index (KeyIndex.h) that finds the entry of a
// key, or proves it absent, without walking a chain: with a million flows
// the chains run tens of thousands of entries long. Chains are doubly
// linked so that a removal unlinks its entry in constant time too. The
// index is invisible from outside: chains, their order and what a lookup
// finds are exactly those of the plain chained table.
//
// A table that empties keeps its bucket array, one block and a small index,
// in place when it had no more, so that one that keeps going from empty to
// one entry and back (every two-fragment datagram does) allocates and moves
// nothing. Clear, which the table reset calls, releases them.
//
// Key needs operator==, a Hash() member returning std::uint32_t (the
// chain hash) and Spread(seed) for the index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KeyIndex.h"
#include "ValuePool.h"

template <typename Key, typename Value>
class KeyedTable {
    struct Entry;

public:
    static constexpr std::uint32_t kBucketCount = 17;
    static constexpr std::size_t kEntriesPerBlock = 10;
    // A larger index is released when the table empties.
    static constexpr std::size_t kSpareIndexCapacity = 1024;

    // Where an iteration stands: the entry it hands out next, or none.
    class Position {
    public:
        Position() = default;
        explicit operator bool() const { return entry_ != nullptr; }

    private:
        friend class KeyedTable;
        explicit Position(Entry *entry) : entry_(entry) {}
        Entry *entry_ = nullptr;
    };

    KeyedTable() = default;
    ~KeyedTable() = default;
    KeyedTable(const KeyedTable &) = delete;
    KeyedTable &operator=(const KeyedTable &) = delete;

    static std::uint32_t BucketOf(const Key &key) { return key.Hash() % kBucketCount; }

    // The value stored under key, or nullptr when no entry has an equal key.
    Value *Find(const Key &key) const { return Find(key, LookupHash(key)); }

    // Starts loading what a Find, Insert or Remove of key reads first.
    [[gnu::always_inline]] void Prefetch(const Key &key) const { index_.Prefetch(key); }

    // A lookup in two steps that hashes the key once, for a caller with
    // other work to do while the index's lines come in: LookupHash and
    // Prefetch as soon as the key is known, Find with the same hash once
    // the value is needed.
    std::uint64_t LookupHash(const Key &key) const { return index_.Hash(key); }
    [[gnu::always_inline]] void Prefetch(std::uint64_t hash) const { index_.Prefetch(hash); }
    Value *Find(const Key &key, std::uint64_t hash) const
    {
        const typename Index::Slot *slot = index_.Find(key, hash);
        return slot != nullptr ? slot->value : nullptr;
    }

    // The same, with the hint the index keeps beside the value (KeyIndex.h);
    // both nullptr when key has no entry.
    using Hint = typename KeyIndex<Key, Entry, Value>::Hint;
    struct Found {
        Value *value;
        Hint *hint;
    };
    Found FindWithHint(const Key &key, std::uint64_t hash)
    {
        typename Index::Slot *slot = index_.Find(key, hash);
        return slot != nullptr ? Found{slot->value, &slot->hint} : Found{nullptr, nullptr};
    }

    // Stores value under key. An existing entry just has its pointer
    // overwritten (the old value is the caller's to destroy); a new entry
    // goes to the head of its bucket's chain.
    void Insert(const Key &key, Value *value) { Insert(key, LookupHash(key), value); }

    // The same, for the hash LookupHash gave for key.
    void Insert(const Key &key, std::uint64_t hash, Value *value)
    {
        if (typename Index::Slot *existing = index_.Find(key, hash)) {
            existing->value = value;
            return;
        }
        MakeRoomForOne();
        const std::uint32_t bucket = BucketOf(key);
        Entry *entry = freeList_;
        freeList_ = entry->next;
        entry->key = key;
        entry->previous = nullptr;
        entry->next = buckets_[bucket];
        if (entry->next != nullptr) {
            entry->next->previous = entry;
        }
        buckets_[bucket] = entry;
        index_.Add(key, hash, entry, value);
        ++count_;
    }

    // Unlinks the entry of key; true when there was one. Its value is not
    // destroyed. The last removal leaves the table a spare of each piece.
    bool Remove(const Key &key) { return Remove(key, LookupHash(key)); }

    // The same, for the hash LookupHash gave for key.
    bool Remove(const Key &key, std::uint64_t hash)
    {
        typename Index::Slot *slot = index_.Find(key, hash);
        if (slot == nullptr) {
            return false;
        }
        Entry *entry = slot->entry;
        index_.Erase(slot);
        if (entry->previous != nullptr) {
            entry->previous->next = entry->next;
        } else {
            buckets_[BucketOf(key)] = entry->next;
        }
        if (entry->next != nullptr) {
            entry->next->previous = entry->previous;
        }
        entry->next = freeList_;
        freeList_ = entry;
        if (--count_ == 0 && !HoldsOnlyASparesWorth()) {
            KeepSpares();
        }
        return true;
    }

    // Releases the buckets, every block, the index and the pool, spares
    // included; values not made from the pool are left alone.
    void Clear()
    {
        buckets_.reset();
        spareBuckets_.reset();
        std::vector<std::unique_ptr<Block>>().swap(blocks_);
        spareBlock_.reset();
        freeList_ = nullptr;
        index_.Release();
        valuePool_.Release();
        count_ = 0;
    }

    ValuePool &Pool() { return valuePool_; }

    std::size_t Count() const { return count_; }
    bool HasBuckets() const { return buckets_ != nullptr; }
    std::size_t BlockCount() const { return blocks_.size(); }
    // Heap bytes the table holds itself (spares included), values aside.
    std::size_t StorageBytes() const
    {
        const std::size_t bucketBytes = kBucketCount * sizeof(Bucket);
        return (buckets_ ? bucketBytes : 0) + (spareBuckets_ ? bucketBytes : 0) +
               (blocks_.size() + (spareBlock_ ? 1 : 0)) * sizeof(Block) +
               blocks_.capacity() * sizeof(std::unique_ptr<Block>) + index_.Bytes();
    }

    // Iteration in ascending bucket order, each chain from its head:
    //   for (auto pos = table.First(); pos;) { table.Next(pos, key, value); ... }
    // Next moves pos on before handing out the entry, so the caller may
    // remove the entry it was just handed (and no other) before going on.
    Position First() const { return Position(FirstEntryFrom(0)); }

    void Next(Position &pos, Key &key, Value *&value) const
    {
        Entry *entry = pos.entry_;
        pos.entry_ = entry->next != nullptr ? entry->next : FirstEntryFrom(BucketOf(entry->key) + 1);
        key = entry->key;
        value = index_.Find(key)->value;
    }

private:
    // No initialisers: every field is written when the entry is taken.
    // The value pointer lives in the index only, where lookups read it;
    // an entry is as small as a chain link can be.
    struct Entry {
        Entry *next;
        Entry *previous;
        Key key;
    };
    using Bucket = Entry *;
    using Block = std::array<Entry, kEntriesPerBlock>;
    using Index = KeyIndex<Key, Entry, Value>;

    Entry *FirstEntryFrom(std::uint32_t bucket) const
    {
        if (!buckets_) {
            return nullptr;
        }
        for (; bucket < kBucketCount; ++bucket) {
            if (buckets_[bucket] != nullptr) {
                return buckets_[bucket];
            }
        }
        return nullptr;
    }

    void TakeBuckets()
    {
        // A spare array comes from a table that emptied: every chain in it
        // is already empty.
        buckets_ = spareBuckets_ ? std::move(spareBuckets_) : std::make_unique<Bucket[]>(kBucketCount);
    }

    // Everything an insertion allocates, taken before it changes anything:
    // a table that cannot get the memory is left as it was, with a free
    // entry, the buckets and room in the index for the next try at most.
    void MakeRoomForOne()
    {
        try {
            if (!buckets_) {
                TakeBuckets();
            }
            if (freeList_ == nullptr) {
                AddBlock();
            }
            index_.MakeRoomForOne();
        } catch (...) {
            // An empty table holds only its spares.
            if (count_ == 0) {
                KeepSpares();
            }
            throw;
        }
    }

    void AddBlock()
    {
        // Room for the block's pointer first, growing as emplace_back
        // would, so that a block once made is not lost.
        if (blocks_.size() == blocks_.capacity()) {
            blocks_.reserve(blocks_.empty() ? 1 : 2 * blocks_.size());
        }
        Block &block =
            *blocks_.emplace_back(spareBlock_ ? std::move(spareBlock_) : std::make_unique_for_overwrite<Block>());
        // Chained so that the block's entries are handed out in order.
        for (std::size_t i = kEntriesPerBlock; i-- > 0;) {
            block[i].next = freeList_;
            freeList_ = &block[i];
        }
    }

    // An empty table of one block and a small index holds what its
    // spares would: it keeps them in place, so that a table emptied and
    // filled again at every datagram does not hand them back and forth.
    bool HoldsOnlyASparesWorth() const
    {
        return blocks_.size() == 1 && index_.Capacity() <= kSpareIndexCapacity && index_.Count() == 0 &&
               !index_.Growing();
    }

    // The table is empty: it holds no storage of its own any more, but
    // keeps one of each piece, bounded in size, for the next insertion.
    void KeepSpares()
    {
        spareBuckets_ = std::move(buckets_);
        if (!blocks_.empty()) {
            spareBlock_ = std::move(blocks_.front());
        }
        blocks_.clear();
        if (blocks_.capacity() > 16) {
            blocks_.shrink_to_fit();
        }
        freeList_ = nullptr;
        if (index_.Capacity() <= kSpareIndexCapacity) {
            index_.Empty();
        } else {
            index_.Release();
        }
    }

    std::unique_ptr<Bucket[]> buckets_;
    std::vector<std::unique_ptr<Block>> blocks_;
    Entry *freeList_ = nullptr;
    std::size_t count_ = 0;
    Index index_;
    std::unique_ptr<Bucket[]> spareBuckets_;
    std::unique_ptr<Block> spareBlock_;
    ValuePool valuePool_;
};
