// ipdecode's own record of the fragments the module holds, kept beside the
// module's tables so that the host can say what the module does not: a
// fragment that overlaps bytes already held (and whether those bytes
// differ), a datagram that is complete but too large to rebuild, and the
// datagrams still pending when the capture ends.
//
// It follows the module's candidate rule: a fragment that repeats the
// offset and length of one a candidate already holds starts or joins a
// later candidate, and a candidate is complete once its fragments cover
// every byte up to the length its last fragment declares; the module then
// rebuilds the first complete candidate, unless that length does not fit
// behind the frame's headers. Only what is pending is kept: a
// key's record goes when its last candidate is delivered. Payload bytes
// are kept once per key (where fragments overlap, only the first copy),
// so that a later overlap can be compared with them.
//
// A fragment whose bytes conflict with those held keeps a copy of its own,
// so that the datagram it joins can be rebuilt as each target policy
// would (and, beyond the module's message limit, as the module would have).
// When the module delivers a candidate while the key holds others, the
// delivered bytes leave the record: what later fragments are compared
// with is then only what the remaining candidates hold (except in a key
// holding thousands of pieces of many shapes, where making the record
// again would cost the square of what it holds).
//
// A crafted capture may send one key tens of thousands of fragments in any
// order: finding the held bytes a fragment meets, keeping its new ones and
// finding the candidate it joins each cost O(log n) in what the key holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory_resource>
#include <span>
#include <tuple>
#include <vector>

#include "FlatIndex.h"
#include "TargetPolicies.h"

namespace tsp::ipdecode {

// The four fields that name a datagram.
struct FragmentKey {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t identification = 0;
    std::uint8_t protocol = 0;

    bool operator==(const FragmentKey &) const = default;
};

struct FragmentKeyHash {
    std::size_t operator()(const FragmentKey &key) const;
};

struct FragmentArrival {
    FragmentKey key;
    std::uint32_t offset = 0;                // in bytes
    std::span<const std::uint8_t> payload;   // the bytes present, as the module takes them
    std::uint32_t declaredLength = 0;        // payload length as the header declares it
    bool last = false;                       // more-fragments clear
    std::int32_t frame = 0;
    // Payload bytes that fit behind this frame's link and IPv4 headers in
    // one 65535-byte message.
    std::uint32_t room = 0;
};

struct FragmentFinding {
    bool overlap = false;      // shares bytes with a fragment held for the same key
    bool conflicting = false;  // and some of those bytes differ
    // The module builds a datagram now: the candidate the fragment joined is complete.
    bool buildDue = false;
    // The payload length of the candidate it builds first, and whether it
    // exceeds the room behind the headers (then nothing is delivered).
    std::uint64_t buildBytes = 0;
    bool buildTooLarge = false;
};

// A datagram the module still holds, as far as ipdecode can tell.
struct PendingDatagram {
    FragmentKey key;
    std::vector<std::int32_t> frames;  // in arrival order
    std::uint64_t coveredBytes = 0;    // distinct payload bytes received
    std::uint32_t totalBytes = 0;      // payload length its last fragment declares; 0 before that arrives
    bool complete = false;             // complete but not rebuilt: too large
};

// The datagrams the module still holds, as far as ipdecode can tell, and
// what they cost to hold.
struct HeldDatagrams {
    std::uint64_t datagrams = 0;  // candidates held, those too large to rebuild among them
    std::uint64_t bytes = 0;      // memory held for them, estimated
};

class FragmentTracker {
public:
    FragmentTracker();
    FragmentTracker(const FragmentTracker &) = delete;
    FragmentTracker &operator=(const FragmentTracker &) = delete;
    ~FragmentTracker();

