#include "IPIdentifications.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::uint32_t Low32(std::int64_t stamp)
{
    return stamp < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp) & 0xFFFFFFFFu);
}

constexpr std::size_t kBlock = 16;

// True when one of the kBlock keys at keys equals key. Every unfragmented
// packet scans its flow's whole history, so the compare goes four keys at
// a time where the processor has SSE2 (every x86-64 does).
bool BlockHolds(const std::uint32_t *keys, std::uint32_t key)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
    __m128i equal = _mm_setzero_si128();
    for (std::size_t j = 0; j < kBlock; j += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(keys + j));
        equal = _mm_or_si128(equal, _mm_cmpeq_epi32(four, wanted));
    }
    return _mm_movemask_epi8(equal) != 0;
#else
    std::uint32_t hits = 0;
    for (std::size_t j = 0; j < kBlock; ++j) {
        hits |= static_cast<std::uint32_t>(keys[j] == key);
    }
    return hits != 0;
#endif
}

} // namespace

std::uint32_t StampDistance(std::int64_t current, std::int64_t stored)
{
    return Low32(current) - Low32(stored);
}

IPIdentifications::IPIdentifications(const IPIdentificationEntry &first, std::pmr::memory_resource *resource)
    : keys_(1, PackedKey(first), resource), stamps_(1, first.stamp, resource)
{
}

bool IPIdentifications::HasRecentRepeat(const IPIdentificationEntry &candidate) const
{
    // Any matching entry within the window makes a duplicate, so the order
    // of the scan does not change the answer. Keys are compared a block at a
    // time; stamps are read only within a block that holds a match.
    const std::uint32_t key = PackedKey(candidate);
    const std::size_t size = keys_.size();
    const std::uint32_t *keys = keys_.data();
    auto matchWithinWindow = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (keys[i] == key && StampDistance(candidate.stamp, stamps_[i]) < kDuplicateWindow) {
                return true;
            }
        }
        return false;
    };
    std::size_t i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        if (BlockHolds(keys + i, key) && matchWithinWindow(i, i + kBlock)) {
            return true;
        }
    }
    return matchWithinWindow(i, size);
}

void IPIdentifications::Record(const IPIdentificationEntry &entry)
{
    if (keys_.size() < kMaxEntries) {
        if (keys_.size() == keys_.capacity()) {
            const std::size_t grown = keys_.capacity() * 2 < kMaxEntries ? keys_.capacity() * 2 : kMaxEntries;
            keys_.reserve(grown);
            stamps_.reserve(grown);
        }
        keys_.push_back(PackedKey(entry));
        stamps_.push_back(entry.stamp);
        newest_ = keys_.size() - 1;
        return;
    }
    // Full: the slot after the newest holds the oldest entry.
    newest_ = (newest_ + 1) % kMaxEntries;
    keys_[newest_] = PackedKey(entry);
    stamps_[newest_] = entry.stamp;
}

std::vector<IPIdentificationEntry> IPIdentifications::Entries() const
{
    std::vector<IPIdentificationEntry> out;
    const std::size_t size = keys_.size();
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t slot = (newest_ + size - i) % size;
        out.push_back({static_cast<std::uint16_t>(keys_[slot] >> 16),
                       static_cast<std::uint16_t>(keys_[slot] & 0xFFFF), stamps_[slot]});
    }
    return out;
}
