// The recent packets of one flow, as the duplicate check remembers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

struct IPIdentificationEntry {
    std::uint16_t identification = 0;
    std::uint16_t totalLength = 0;  // as carried in the header
    std::int64_t stamp = 0;         // the host's messageStamp
};

// A double-ended history, newest at the front: holds the 99 most recently
// recorded packets, and recording the hundredth drops the oldest.
//
// Every unfragmented packet is checked against its flow's whole history, so
// the history is laid out for that scan: identification and total length
// packed into one 32-bit word per entry, apart from the stamps, which are
// read only on a match. Storage grows with the history up to 99 entries,
// which then form a ring whose oldest slot the next record overwrites.
class IPIdentifications {
public:
    static constexpr std::size_t kMaxEntries = 99;
    // Stamps closer than this, in the host's units, make a repeat a duplicate.
    static constexpr std::uint32_t kDuplicateWindow = 100;

    explicit IPIdentifications(const IPIdentificationEntry &first,
                               std::pmr::memory_resource *resource = std::pmr::get_default_resource());

    // True when an entry with the candidate's identification and total
    // length was recorded within the window before the candidate's stamp.
    bool HasRecentRepeat(const IPIdentificationEntry &candidate) const;
    // Puts entry at the front, dropping the oldest beyond kMaxEntries.
    void Record(const IPIdentificationEntry &entry);

    std::size_t Size() const { return keys_.size(); }
    // The history, newest first.
    std::vector<IPIdentificationEntry> Entries() const;

private:
    static std::uint32_t PackedKey(const IPIdentificationEntry &entry)
    {
        return (static_cast<std::uint32_t>(entry.identification) << 16) | entry.totalLength;
    }

    // Slots [0, Size()); until the history is full the newest is the last
    // slot, afterwards newest_ moves round the ring.
    std::pmr::vector<std::uint32_t> keys_;
    std::pmr::vector<std::int64_t> stamps_;
    std::size_t newest_ = 0;
};

// How far apart two stamps are for the duplicate window: negative stamps
// count as 0, only the low 32 bits take part, and the difference wraps, so
// a stamp that went backwards gives a huge distance, never a duplicate.
std::uint32_t StampDistance(std::int64_t current, std::int64_t stored);
