#include "IPIdentifications.h"

#include <cstring>

namespace {

std::uint32_t Low32(std::int64_t stamp)
{
    return stamp < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp) & 0xFFFFFFFFu);
}

// No step between 16 and the full ring: a capture's flows tend to grow in
// step, and the storage each one leaves behind at a step stays in the
// pool's free list for that size, which only flows still smaller reuse.
std::size_t NextCapacity(std::size_t capacity)
{
    return capacity < 4 ? 4 : capacity < 16 ? 16 : IPIdentifications::kMaxEntries;
}

// The capacity a history of size entries has, as NextCapacity grew it.
std::size_t CapacityFor(std::size_t size)
{
    return size <= 1 ? 1 : size <= 4 ? 4 : size <= 16 ? 16 : IPIdentifications::kMaxEntries;
}

// A bucket is at least as long as the duplicate window (see IndexHint).
constexpr std::uint32_t kBucketBits = 0x7Fu;
constexpr std::uint32_t kBucketLength = kBucketBits + 1;
static_assert(kBucketLength >= IPIdentifications::kDuplicateWindow);
constexpr std::uint32_t kHintValid = 1u;
constexpr std::uint32_t kRuledOutBeyond = 0x80000000u;
constexpr std::uint32_t kLongestStep = 0x00800000u;
constexpr std::uint32_t kLongestBuiltLag = 0x40000000u;

std::uint32_t HintBitsAt(std::uint32_t low) { return (low & ~kBucketBits) | kHintValid; }

