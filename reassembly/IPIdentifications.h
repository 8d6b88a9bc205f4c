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
// the history is laid out for that scan. Each entry has a one-byte tag, a
// hash of its identification and total length; the tags sit together and
// are compared sixteen at a time, and only an entry whose tag matches has
// its key (identification and total length packed in 32 bits) and stamp
// read. While its storage holds no more than 45 entries the tags live in
// the history object itself, one cache line; beyond, in the first two
// lines of its storage. A packet that repeats nothing therefore reads one
// or two lines (and a wrong tag match, one time in 256 per entry, one more).
//
// Storage grows with the history (1, 4, 16, then 99 entries) from the
// resource the history was made with; at 99 entries it is a ring whose
// oldest slot the next record overwrites.
class IPIdentifications {
public:
    static constexpr std::size_t kMaxEntries = 99;
    // Stamps closer than this, in the host's units, make a repeat a duplicate.
    static constexpr std::uint32_t kDuplicateWindow = 100;

    // What the flow's index slot keeps of its history (KeyIndex.h): the
    // newest stamp's bucket of 256 units, and the promise that no entry is
    // 2^31 units or more behind that bucket's end. A candidate 100 to 2^31
    // units past it is then at least 100 from every entry, so a packet that
    // arrives after its flow was quiet for the window is answered from the
    // slot alone. Zero promises nothing. Each record moves the bucket on,
    // and a step of 2^23 or more, or backwards, drops the promise, which
    // Hint() then restores from the entries: with at most 98 records between
    // an entry and its eviction, and every entry within 2^30 when the hint
    // was last built, small steps cannot break it.
    struct IndexHint {
        std::uint32_t bits = 0;
    };
    // The hint of a history holding first alone.
    static IndexHint HintFor(const IPIdentificationEntry &first);
    // True only when no entry the hint covers is within the window before
    // stamp; false says nothing.
    static bool RulesOut(IndexHint hint, std::int64_t stamp);
    // The hint after a packet at stamp was recorded.
    static void Advance(IndexHint &hint, std::int64_t stamp);
    // The hint built from the entries; zero when they span too far.
    IndexHint Hint() const;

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
    static constexpr std::size_t kInlineTags = 45;
    // Tags in storage take whole sixteen-byte groups.
    static constexpr std::size_t kStoredTagBytes = 112;

    static std::uint32_t PackedKey(const IPIdentificationEntry &entry)
    {
        return (static_cast<std::uint32_t>(entry.identification) << 16) | entry.totalLength;
    }
    static std::uint8_t TagOf(std::uint32_t key) { return static_cast<std::uint8_t>((key * 0x9E3779B1u) >> 24); }

    static std::size_t StorageBytes(std::size_t capacity);
    const std::uint8_t *Tags() const { return capacity_ > kInlineTags ? storage_ : inlineTags_; }
    std::uint8_t *Tags() { return capacity_ > kInlineTags ? storage_ : inlineTags_; }
    std::uint32_t *Keys() const;
    std::int64_t *Stamps() const;
    void Grow();
    void Put(std::size_t slot, const IPIdentificationEntry &entry);

    std::pmr::memory_resource *resource_;
    std::uint8_t *storage_ = nullptr;
    // Read sixteen at a time: the groups cover size_, newest_ and capacity_
    // too, which the scan masks off.
    std::uint8_t inlineTags_[kInlineTags];
    std::uint8_t size_ = 0;
    std::uint8_t newest_ = 0;  // until full, the last slot; then it moves round the ring
    std::uint8_t capacity_ = 0;
};
static_assert(sizeof(IPIdentifications) == 64, "the inline tags and the counts fill one cache line");

// How far apart two stamps are for the duplicate window: negative stamps
// count as 0, only the low 32 bits take part, and the difference wraps, so
// a stamp that went backwards gives a huge distance, never a duplicate.
std::uint32_t StampDistance(std::int64_t current, std::int64_t stored);