    FragmentFinding Add(const FragmentArrival &arrival);
    // A fragment held from before the key's previous delivery, spliced into
    // the datagram delivered now, whose bytes differ from those of a
    // fragment that came after that delivery.
    struct Leftover {
        std::int32_t frame = 0;        // 0: none
        std::uint32_t firstByte = 0;   // the bytes that differ, inclusive
        std::uint32_t lastByte = 0;
        std::int32_t differsFrom = 0;  // the later fragment's frame
    };
    struct Overlaps {
        bool found = false;  // ipdecode held the datagram
        std::int32_t overlapping = 0;  // fragments that overlapped bytes held before them
        std::int32_t conflicting = 0;  // of which some bytes differed
        // The target policies that would rebuild other bytes from its
        // fragments than the module did.
        PolicySet otherPolicies = 0;
        Leftover leftover;
    };
    // The module delivered a datagram of this key rebuilt from these
    // frames: its candidate is forgotten.
    Overlaps Delivered(const FragmentKey &key, std::span<const std::int32_t> frames);
    // The first complete candidate of the key could not be rebuilt: true
    // the first time this is said of that candidate, with its frames.
    bool MarkTooLarge(const FragmentKey &key, std::vector<std::int32_t> &frames);
    // The payload of the key's first complete candidate, rebuilt by the
    // module's rule from the bytes held; false when there is none.
    bool RebuildFirstComplete(const FragmentKey &key, std::vector<std::uint8_t> &payload);

    // Every candidate still held, keys in no particular order, candidates
    // of one key in creation order.
    std::vector<PendingDatagram> Pending() const;
    // The candidates still held and not complete, by their first frame, up
    // to limit of them, one at a time; gives how many there are.
    std::size_t VisitIncomplete(std::size_t limit, const std::function<void(const PendingDatagram &)> &visit) const;
    std::size_t Keys() const { return keys_.Size(); }
    // Fragments and payload bytes held: what the record costs.
    std::uint64_t HeldFragments() const { return heldFragments_; }
    std::uint64_t HeldBytes() const { return heldBytes_; }
    // Every candidate still held, and an estimate of the memory held for
    // them: this record's blocks by their sizes, and the module's record
    // (the payload of each fragment it copies, and its own cost per
    // datagram and per fragment). Linear in what each key holds, so that
    // the sums over the shards of a capture are the whole run's.
    // Counted without allocating: said when memory has run out.
    HeldDatagrams Held() const;

private:
    struct Piece {
        std::uint32_t offset;
        std::uint32_t length;
        std::int32_t frame;
        bool overlapped;
        bool conflicting;
    };
    struct Candidate {
        explicit Candidate(std::pmr::memory_resource *memory) : pieces(memory), beyond(memory) {}
        std::pmr::vector<Piece> pieces;  // arrival order
        // Bytes 0 to `covered` are all held; the pieces that start beyond
        // it wait in a min-heap by offset until it reaches them, so that
        // each piece joins the prefix once.
        std::pmr::vector<std::pair<std::uint32_t, std::uint32_t>> beyond;
        std::uint32_t covered = 0;
        std::uint32_t total = 0;
        bool complete = false;
        bool reportedTooLarge = false;
    };
    // The byte ranges of the key held, disjoint, each as start << 32 | end
    // (ordered by start, and a node of the map smaller than with a pair),
    // to a block of their own bytes, exactly their size.
    static std::uint32_t StartOf(std::uint64_t range) { return static_cast<std::uint32_t>(range >> 32); }
    static std::uint32_t EndOf(std::uint64_t range) { return static_cast<std::uint32_t>(range); }
    // The small fields first, where they fill the padding after the key.
    struct KeyRecord {
        explicit KeyRecord(std::pmr::memory_resource *memory) : candidates(memory), segments(memory) {}
        FragmentKey key;
        // Candidates before `front` are delivered ones whose places are
        // kept until they are half the vector, so that delivering the
        // first, as the module mostly does, moves none of the others.
        std::uint32_t front = 0;
        // Whether holders_ counts the pieces of this key. A fragment that
        // brings bytes not held before repeats no piece and joins the first
        // candidate, so the count is only taken (and from then on kept) once
        // a fragment of the key brings nothing new.
        bool counted = false;
        // The frame that completed the last candidate delivered while
        // others were held; 0 before that.
        std::int32_t lastDelivered = 0;
        std::pmr::vector<Candidate> candidates;  // creation order
        std::pmr::map<std::uint64_t, std::uint8_t *> segments;
        std::span<Candidate> Live() { return std::span(candidates).subspan(front); }
        std::span<const Candidate> Live() const { return std::span(candidates).subspan(front); }
    };
    // A piece's {offset, length} within one key. The candidates holding it
    // are always the first few of the key (a fragment joins the first that
    // lacks it, and removing any candidate keeps that so): their count
    // names the candidate the next repeat joins.
    struct PieceKey {
        std::uint32_t record;
        std::uint32_t offset;
        std::uint32_t length;
        bool operator==(const PieceKey &) const = default;
    };
    struct PieceKeyHash {
        std::size_t operator()(const PieceKey &key) const;
    };

