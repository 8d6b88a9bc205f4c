// The pool the tables' values come from: size classes, reuse, large blocks
// and the release that gives everything back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "ValuePool.h"

namespace {

TEST(ValuePool, EverySizeHasAClassThatHoldsItAndWastesLittle)
{
    std::size_t previous = 0;
    for (std::size_t bytes = 1; bytes <= ValuePool::kLargestPooled; ++bytes) {
        const std::size_t index = ValuePool::ClassOf(bytes);
        ASSERT_LT(index, ValuePool::kClasses) << bytes;
        const std::size_t held = ValuePool::ClassBytes(index);
        ASSERT_GE(held, bytes) << bytes;
        // At most an eighth more than asked beyond the smallest classes.
        ASSERT_LE(held, bytes <= 256 ? bytes + 15 : bytes + bytes / 8) << bytes;
        ASSERT_GE(index, previous) << bytes;
        ASSERT_EQ(held % 8, 0u) << bytes;
        previous = index;
    }
    for (std::size_t index = 0; index < ValuePool::kClasses; ++index) {
        EXPECT_EQ(ValuePool::ClassOf(ValuePool::ClassBytes(index)), index) << index;
    }
    EXPECT_EQ(ValuePool::ClassBytes(ValuePool::kClasses - 1), ValuePool::kLargestPooled);
}

TEST(ValuePool, BlocksAreDistinctWritableAndReusedAfterRelease)
{
    ValuePool pool;
    std::pmr::memory_resource *resource = pool.Resource();
    std::vector<std::pair<void *, std::size_t>> blocks;
    std::set<void *> seen;
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t bytes = 1 + (i * 7919) % 3000;
        void *p = resource->allocate(bytes, 8);
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
        ASSERT_TRUE(seen.insert(p).second);
        std::memset(p, static_cast<int>(i), bytes);
        blocks.emplace_back(p, bytes);
    }
    const std::size_t held = pool.HeldBytes();
    EXPECT_GT(held, 0u);
    for (const auto &[p, bytes] : blocks) {
        resource->deallocate(p, bytes, 8);
    }
    // The same requests again take the freed blocks, not new chunks.
    for (const auto &[p, bytes] : blocks) {
        void *again = resource->allocate(bytes, 8);
        EXPECT_TRUE(seen.count(again) == 1);
    }
    EXPECT_EQ(pool.HeldBytes(), held);

    // Large and over-aligned blocks come from the heap and go back with it.
    void *large = resource->allocate(ValuePool::kLargestPooled + 1, 8);
    void *aligned = resource->allocate(64, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
    std::memset(large, 1, ValuePool::kLargestPooled + 1);
    EXPECT_GT(pool.HeldBytes(), held + ValuePool::kLargestPooled);
    resource->deallocate(aligned, 64, 64);
    void *second = resource->allocate(100000, 8);
    pool.Release();
    EXPECT_EQ(pool.HeldBytes(), 0u);
    (void)second;
    (void)large;
}

// A large pool takes its chunks from slabs: the blocks carved from them
// are as distinct and writable as the heap's, and Release unmaps them.
TEST(ValuePool, BlocksOfALargePoolComeFromSlabsThatReleaseUnmaps)
{
    ValuePool pool;
    std::pmr::memory_resource *resource = pool.Resource();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "a fresh pool" : "the same pool after Release");
        std::vector<std::pair<std::uint8_t *, std::size_t>> blocks;
        for (std::size_t i = 0; pool.HeldBytes() < ValuePool::kSlabFromBytes + 3 * ValuePool::kSlabBytes; ++i) {
            // Every class, the largest among them.
            const std::size_t bytes = 1 + (i * 7919) % ValuePool::kLargestPooled;
            auto *p = static_cast<std::uint8_t *>(resource->allocate(bytes, 8));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
            std::memset(p, static_cast<int>(i % 251), bytes);
            blocks.emplace_back(p, bytes);
        }
        // No block overlaps another: each still holds its own byte.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto [p, bytes] = blocks[i];
            ASSERT_EQ(p[0], i % 251) << i;
            ASSERT_EQ(p[bytes - 1], i % 251) << i;
        }
        pool.Release();
        EXPECT_EQ(pool.HeldBytes(), 0u);
    }
}

} // namespace
