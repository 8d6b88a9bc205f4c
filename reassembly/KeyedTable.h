// A chained hash map from a key to a plain pointer to a value, the storage
// behind both reassembly tables.
//
// The shape is fixed on purpose: 17 buckets that never grow, so a decode
// never pays for rehashing; entries carved from blocks of 10 and recycled
// through a free list, so a table that keeps some entries reuses the storage
// of removed ones instead of allocating. While the table is empty it holds
// no storage at all: the bucket array is created by the first insertion and
// released, with every block, when the count falls back to zero.
//
// The table never owns its values. Whoever removes an entry destroys the
// value it pointed to; removing or clearing never touches a value.
//
// In front of the chains sits a direct-mapped cache of recently found
// entries. With thousands of flows the 17 chains grow hundreds of entries
// long, and walking one is a cache miss per entry; a hit in the cache
// answers with one key comparison. It only ever points at live entries of
// the current storage, so chains, their order and what a lookup finds are
// exactly those of the plain chained table.
//
// Key needs operator== and a Hash() member returning std::uint32_t.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

template <typename Key, typename Value>
class KeyedTable {
    struct Entry;

public:
    static constexpr std::uint32_t kBucketCount = 17;
    static constexpr std::size_t kEntriesPerBlock = 10;
    static constexpr std::uint32_t kCacheBits = 14;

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
    Value *Find(const Key &key) const
    {
        const Entry *entry = FindEntry(key);
        return entry != nullptr ? entry->value : nullptr;
    }

    // Stores value under key. An existing entry just has its pointer
    // overwritten (the old value is the caller's to destroy); a new entry
    // goes to the head of its bucket's chain.
    void Insert(const Key &key, Value *value)
    {
        if (Entry *existing = FindEntry(key)) {
            existing->value = value;
            return;
        }
        if (!buckets_) {
            buckets_ = std::make_unique<Bucket[]>(kBucketCount);
        }
        const std::uint32_t bucket = BucketOf(key);
        Entry *entry = TakeFreeEntry();
        entry->key = key;
        entry->value = value;
        entry->bucket = bucket;
        entry->next = buckets_[bucket];
        buckets_[bucket] = entry;
        ++count_;
        Remember(key, entry);
    }

    // Unlinks the entry of key; true when there was one. Its value is not
    // destroyed. The last removal releases all storage.
    bool Remove(const Key &key)
    {
        if (!buckets_) {
            return false;
        }
        for (Entry **link = &buckets_[BucketOf(key)]; *link != nullptr; link = &(*link)->next) {
            Entry *entry = *link;
            if (entry->key == key) {
                *link = entry->next;
                Forget(key, entry);
                entry->value = nullptr;
                entry->next = freeList_;
                freeList_ = entry;
                if (--count_ == 0) {
                    Clear();
                }
                return true;
            }
        }
        return false;
    }

    // Releases the buckets and every block; the values are left alone.
    void Clear()
    {
        // Every cached pointer refers to the storage released here.
        if (++generation_ == 0) {
            ResetCache();
        }
        buckets_.reset();
        blocks_.clear();
        freeList_ = nullptr;
        count_ = 0;
    }

    std::size_t Count() const { return count_; }
    bool HasBuckets() const { return buckets_ != nullptr; }
    std::size_t BlockCount() const { return blocks_.size(); }

    // Iteration in ascending bucket order, each chain from its head:
    //   for (auto pos = table.First(); pos;) { table.Next(pos, key, value); ... }
    // Next moves pos on before handing out the entry, so the caller may
    // remove the entry it was just handed (and no other) before going on.
    Position First() const { return Position(FirstEntryFrom(0)); }

    void Next(Position &pos, Key &key, Value *&value) const
    {
        Entry *entry = pos.entry_;
        pos.entry_ = entry->next != nullptr ? entry->next : FirstEntryFrom(entry->bucket + 1);
        key = entry->key;
        value = entry->value;
    }

private:
    struct Entry {
        Entry *next = nullptr;
        std::uint32_t bucket = 0;
        Key key{};
        Value *value = nullptr;
    };
    using Bucket = Entry *;
    using Block = std::array<Entry, kEntriesPerBlock>;

    struct CacheSlot {
        Entry *entry = nullptr;
        std::uint32_t generation = 0; // valid only while equal to generation_
    };

    static std::uint32_t CacheSlotOf(const Key &key)
    {
        // Fibonacci hashing spreads keys whose hashes differ in few bits.
        return (key.Hash() * 0x9E3779B1u) >> (32 - kCacheBits);
    }

    Entry *FindEntry(const Key &key) const
    {
        if (!buckets_) {
            return nullptr;
        }
        if (cache_) {
            const CacheSlot &slot = cache_[CacheSlotOf(key)];
            if (slot.generation == generation_ && slot.entry->key == key) {
                return slot.entry;
            }
        }
        for (Entry *entry = buckets_[BucketOf(key)]; entry != nullptr; entry = entry->next) {
            if (entry->key == key) {
                Remember(key, entry);
                return entry;
            }
        }
        return nullptr;
    }

    void Remember(const Key &key, Entry *entry) const
    {
        if (!cache_) {
            // Created once and kept for the table's life, so that a table
            // that empties and refills often does not pay for it each time.
            cache_ = std::make_unique<CacheSlot[]>(std::size_t{1} << kCacheBits);
        }
        cache_[CacheSlotOf(key)] = CacheSlot{entry, generation_};
    }

    void Forget(const Key &key, const Entry *entry)
    {
        if (cache_) {
            CacheSlot &slot = cache_[CacheSlotOf(key)];
            if (slot.entry == entry) {
                slot = CacheSlot{};
            }
        }
    }

    void ResetCache()
    {
        generation_ = 1;
        if (cache_) {
            for (std::size_t i = 0; i < (std::size_t{1} << kCacheBits); ++i) {
                cache_[i] = CacheSlot{};
            }
        }
    }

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

    Entry *TakeFreeEntry()
    {
        if (freeList_ == nullptr) {
            Block &block = *blocks_.emplace_back(std::make_unique<Block>());
            // Chained so that the block's entries are handed out in order.
            for (std::size_t i = kEntriesPerBlock; i-- > 0;) {
                block[i].next = freeList_;
                freeList_ = &block[i];
            }
        }
        Entry *entry = freeList_;
        freeList_ = entry->next;
        return entry;
    }

    std::unique_ptr<Bucket[]> buckets_;
    std::vector<std::unique_ptr<Block>> blocks_;
    Entry *freeList_ = nullptr;
    std::size_t count_ = 0;
    mutable std::unique_ptr<CacheSlot[]> cache_;
    std::uint32_t generation_ = 1;
};
