#include "IPIdentifications.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::uint32_t Low32(std::int64_t stamp)
{
    return stamp < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp) & 0xFFFFFFFFu);
}

constexpr std::size_t kGroup = 16;

// True when any of the first groups sixteen-byte groups of tags holds tag.
// Bytes past the history's size take part too, so a true may be wrong (the
// exact scan then settles it); a false never is. Most packets repeat
// nothing, and this answers them with one compare per group and one test.
bool AnyTagMayMatch(const std::uint8_t *tags, std::size_t groups, std::uint8_t tag)
{
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(tag));
    __m128i any = _mm_setzero_si128();
    for (std::size_t group = 0; group < groups; ++group) {
        const __m128i some = _mm_loadu_si128(reinterpret_cast<const __m128i *>(tags + group * kGroup));
        any = _mm_or_si128(any, _mm_cmpeq_epi8(some, wanted));
    }
    return _mm_movemask_epi8(any) != 0;
#else
    for (std::size_t i = 0; i < groups * kGroup; ++i) {
        if (tags[i] == tag) {
            return true;
        }
    }
    return false;
#endif
}

// Bit i set when group[i] equals tag, for the first count (at most 16)
// bytes of group. The vector compare reads sixteen bytes whatever count
// is; the history keeps that many readable.
std::uint32_t MatchingTags(const std::uint8_t *group, std::size_t count, std::uint8_t tag)
{
#if defined(__SSE2__)
    const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(group));
    const auto bits = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(tags, _mm_set1_epi8(static_cast<char>(tag)))));
    return count < kGroup ? bits & ((1u << count) - 1u) : bits;
#else
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < count && i < kGroup; ++i) {
        bits |= static_cast<std::uint32_t>(group[i] == tag) << i;
    }
    return bits;
#endif
}

// No step between 16 and the full ring: a capture's flows tend to grow in
// step, and the storage each one leaves behind at a step stays in the
// pool's free list for that size, which only flows still smaller reuse.
std::size_t NextCapacity(std::size_t capacity)
{
    return capacity < 4 ? 4 : capacity < 16 ? 16 : IPIdentifications::kMaxEntries;
}

std::size_t AlignTo8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A bucket is at least as long as the duplicate window (see IndexHint).
constexpr std::uint32_t kBucketBits = 0x7Fu;
constexpr std::uint32_t kBucketLength = kBucketBits + 1;
static_assert(kBucketLength >= IPIdentifications::kDuplicateWindow);
constexpr std::uint32_t kHintValid = 1u;
constexpr std::uint32_t kRuledOutBeyond = 0x80000000u;
constexpr std::uint32_t kLongestStep = 0x00800000u;
constexpr std::uint32_t kLongestBuiltLag = 0x40000000u;

std::uint32_t HintBitsAt(std::uint32_t low) { return (low & ~kBucketBits) | kHintValid; }

// The bit of recentTags for a packed key: six bits of a hash other than
// the history's tags, so that a false hit here seldom meets one there.
std::uint64_t RecentTagBit(std::uint32_t key) { return std::uint64_t{1} << ((key * 0x2545F491u) >> 26); }

// The capacity a history of size entries has (see NextCapacity).
std::size_t CapacityFor(std::size_t size)
{
    return size <= 1 ? 1 : size <= 4 ? 4 : size <= 16 ? 16 : IPIdentifications::kMaxEntries;
}

} // namespace

std::uint32_t StampDistance(std::int64_t current, std::int64_t stored)
{
    return Low32(current) - Low32(stored);
}

bool IPIdentifications::RulesOut(const IndexHint &hint, const IPIdentificationEntry &candidate)
{
    if (hint.bits == 0) {
        return false;
    }
    const std::uint32_t low = Low32(candidate.stamp);
    const std::uint32_t end = hint.bits | kBucketBits;
    const std::uint32_t past = low - end;
    if (past >= kDuplicateWindow && past <= kRuledOutBeyond) {
        return true;
    }
    const std::uint64_t bit = RecentTagBit(PackedKey(candidate));
    const std::uint32_t ahead = (low | kBucketBits) - end;
    if (ahead == 0) {
        return ((hint.recentTags[0] | hint.recentTags[1]) & bit) == 0;
    }
    if (ahead == kBucketLength) {
        // The window reaches back into the newest bucket only.
        return (hint.recentTags[0] & bit) == 0;
    }
    return false;
}

