// The fragments of one datagram, collected across messages until they
// cover the whole datagram and it can be rebuilt.
//
// Everything a datagram holds (the candidates, the fragment records and the
// payload copies) comes from the memory resource it was made with: the
// fragment table's pool in the module, the default resource elsewhere.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <set>
#include <vector>

// One fragment as the IPv4 decode hands it over.
struct FragmentPiece {
    const std::uint8_t *data = nullptr;
    std::uint32_t length = 0;          // payload bytes present in the message
    std::uint32_t declaredLength = 0;  // payload bytes its header announces
    std::uint32_t offset = 0;          // in bytes within the datagram
    std::int32_t messageNumber = 0;
    bool isLast = false;               // more-fragments flag clear
};

// How a rebuilt payload's runs are copied into place, for a caller that
// makes more of the bytes as they pass (their hex text, say) rather than
// in a pass of its own over the whole payload afterwards. copy writes
// count bytes from source to destination, which is the payload's start
// plus begin; the runs come in order and back to back from the start.
struct PayloadCopy {
    void (*copy)(void *context, std::uint8_t *destination, const std::uint8_t *source, std::uint32_t begin,
                 std::uint32_t count) = nullptr;
    void *context = nullptr;
};

// A fragment held for reassembly. Its payload copy belongs to the
// candidate that holds it.
struct IPFragment {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int32_t messageNumber = 0;
    std::uint32_t arrival = 0;  // order of arrival within its candidate
    std::uint8_t *data = nullptr;

    std::uint32_t Length() const { return length; }
    std::uint32_t End() const { return offset + length; }
};

// One candidate reassembly of a datagram.
//
// A candidate is complete once its last fragment is known and its
// fragments cover every byte position of the datagram. Counting received
// bytes is not enough: overlapping fragments would add up to the total
// while leaving a gap.
//
// Fragments are kept ordered by offset and length, which no two share (an
// exact repeat is refused), so the repeat check, the insertion and finding
// where coverage continues each take logarithmic time whatever the order
// of arrival, and the covered prefix only ever grows: a datagram of n
// fragments costs O(n log n) in all, not O(n^2).
class IPFragDatagram {
public:
    struct AddResult {
        bool accepted = false;
        bool complete = false;
    };

    explicit IPFragDatagram(std::int32_t serial,
                            std::pmr::memory_resource *resource = std::pmr::get_default_resource());
    ~IPFragDatagram();
    IPFragDatagram(IPFragDatagram &&other) noexcept;
    IPFragDatagram &operator=(IPFragDatagram &&other) noexcept;
    IPFragDatagram(const IPFragDatagram &) = delete;
    IPFragDatagram &operator=(const IPFragDatagram &) = delete;

    // What TryAdd changed, for Withdraw.
    struct Undo {
        const IPFragment *added = nullptr;
        std::uint32_t receivedBytes = 0;
        std::uint32_t totalLength = 0;
        std::uint32_t covered = 0;
        bool complete = false;
        // The added fragment's payload is the caller's bytes, not a copy.
        bool lent = false;
    };

    // Refuses a fragment with the offset and length of one already held (an
    // exact repeat, as when a datagram is sent twice); accepts anything else.
    // A fragment that cannot get its memory is not added. An accepted one
    // is described in *undo when given. With lend (and undo), a fragment
    // that completes the candidate keeps the caller's bytes rather than a
    // copy of them, for a caller that builds the datagram before those bytes
    // go: it then calls Keep or Forget with undo before anything else.
    AddResult TryAdd(const FragmentPiece &piece, Undo *undo = nullptr, bool lend = false);
    // Takes back out the fragment of the TryAdd that filled undo, which must
    // be the last change to the candidate.
    void Withdraw(const Undo &undo);
    // A lent payload becomes a copy the candidate owns; it may throw, the
    // payload staying lent. Clears undo.lent.
    void Keep(Undo &undo);
    // A lent payload is let go, the caller's bytes left alone: for a
    // candidate about to be dropped or withdrawn. Clears undo.lent.
    void Forget(Undo &undo);