    std::uint32_t RecordOf(const FragmentKey &key);  // made when missing
    // Whether the fragment brought bytes no fragment of the key had brought.
    bool Compare(KeyRecord &record, const FragmentArrival &arrival, FragmentFinding &finding);
    Candidate &Join(std::uint32_t id, const FragmentArrival &arrival, const FragmentFinding &finding, bool repeatable);
    void CountHolders(std::uint32_t id, const Piece &piece);
    static void ExtendCoverage(Candidate &candidate, std::uint32_t offset, std::uint32_t end);
    static void Describe(const FragmentKey &key, const Candidate &candidate, PendingDatagram &datagram);
    void Forget(std::uint32_t id, std::size_t candidate);
    // The piece's own bytes: its copy, or the record's where they agree.
    std::span<const std::uint8_t> BytesOf(std::uint32_t id, const Piece &piece, std::vector<std::uint8_t> &scratch) const;
    void KeepOwnCopy(std::uint32_t id, const Piece &piece, std::span<const std::uint8_t> bytes);
    void DropOwnCopies(std::uint32_t id, const Candidate &candidate);
    // The candidate's fragments with their bytes, in arrival order.
    std::vector<PolicyFragment> FragmentsOf(std::uint32_t id, const Candidate &candidate);
    // After a delivery that leaves candidates: the record's bytes become
    // those of the pieces still held, first copy first.
    void RebuildSegments(std::uint32_t id);
    static constexpr std::size_t kRebuildLimit = 4096;
    // After a delivery that leaves candidates: the delivered ranges' bytes
    // leave the record, unless a piece still held has them.
    void ReleaseDelivered(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint32_t>> &ranges);
    void RemoveBytes(KeyRecord &record, std::uint32_t start, std::uint32_t end);
    Leftover FindLeftover(std::uint32_t id, std::size_t delivered);

    // Every block of the record comes from this pool: no call to the
    // allocator per fragment, no allocator header per block.
    std::pmr::unsynchronized_pool_resource memory_;
    // By id; ids of forgotten keys are reused. A deque, so that growing it
    // moves no record and never holds two copies of the table.
    std::deque<KeyRecord> records_;
    std::vector<std::uint32_t> freeIds_;
    FlatIndex<FragmentKey, FragmentKeyHash> keys_;  // to record ids
    FlatIndex<PieceKey, PieceKeyHash> holders_;     // to the count of candidates holding it
    std::uint64_t heldFragments_ = 0;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t heldCandidates_ = 0;
    std::uint64_t heldSegments_ = 0;
    std::uint64_t pieceBytes_ = 0;  // the fragments' payload, overlaps counted each time
    struct Gap {
        std::uint32_t start;
        std::uint32_t end;
    };
    // The own copies of pieces whose bytes conflict with the record's,
    // by record id, frame and offset.
    using OwnKey = std::tuple<std::uint32_t, std::int32_t, std::uint32_t>;
    std::map<OwnKey, std::vector<std::uint8_t>> own_;
    std::uint64_t ownBytes_ = 0;
    std::vector<std::vector<std::uint8_t>> fragmentBytes_;  // scratch of FragmentsOf
    std::vector<Gap> gaps_;                    // scratch of Compare
    std::vector<std::int32_t> wanted_, held_;  // scratch of Delivered
    std::vector<std::pair<std::uint32_t, std::uint32_t>> deliveredRanges_;
};

} // namespace tsp::ipdecode
