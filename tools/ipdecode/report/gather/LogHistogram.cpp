#include "LogHistogram.h"

#include <bit>

namespace tsp::ipdecode {

std::size_t LogHistogram::BucketOf(std::uint64_t value)
{
    if (value < kExact) {
        return static_cast<std::size_t>(value);
    }
    // value in [2^k, 2^(k+1)), k >= 4: the two bits below the top one pick
    // the quarter.
    const auto k = static_cast<std::size_t>(std::bit_width(value) - 1);
    const auto quarter = static_cast<std::size_t>((value >> (k - 2)) & 3);
    return kExact + (k - 4) * 4 + quarter;
}

std::uint64_t LogHistogram::LowOf(std::size_t bucket)
{
    if (bucket < kExact) {
        return bucket;
    }
    const std::size_t k = (bucket - kExact) / 4 + 4;
    const std::uint64_t quarter = (bucket - kExact) % 4;
    return (std::uint64_t{1} << k) + quarter * (std::uint64_t{1} << (k - 2));
}

std::vector<LogHistogram::Bucket> LogHistogram::Buckets() const
{
    std::size_t first = kBucketCount;
    std::size_t last = 0;
    for (std::size_t b = 0; b < kBucketCount; ++b) {
        if (counts_[b] != 0) {
            first = b < first ? b : first;
            last = b;
        }
    }
    std::vector<Bucket> buckets;
    for (std::size_t b = first; b <= last && first < kBucketCount; ++b) {
        const std::uint64_t high = b + 1 < kBucketCount ? LowOf(b + 1) - 1 : UINT64_MAX;
        buckets.push_back({LowOf(b), high, counts_[b]});
    }
    return buckets;
}

std::uint64_t LogHistogram::Total() const
{
    std::uint64_t total = 0;
    for (const std::uint64_t count : counts_) {
        total += count;
    }
    return total;
}

} // namespace tsp::ipdecode
