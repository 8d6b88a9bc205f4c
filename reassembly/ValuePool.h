// The storage a keyed table's values are made from: blocks of a few dozen
// sizes, carved from large chunks and recycled, so that a table in steady
// use takes nothing from the heap per datagram or per flow.
#pragma once

#include <cstddef>
#include <memory_resource>

class ValuePool {
public:
    // Spare storage an idle table may keep for the next datagrams.
    static constexpr std::size_t kIdleSpareBytes = std::size_t{1} << 20;

    ValuePool() = default;
    ValuePool(const ValuePool &) = delete;
    ValuePool &operator=(const ValuePool &) = delete;

    std::pmr::memory_resource *Resource() { return &pool_; }
    // Bytes taken from the heap and not yet given back.
    std::size_t HeldBytes() const { return heap_.held; }
    // Gives every chunk back. Whatever was made from the pool must be gone.
    void Release() { pool_.release(); }

private:
    class CountingHeap final : public std::pmr::memory_resource {
    public:
        std::size_t held = 0;

    private:
        void *do_allocate(std::size_t bytes, std::size_t alignment) override
        {
            void *p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
            held += bytes;
            return p;
        }
        void do_deallocate(void *p, std::size_t bytes, std::size_t alignment) override
        {
            held -= bytes;
            std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        }
        bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
    };

    static std::pmr::pool_options Options()
    {
        std::pmr::pool_options options;
        // Whole 65535-byte payloads are pooled too.
        options.largest_required_pool_block = std::size_t{1} << 16;
        // Chunks stop doubling at this many blocks, so that a large table
        // does not carry a half-used chunk of half its size.
        options.max_blocks_per_chunk = 4096;
        return options;
    }

    CountingHeap heap_;
    std::pmr::unsynchronized_pool_resource pool_{Options(), &heap_};
};
