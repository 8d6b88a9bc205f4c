// The storage a keyed table's values are made from: blocks in a few dozen
// size classes, carved from 64 KiB chunks as they are first asked for (a
// chunk's untouched tail costs no resident memory) and recycled through one
// free list per class, so that a table in steady use takes nothing from the heap
// per datagram or per flow. Freed blocks stay with their class until the
// pool is released; the table's reset does that, and so does the first
// value made in an empty table once the pool holds more than a bounded
// spare.
//
// Chunks come from the heap while the pool is small. Past kSlabFromBytes
// they are carved one after another from 2 MiB slabs mapped for huge
// pages and unmapped whole at Release: a pool of a million values then
// faults in, and goes back to the system, a huge page at a time rather
// than 4 KiB at a time, which is most of what releasing it costs.
//
// Allocation and release are a pop and a push: every fragment of every
// datagram passes through here several times, and a general pool resource
// spends longer finding the chunk a block came from (tsp_bench_flood times
// each fragment's way through the pool).
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

class ValuePool final : public std::pmr::memory_resource {
public:
    // Spare storage an idle table may keep for the next datagrams.
    static constexpr std::size_t kIdleSpareBytes = std::size_t{1} << 20;
    // Larger blocks come from the heap one by one.
    static constexpr std::size_t kLargestPooled = std::size_t{1} << 16;
    // Held bytes from which new chunks come from slabs.
    static constexpr std::size_t kSlabFromBytes = std::size_t{8} << 20;
    static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;

    ValuePool() = default;
    ~ValuePool() override { Release(); }
    ValuePool(const ValuePool &) = delete;
    ValuePool &operator=(const ValuePool &) = delete;

    std::pmr::memory_resource *Resource() { return this; }
    // Bytes taken from the heap and not yet given back.
    std::size_t HeldBytes() const { return held_; }
    // Gives everything back. Whatever was made from the pool must be gone.
    void Release();

    // Size classes: 8-byte steps to 128, 16-byte steps to 256, then eight
    // steps per doubling up to kLargestPooled, so that a block is at most
    // an eighth larger than asked (a full flow history is 1304 bytes).
    static constexpr std::size_t kClasses = 88;
    static std::size_t ClassOf(std::size_t bytes);
    static std::size_t ClassBytes(std::size_t index);

private:
    struct FreeBlock {
        FreeBlock *next;
    };
    struct Chunk {
        Chunk *next;
        std::size_t bytes;
    };
    struct Slab {
        Slab *next;
    };
    // Header of a block too large to pool, kept in a list so that Release
    // finds it.
    struct Large {
        Large *previous;
        Large *next;
        void *base;
        std::size_t bytes;
        std::size_t alignment;
    };

    void *do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }

    // A never-used block of the class, from its newest chunk or a new one.
    void *Carve(std::size_t index);
    void Refill(std::size_t index);
    // bytes from the newest slab, or from a new one; nullptr when no slab
    // can be mapped.
    std::byte *CarveFromSlab(std::size_t bytes);
    void *AllocateLarge(std::size_t bytes, std::size_t alignment);
    void DeallocateLarge(void *p);

    // The part of each class's newest chunk not yet handed out.
    struct Uncarved {
        std::byte *next = nullptr;
        std::byte *end = nullptr;
    };

    std::array<FreeBlock *, kClasses> free_{};
    std::array<Uncarved, kClasses> uncarved_{};
    Chunk *chunks_ = nullptr;
    Slab *slabs_ = nullptr;
    std::byte *slabNext_ = nullptr;
    std::byte *slabEnd_ = nullptr;
    Large *large_ = nullptr;
    std::size_t held_ = 0;
};
