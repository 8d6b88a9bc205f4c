#include "ValuePool.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>

#include <sys/mman.h>

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;
// Every block is aligned to 8 at least; requests for more go to the heap.
constexpr std::size_t kPoolAlignment = 8;

} // namespace

std::size_t ValuePool::ClassOf(std::size_t bytes)
{
    if (bytes <= 128) {
        return bytes == 0 ? 0 : (bytes + 7) / 8 - 1;
    }
    if (bytes <= 256) {
        return 16 + (bytes - 129) / 16;
    }
    const std::size_t last = bytes - 1;
    const std::size_t exponent = static_cast<std::size_t>(std::bit_width(last)) - 1;
    const std::size_t step = exponent - 3;
    return 24 + (exponent - 8) * 8 + ((last >> step) - 8);
}

std::size_t ValuePool::ClassBytes(std::size_t index)
{
    if (index < 16) {
        return (index + 1) * 8;
    }
    if (index < 24) {
        return 128 + (index - 15) * 16;
    }
    const std::size_t exponent = 8 + (index - 24) / 8;
    const std::size_t eighth = (index - 24) % 8;
    return (9 + eighth) << (exponent - 3);
}

void *ValuePool::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes > kLargestPooled || alignment > kPoolAlignment) {
        return AllocateLarge(bytes, alignment);
    }
    const std::size_t index = ClassOf(bytes);
    FreeBlock *block = free_[index];
    if (block == nullptr) [[unlikely]] {
        return Carve(index);
    }
    free_[index] = block->next;
    return block;
}

void ValuePool::do_deallocate(void *p, std::size_t bytes, std::size_t alignment)
{
    if (bytes > kLargestPooled || alignment > kPoolAlignment) {
        DeallocateLarge(p);
        return;
    }
    auto *block = static_cast<FreeBlock *>(p);
    const std::size_t index = ClassOf(bytes);
    block->next = free_[index];
    free_[index] = block;
}

void *ValuePool::Carve(std::size_t index)
{
    Uncarved &uncarved = uncarved_[index];
    if (uncarved.next == uncarved.end) {
        Refill(index);
    }
    void *block = uncarved.next;
    uncarved.next += ClassBytes(index);
    return block;
}

void ValuePool::Refill(std::size_t index)
{
    const std::size_t blockBytes = ClassBytes(index);
    // Large classes get a few blocks per chunk, small ones a full chunk.
    const std::size_t blocks = std::max<std::size_t>(4, (kChunkBytes - sizeof(Chunk)) / blockBytes);
    const std::size_t bytes = sizeof(Chunk) + blocks * blockBytes;
    std::byte *first = held_ >= kSlabFromBytes ? CarveFromSlab(blocks * blockBytes) : nullptr;
    if (first == nullptr) {
        auto *chunk = static_cast<Chunk *>(::operator new(bytes));
        chunk->next = chunks_;
        chunk->bytes = bytes;
        chunks_ = chunk;
        held_ += bytes;
        first = reinterpret_cast<std::byte *>(chunk + 1);
    }
    uncarved_[index] = Uncarved{first, first + blocks * blockBytes};
}

std::byte *ValuePool::CarveFromSlab(std::size_t bytes)
{
    if (static_cast<std::size_t>(slabEnd_ - slabNext_) < bytes) {
        // Mapped twice as large and trimmed, so that the slab starts on a
        // huge-page boundary. The tail of the slab before is left unused.
        void *mapped = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        auto *base = static_cast<std::byte *>(mapped);
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(base);
        const std::size_t lead = (kSlabBytes - address % kSlabBytes) % kSlabBytes;
        if (lead != 0) {
            munmap(base, lead);
        }
        munmap(base + lead + kSlabBytes, kSlabBytes - lead);
        std::byte *start = base + lead;
        (void)madvise(start, kSlabBytes, MADV_HUGEPAGE);
        auto *slab = reinterpret_cast<Slab *>(start);
        slab->next = slabs_;
        slabs_ = slab;
        held_ += kSlabBytes;
        slabNext_ = start + sizeof(Slab);
        slabEnd_ = start + kSlabBytes;
    }
    std::byte *carved = slabNext_;
    slabNext_ += bytes;
    return carved;
}

// The header sits right before the block, in a lead as long as the
// block's alignment asks.
void *ValuePool::AllocateLarge(std::size_t bytes, std::size_t alignment)
{
    const std::size_t align = std::max(alignment, alignof(std::max_align_t));
    const std::size_t lead = (sizeof(Large) + align - 1) / align * align;
    auto *base = static_cast<std::byte *>(::operator new(lead + bytes, std::align_val_t{align}));
    auto *large = reinterpret_cast<Large *>(base + lead - sizeof(Large));
    large->previous = nullptr;
    large->next = large_;
    large->base = base;
    large->bytes = lead + bytes;
    large->alignment = align;
    if (large_ != nullptr) {
        large_->previous = large;
    }
    large_ = large;
    held_ += large->bytes;
    return base + lead;
}

void ValuePool::DeallocateLarge(void *p)
{
    Large *large = reinterpret_cast<Large *>(static_cast<std::byte *>(p) - sizeof(Large));
    if (large->previous != nullptr) {
        large->previous->next = large->next;
    } else {
        large_ = large->next;
    }
    if (large->next != nullptr) {
        large->next->previous = large->previous;
    }
    held_ -= large->bytes;
    ::operator delete(large->base, std::align_val_t{large->alignment});
}

void ValuePool::Release()
{
    while (chunks_ != nullptr) {
        Chunk *next = chunks_->next;
        ::operator delete(chunks_);
        chunks_ = next;
    }
    while (slabs_ != nullptr) {
        Slab *next = slabs_->next;
        munmap(slabs_, kSlabBytes);
        slabs_ = next;
    }
    slabNext_ = nullptr;
    slabEnd_ = nullptr;
    while (large_ != nullptr) {
        Large *next = large_->next;
        ::operator delete(large_->base, std::align_val_t{large_->alignment});
        large_ = next;
    }
    free_.fill(nullptr);
    uncarved_.fill(Uncarved{});
    held_ = 0;
}