// The two bits of recentTags for a packed key.
std::uint64_t RecentTagBits(std::uint32_t key)
{
    const std::uint64_t hash = std::uint64_t{key} * 0x9E3779B97F4A7C15u;
    return (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << ((hash >> 52) & 63));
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
    const std::uint64_t bits = RecentTagBits(PackedKey(candidate));
    const std::uint32_t ahead = (low | kBucketBits) - end;
    if (ahead == 0) {
        return (bits & ~(hint.recentTags[0] | hint.recentTags[1])) != 0;
    }
    if (ahead == kBucketLength) {
        // The window reaches back into the newest bucket only.
        return (bits & ~hint.recentTags[0]) != 0;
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
    const std::uint64_t bits = RecentTagBits(PackedKey(recorded));
    if (step == 0) {
        hint.recentTags[0] |= bits;
    } else {
        hint.recentTags[1] = step == kBucketLength ? hint.recentTags[0] : 0;
        hint.recentTags[0] = bits;
    }
    hint.bits = HintBitsAt(low);
}

IPIdentifications::IndexHint IPIdentifications::Hint() const
{
    IndexHint hint{.storage = storage_, .size = size_, .newest = newest_};
    const std::uint32_t top = Low32(StampAt(newest_)) | kBucketBits;
    IndexHint built = hint;
    for (std::size_t slot = 0; slot < size_; ++slot) {
        const std::uint32_t lag = top - Low32(StampAt(slot));
        if (lag >= kLongestBuiltLag) {
            return hint;
        }
        if (lag < 2 * kBucketLength) {
            built.recentTags[lag / kBucketLength] |= RecentTagBits(KeyAt(slot));
        }
    }
    built.bits = HintBitsAt(top);
    return built;
}

void IPIdentifications::PutAt(std::uint8_t *storage, std::size_t slot, const IPIdentificationEntry &entry)
{
    const std::uint32_t key = PackedKey(entry);
    std::uint8_t *record = storage + kRecordBytes * slot;
    std::memcpy(record, &key, sizeof key);
    // Stamps are stored as written; the window rule reads them on a match.
    std::memcpy(record + sizeof key, &entry.stamp, sizeof entry.stamp);
}

std::uint32_t IPIdentifications::KeyAt(std::size_t slot) const
{
    std::uint32_t key = 0;
    std::memcpy(&key, storage_ + kRecordBytes * slot, sizeof key);
    return key;
}

std::int64_t IPIdentifications::StampAt(std::size_t slot) const
{
    std::int64_t stamp = 0;
    std::memcpy(&stamp, storage_ + kRecordBytes * slot + sizeof(std::uint32_t), sizeof stamp);
    return stamp;
}

bool IPIdentifications::RecordFromHint(IndexHint &hint, const IPIdentificationEntry &entry)
{
    if (hint.bits == 0) {
        return false;
    }
    std::size_t slot = hint.size;
    if (slot < kMaxEntries) {
        if (slot == CapacityFor(slot)) {
            return false;
        }
        hint.size = static_cast<std::uint8_t>(slot + 1);
    } else {
        // Full: the slot after the newest holds the oldest entry.
        slot = hint.newest + 1u == kMaxEntries ? 0 : hint.newest + 1u;
    }
    PutAt(hint.storage, slot, entry);
    hint.newest = static_cast<std::uint8_t>(slot);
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

IPIdentifications::IPIdentifications(const IPIdentificationEntry &first, std::pmr::memory_resource *resource)
    : resource_(resource)
{
    capacity_ = 1;
    storage_ = static_cast<std::uint8_t *>(resource_->allocate(StorageBytes(capacity_), 4));
    PutAt(storage_, 0, first);
    size_ = 1;
}

IPIdentifications::~IPIdentifications() { resource_->deallocate(storage_, StorageBytes(capacity_), 4); }

bool IPIdentifications::Repeats(const std::uint8_t *storage, std::size_t size, const IPIdentificationEntry &candidate)
{
    // Any matching entry within the window makes a duplicate, so the order
    // of the scan does not change the answer.
    const std::uint32_t key = PackedKey(candidate);
    for (const std::uint8_t *record = storage; record != storage + kRecordBytes * size; record += kRecordBytes) {
        std::uint32_t held = 0;
        std::memcpy(&held, record, sizeof held);
        if (held != key) {
            continue;
        }
        std::int64_t stamp = 0;
        std::memcpy(&stamp, record + sizeof held, sizeof stamp);
        if (StampDistance(candidate.stamp, stamp) < kDuplicateWindow) {
            return true;
        }
    }
    return false;
}

bool IPIdentifications::HasRecentRepeat(const IPIdentificationEntry &candidate) const
{
    return Repeats(storage_, size_, candidate);
}

bool IPIdentifications::RepeatsIn(const IndexHint &hint, const IPIdentificationEntry &candidate)
{
    return Repeats(hint.storage, hint.size, candidate);
}

void IPIdentifications::Grow()
{
    const std::size_t oldCapacity = capacity_;
    const std::size_t newCapacity = NextCapacity(oldCapacity);
    auto *grown = static_cast<std::uint8_t *>(resource_->allocate(StorageBytes(newCapacity), 4));
    // Until the history is full nothing has wrapped: slots 0 to size_ - 1
    // run from the oldest to the newest and keep their places.
    std::memcpy(grown, storage_, StorageBytes(size_));
    resource_->deallocate(storage_, StorageBytes(oldCapacity), 4);
    storage_ = grown;
    capacity_ = static_cast<std::uint8_t>(newCapacity);
}

void IPIdentifications::Record(const IPIdentificationEntry &entry)
{
    if (size_ < kMaxEntries) {
        if (size_ == capacity_) {
            Grow();
        }
        PutAt(storage_, size_, entry);
        newest_ = size_;
        ++size_;
        return;
    }
    // Full: the slot after the newest holds the oldest entry.
    newest_ = static_cast<std::uint8_t>(newest_ + 1 == kMaxEntries ? 0 : newest_ + 1);
    PutAt(storage_, newest_, entry);
}

std::vector<IPIdentificationEntry> IPIdentifications::Entries() const
{
    std::vector<IPIdentificationEntry> out;
    const std::size_t size = size_;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t slot = (newest_ + size - i) % size;
        const std::uint32_t key = KeyAt(slot);
        out.push_back({static_cast<std::uint16_t>(key >> 16), static_cast<std::uint16_t>(key & 0xFFFF), StampAt(slot)});
    }
    return out;
}