    // Writes the datagram's payload to destination: every byte position is
    // taken from the first fragment, in offset order, that covers it (lowest
    // offset wins, ties go to the earlier arrival); bytes beyond the total
    // length are left out. messageNumbers gets one entry per fragment, in
    // offset order, arrival order among equal offsets. Fails, writing
    // nothing, when the candidate is not complete or its total length
    // exceeds capacity. The runs are copied by copy when it is given.
    bool Build(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
               std::vector<std::int32_t> &messageNumbers, PayloadCopy copy = {}) const;

    bool Complete() const { return complete_; }
    std::int32_t Serial() const { return serial_; }
    std::uint32_t ReceivedBytes() const { return receivedBytes_; }
    // Offset plus declared length of the last fragment; 0 until it arrives.
    std::uint32_t TotalLength() const { return totalLength_; }

    struct ByPlace {
        bool operator()(const IPFragment &a, const IPFragment &b) const
        {
            return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
        }
    };
    using FragmentSet = std::pmr::set<IPFragment, ByPlace>;
    const FragmentSet &Fragments() const { return fragments_; }

private:
    void ExtendCoverage(FragmentSet::const_iterator added);
    void ReleasePayloads();

    FragmentSet fragments_;
    std::uint32_t receivedBytes_ = 0;
    std::uint32_t totalLength_ = 0;
    // Every position below it is covered; every fragment that starts at or
    // below it ends at or below it.
    std::uint32_t covered_ = 0;
    std::uint32_t arrivals_ = 0;
    std::int32_t serial_ = 0;
    bool complete_ = false;
};

// The fragment-table value for one datagram key: its candidates in
// creation order. A second candidate starts when a fragment repeats one the
// first already holds, so a datagram sent twice is rebuilt twice.
class IPFragReassembly {
public:
    explicit IPFragReassembly(std::pmr::memory_resource *resource = std::pmr::get_default_resource())
        : candidates_(resource)
    {
    }

    // Where AddFragment filed a fragment, for Withdraw.
    struct Filing {
        std::size_t candidate = 0;
        bool newCandidate = false;
        std::int32_t serials = 0;  // the counter before a new candidate took its serial
        IPFragDatagram::Undo undo;
    };

    // Files the fragment with the first candidate that accepts it, or with a
    // new candidate, which takes its serial from serials; true when that
    // candidate is now complete. A fragment that cannot get its memory is
    // filed nowhere. Where it went is put in *filing when given. With lend
    // (and filing), a fragment that completes the first complete candidate
    // keeps the caller's bytes (IPFragDatagram::TryAdd): Keep or Forget
    // follows.
    bool AddFragment(const FragmentPiece &piece, std::int32_t &serials, Filing *filing = nullptr,
                     bool lend = false);
    void Keep(Filing &filing) { candidates_[filing.candidate].Keep(filing.undo); }
    void Forget(Filing &filing) { candidates_[filing.candidate].Forget(filing.undo); }
    // Takes back out the fragment of the AddFragment that filled filing,
    // which must be the last change to the value and to serials: a decode
    // that fails after filing its fragment leaves no trace of it.
    void Withdraw(const Filing &filing, std::int32_t &serials);

    // Builds the first complete candidate and drops it. Fails when there is
    // none or it does not fit capacity; a candidate that does not fit stays.
    bool BuildDatagram(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                       std::vector<std::int32_t> &messageNumbers);
    // The same in two steps: the build, which changes nothing, and the
    // drop of the candidate it built, once that datagram has been handed on.
    bool BuildFirstComplete(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                            std::vector<std::int32_t> &messageNumbers, PayloadCopy copy = {}) const;
    void DropFirstComplete();

    bool Empty() const { return candidates_.empty(); }
    const std::pmr::vector<IPFragDatagram> &Candidates() const { return candidates_; }

private:
    std::pmr::vector<IPFragDatagram> candidates_;
};

// Takes the next serial from counter and moves it on, wrapping from the
// largest value to the smallest: serials only need to differ among the
// candidates alive at one time.
std::int32_t TakeDatagramSerial(std::int32_t &counter);