void IPIdentifications::Advance(IndexHint &hint, const IPIdentificationEntry &recorded)
{
    if (hint.bits == 0) {
        return;
    }
    const std::uint32_t low = Low32(recorded.stamp);
    const std::uint32_t step = (low | kBucketBits) - (hint.bits | kBucketBits);
    if (step >= kLongestStep) {
        hint.bits = 0;
        return;
    }
    const std::uint64_t bit = RecentTagBit(PackedKey(recorded));
    if (step == 0) {
        hint.recentTags[0] |= bit;
    } else {
        hint.recentTags[1] = step == kBucketLength ? hint.recentTags[0] : 0;
        hint.recentTags[0] = bit;
    }
    hint.bits = HintBitsAt(low);
}

IPIdentifications::IndexHint IPIdentifications::Hint() const
{
    IndexHint hint{.storage = storage_, .size = size_, .newest = newest_};
    const std::uint32_t *keys = Keys();
    const std::int64_t *stamps = Stamps();
    std::int64_t newest = 0;
    std::memcpy(&newest, stamps + newest_, sizeof newest);
    const std::uint32_t top = Low32(newest) | kBucketBits;
    for (std::size_t slot = 0; slot < size_; ++slot) {
        std::int64_t stamp = 0;
        std::memcpy(&stamp, stamps + slot, sizeof stamp);
        const std::uint32_t lag = top - Low32(stamp);
        if (lag >= kLongestBuiltLag) {
            return IndexHint{.storage = storage_, .size = size_, .newest = newest_};
        }
        if (lag < 2 * kBucketLength) {
            hint.recentTags[lag / kBucketLength] |= RecentTagBit(keys[slot]);
        }
    }
    hint.bits = HintBitsAt(Low32(newest));
    return hint;
}

bool IPIdentifications::RecordFromHint(IndexHint &hint, const IPIdentificationEntry &entry)
{
    if (hint.bits == 0) {
        return false;
    }
    // Only stores reach the history from here: its counts are the hint's.
    std::size_t slot = hint.size;
    if (slot < kMaxEntries) {
        const std::size_t capacity = CapacityFor(slot);
        if (slot == capacity) {
            return false;
        }
        PutAt(TagsAt(inlineTags_, hint.storage, capacity), KeysAt(hint.storage, capacity),
              StampsAt(hint.storage, capacity), slot, entry);
        hint.size = static_cast<std::uint8_t>(slot + 1);
        size_ = hint.size;
    } else {
        slot = hint.newest + 1u == kMaxEntries ? 0 : hint.newest + 1u;
        PutAt(TagsAt(inlineTags_, hint.storage, kMaxEntries), KeysAt(hint.storage, kMaxEntries),
              StampsAt(hint.storage, kMaxEntries), slot, entry);
    }
    hint.newest = static_cast<std::uint8_t>(slot);
    newest_ = hint.newest;
    Advance(hint, entry);
    return true;
}

void IPIdentifications::Record(const IPIdentificationEntry &entry, IndexHint &hint)
{
    Record(entry);
    if (hint.bits == 0) {
        hint = Hint();
        return;
    }
    hint.storage = storage_;
    hint.size = size_;
    hint.newest = newest_;
    Advance(hint, entry);
}

// Tags (only beyond the inline ones), then keys, then stamps.
std::size_t IPIdentifications::StorageBytes(std::size_t capacity)
{
    const std::size_t tags = capacity > kInlineTags ? kStoredTagBytes : 0;
    return AlignTo8(tags + 4 * capacity) + 8 * capacity;
}

std::uint32_t *IPIdentifications::KeysAt(std::uint8_t *storage, std::size_t capacity)
{
    return reinterpret_cast<std::uint32_t *>(storage + (capacity > kInlineTags ? kStoredTagBytes : 0));
}

std::int64_t *IPIdentifications::StampsAt(std::uint8_t *storage, std::size_t capacity)
{
    const std::size_t tags = capacity > kInlineTags ? kStoredTagBytes : 0;
    return reinterpret_cast<std::int64_t *>(storage + AlignTo8(tags + 4 * capacity));
}

std::uint32_t *IPIdentifications::Keys() const { return KeysAt(storage_, capacity_); }

std::int64_t *IPIdentifications::Stamps() const { return StampsAt(storage_, capacity_); }

