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

bool IPIdentifications::HasRecentRepeat(const IPIdentificationEntry &candidate) const
{
    for (const IPIdentificationEntry &entry : entries_) {
        if (entry.identification == candidate.identification && entry.totalLength == candidate.totalLength &&
            StampDistance(candidate.stamp, entry.stamp) < kDuplicateWindow) {
            return true;
        }
    }
    return false;
}

void IPIdentifications::Record(const IPIdentificationEntry &entry)
{
    entries_.push_front(entry);
    if (entries_.size() > kMaxEntries) {
        entries_.pop_back();
    }
}
