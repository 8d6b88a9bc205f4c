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
// Each entry is a record of 12 bytes: its key (identification and total
// length packed in 32 bits), then its stamp, so that recording a packet
// writes one line of storage (now and then two). Storage grows with the
// history (1, 4, 16, then 99 entries) from the resource the history was
// made with; at 99 entries it is a ring whose oldest slot the next record
// overwrites.
//
// In the module, most packets are settled by the flow's index slot (see
// IndexHint) and never scan the history; the exact scan compares every
// entry's key and runs only behind a possible match.
class IPIdentifications {
public:
    static constexpr std::size_t kMaxEntries = 99;
    // Stamps closer than this, in the host's units, make a repeat a duplicate.
    static constexpr std::uint32_t kDuplicateWindow = 100;

    // What the flow's index slot keeps of its history (KeyIndex.h), so that
    // a packet that repeats nothing is settled and recorded from the slot's
    // line alone: the history's storage is then only written, never read,
    // and a store does not wait on a miss the way a load does.
    //
    // bits holds the newest stamp's bucket of 128 units and the promise that
    // no entry is 2^31 units or more behind that bucket's end. A candidate
    // 100 to 2^31 units past it is then at least 100 from every entry, so a
    // packet that arrives after its flow was quiet for the window is
    // answered by the stamp alone. Zero promises nothing. Each record moves
    // the bucket on, and a step of 2^23 or more, or backwards, drops the
    // promise, which Hint() then restores from the entries: with at most 98
    // records between an entry and its eviction, and every entry within
    // 2^30 when the hint was last built, small steps cannot break it.
    //
    // As a bucket is at least as long as the window, only entries of the
    // newest bucket and the one before can repeat a candidate of the newest
    // bucket or the next. recentTags holds two bits for each entry of the
    // two (the newest bucket first, from a hash of the identification and
    // total length; an evicted entry's bits may stay), so a candidate one
    // of whose bits is clear repeats nothing. The exact scan stays for the
    // rest.
    //
    // storage, size and newest are the history's, whatever bits says:
    // while the history is in a table, the slot's counts are the current
    // ones and the history's own may trail them until CatchUp.
    struct IndexHint {
        std::uint64_t recentTags[2] = {0, 0};
        std::uint8_t *storage = nullptr;
        std::uint32_t bits = 0;
        std::uint8_t size = 0;
        std::uint8_t newest = 0;
    };
    // With the slot's two pointers and the flow's key, one cache line.
    static_assert(sizeof(IndexHint) == 32);
    // True only when no entry the hint covers can repeat the candidate;
    // false says nothing.
    static bool RulesOut(const IndexHint &hint, const IPIdentificationEntry &candidate);
    // The hint built from the entries; its bits are zero when the entries
    // span too far.
    IndexHint Hint() const;
    // Records entry as Record does, writing only the entry's record and
    // reading nothing of the history, and brings hint up to date. False,
    // with nothing changed, when hint promises nothing or the history must
    // grow first.
    bool RecordFromHint(IndexHint &hint, const IPIdentificationEntry &entry);
    // HasRecentRepeat over the storage and counts hint keeps: the history
    // object itself is not read.
    static bool RepeatsIn(const IndexHint &hint, const IPIdentificationEntry &candidate);
    // Takes the counts the records from hint left, before anything else
    // reads or records.
    void CatchUp(const IndexHint &hint)
    {
        size_ = hint.size;
        newest_ = hint.newest;
    }
    // Record, then hint brought up to date, from the entries when it
    // promised nothing.
    void Record(const IPIdentificationEntry &entry, IndexHint &hint);

    explicit IPIdentifications(const IPIdentificationEntry &first,
                               std::pmr::memory_resource *resource = std::pmr::get_default_resource());
    ~IPIdentifications();
    IPIdentifications(const IPIdentifications &) = delete;
    IPIdentifications &operator=(const IPIdentifications &) = delete;

    // True when an entry with the candidate's identification and total
    // length was recorded within the window before the candidate's stamp.
    bool HasRecentRepeat(const IPIdentificationEntry &candidate) const;
    // Puts entry at the front, dropping the oldest beyond kMaxEntries.
    void Record(const IPIdentificationEntry &entry);

    std::size_t Size() const { return size_; }
    // The history, newest first.
    std::vector<IPIdentificationEntry> Entries() const;

private:
    static constexpr std::size_t kRecordBytes = 12;

    static std::uint32_t PackedKey(const IPIdentificationEntry &entry)
    {
        return (static_cast<std::uint32_t>(entry.identification) << 16) | entry.totalLength;
    }
    static std::size_t StorageBytes(std::size_t capacity) { return kRecordBytes * capacity; }
    static void PutAt(std::uint8_t *storage, std::size_t slot, const IPIdentificationEntry &entry);
    static bool Repeats(const std::uint8_t *storage, std::size_t size, const IPIdentificationEntry &candidate);
    static void Advance(IndexHint &hint, const IPIdentificationEntry &recorded);
    std::uint32_t KeyAt(std::size_t slot) const;
    std::int64_t StampAt(std::size_t slot) const;
    void Grow();

    std::pmr::memory_resource *resource_;
    std::uint8_t *storage_ = nullptr;
    std::uint8_t size_ = 0;
    std::uint8_t newest_ = 0;  // until full, the last slot; then it moves round the ring
    std::uint8_t capacity_ = 0;
};

// How far apart two stamps are for the duplicate window: negative stamps
// count as 0, only the low 32 bits take part, and the difference wraps, so
// a stamp that went backwards gives a huge distance, never a duplicate.
std::uint32_t StampDistance(std::int64_t current, std::int64_t stored);