IPIdentifications::IPIdentifications(const IPIdentificationEntry &first, std::pmr::memory_resource *resource)
    : resource_(resource)
{
    // Tags past size_ are masked off, but the groups are read whole.
    std::memset(inlineTags_, 0, sizeof inlineTags_);
    capacity_ = 1;
    storage_ = static_cast<std::uint8_t *>(resource_->allocate(StorageBytes(capacity_), 8));
    Put(0, first);
    size_ = 1;
}

IPIdentifications::~IPIdentifications() { resource_->deallocate(storage_, StorageBytes(capacity_), 8); }

void IPIdentifications::PutAt(std::uint8_t *tags, std::uint32_t *keys, std::int64_t *stamps, std::size_t slot,
                              const IPIdentificationEntry &entry)
{
    const std::uint32_t key = PackedKey(entry);
    tags[slot] = TagOf(key);
    keys[slot] = key;
    // Stamps are stored as written; the window rule reads them on a match.
    std::memcpy(stamps + slot, &entry.stamp, sizeof entry.stamp);
}

void IPIdentifications::Put(std::size_t slot, const IPIdentificationEntry &entry)
{
    PutAt(Tags(), Keys(), Stamps(), slot, entry);
}

bool IPIdentifications::HasRecentRepeat(const IPIdentificationEntry &candidate) const
{
    // Any matching entry within the window makes a duplicate, so the order
    // of the scan does not change the answer.
    const std::uint32_t key = PackedKey(candidate);
    const std::uint8_t tag = TagOf(key);
    const std::uint8_t *tags = Tags();
    if (!AnyTagMayMatch(tags, (size_ + kGroup - 1) / kGroup, tag)) {
        return false;
    }
    const std::uint32_t *keys = Keys();
    const std::int64_t *stamps = Stamps();
    for (std::size_t group = 0; group < size_; group += kGroup) {
        for (std::uint32_t bits = MatchingTags(tags + group, size_ - group, tag); bits != 0; bits &= bits - 1) {
            const std::size_t slot = group + static_cast<std::size_t>(__builtin_ctz(bits));
            if (keys[slot] == key && StampDistance(candidate.stamp, stamps[slot]) < kDuplicateWindow) {
                return true;
            }
        }
    }
    return false;
}

void IPIdentifications::Grow()
{
    const std::size_t oldCapacity = capacity_;
    const std::size_t newCapacity = NextCapacity(oldCapacity);
    std::uint8_t *oldStorage = storage_;
    const std::uint8_t *oldTags = Tags();
    const std::uint32_t *oldKeys = Keys();
    const std::int64_t *oldStamps = Stamps();
    auto *grown = static_cast<std::uint8_t *>(resource_->allocate(StorageBytes(newCapacity), 8));
    // Until the history is full nothing has wrapped: slots 0 to size_ - 1
    // run from the oldest to the newest and keep their places.
    storage_ = grown;
    capacity_ = static_cast<std::uint8_t>(newCapacity);
    if (newCapacity > kInlineTags && oldCapacity <= kInlineTags) {
        std::memset(storage_, 0, kStoredTagBytes);
    }
    std::memmove(Tags(), oldTags, size_);
    std::memcpy(Keys(), oldKeys, 4 * std::size_t{size_});
    std::memcpy(Stamps(), oldStamps, 8 * std::size_t{size_});
    resource_->deallocate(oldStorage, StorageBytes(oldCapacity), 8);
}

void IPIdentifications::Record(const IPIdentificationEntry &entry)
{
    if (size_ < kMaxEntries) {
        if (size_ == capacity_) {
            Grow();
        }
        Put(size_, entry);
        newest_ = size_;
        ++size_;
        return;
    }
    // Full: the slot after the newest holds the oldest entry.
    newest_ = static_cast<std::uint8_t>(newest_ + 1 == kMaxEntries ? 0 : newest_ + 1);
    Put(newest_, entry);
}

std::vector<IPIdentificationEntry> IPIdentifications::Entries() const
{
    std::vector<IPIdentificationEntry> out;
    const std::size_t size = size_;
    out.reserve(size);
    const std::uint32_t *keys = Keys();
    const std::int64_t *stamps = Stamps();
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t slot = (newest_ + size - i) % size;
        out.push_back({static_cast<std::uint16_t>(keys[slot] >> 16), static_cast<std::uint16_t>(keys[slot] & 0xFFFF),
                       stamps[slot]});
    }
    return out;
}
