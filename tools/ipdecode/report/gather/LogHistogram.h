// A histogram of sizes and counts in fixed memory: the values 0 to 15 one
// bucket each, then four buckets to every doubling (16-19, 20-23, ...,
// 1280-1535, 1536-2047, ...), which keeps about four per cent resolution
// from a handful to billions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsp::ipdecode {

class LogHistogram {
public:
    void Add(std::uint64_t value) { ++counts_[BucketOf(value)]; }

    struct Bucket {
        std::uint64_t low;   // inclusive
        std::uint64_t high;  // inclusive
        std::uint64_t count;
    };
    // Every bucket from the first non-empty one to the last (empty ones
    // between included, so that gaps show); none when nothing was added.
    std::vector<Bucket> Buckets() const;
    std::uint64_t Total() const;

    // The count of one bucket by its index, for the report data file.
    static constexpr std::size_t kBucketCount = 16 + (64 - 4) * 4;
    std::uint64_t CountAt(std::size_t bucket) const { return counts_[bucket]; }
    void AddAt(std::size_t bucket, std::uint64_t count) { counts_[bucket] += count; }

    static std::size_t BucketOf(std::uint64_t value);
    static std::uint64_t LowOf(std::size_t bucket);

private:
    static constexpr std::size_t kExact = 16;
    static_assert(kBucketCount == kExact + (64 - 4) * 4);

    std::array<std::uint64_t, kBucketCount> counts_{};
};

} // namespace tsp::ipdecode
