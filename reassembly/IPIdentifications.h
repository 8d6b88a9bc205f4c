// The recent packets of one flow, as the duplicate check remembers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

struct IPIdentificationEntry {
    std::uint16_t identification = 0;
    std::uint16_t totalLength = 0;  // as carried in the header
    std::int64_t stamp = 0;         // the host's messageStamp
};

// Newest entry at the front. Holds the 99 most recently recorded packets:
// recording the hundredth drops the oldest.
class IPIdentifications {
public:
    static constexpr std::size_t kMaxEntries = 99;
    // Stamps closer than this, in the host's units, make a repeat a duplicate.
    static constexpr std::uint32_t kDuplicateWindow = 100;

    explicit IPIdentifications(const IPIdentificationEntry &first) : entries_{first} {}

    // True when an entry with the candidate's identification and total
    // length was recorded within the window before the candidate's stamp.
    bool HasRecentRepeat(const IPIdentificationEntry &candidate) const;
    // Puts entry at the front, dropping the oldest beyond kMaxEntries.
    void Record(const IPIdentificationEntry &entry);

    const std::deque<IPIdentificationEntry> &Entries() const { return entries_; }

private:
    std::deque<IPIdentificationEntry> entries_;
};

// How far apart two stamps are for the duplicate window: negative stamps
// count as 0, only the low 32 bits take part, and the difference wraps, so
// a stamp that went backwards gives a huge distance, never a duplicate.
std::uint32_t StampDistance(std::int64_t current, std::int64_t stored);
