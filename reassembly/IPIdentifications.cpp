#include "IPIdentifications.h"

namespace {

std::uint32_t Low32(std::int64_t stamp)
{
    return stamp < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(stamp) & 0xFFFFFFFFu);
}

} // namespace

std::uint32_t StampDistance(std::int64_t current, std::int64_t stored)
{
    return Low32(current) - Low32(stored);
}

IPIdentifications::IPIdentifications(const IPIdentificationEntry &first)
    : keys_{PackedKey(first)}, stamps_{first.stamp}
{
}

bool IPIdentifications::HasRecentRepeat(const IPIdentificationEntry &candidate) const
{
    // Any matching entry within the window makes a duplicate, so the order
    // of the scan does not change the answer.
    const std::uint32_t key = PackedKey(candidate);
    const std::size_t size = keys_.size();
    for (std::size_t i = 0; i < size; ++i) {
        if (keys_[i] == key && StampDistance(candidate.stamp, stamps_[i]) < kDuplicateWindow) {
            return true;
        }
    }
    return false;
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
