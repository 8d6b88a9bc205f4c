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
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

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

class FragmentTracker {
public:
    FragmentFinding Add(const FragmentArrival &arrival);
    struct Overlaps {
        bool found = false;  // ipdecode held the datagram
        std::int32_t overlapping = 0;  // fragments that overlapped bytes held before them
        std::int32_t conflicting = 0;  // of which some bytes differed
    };
    // The module delivered a datagram of this key rebuilt from these
    // frames: its candidate is forgotten.
    Overlaps Delivered(const FragmentKey &key, std::span<const std::int32_t> frames);
    // The first complete candidate of the key could not be rebuilt: true
    // the first time this is said of that candidate, with its frames.
    bool MarkTooLarge(const FragmentKey &key, std::vector<std::int32_t> &frames);

    // Every candidate still held, keys in no particular order, candidates
    // of one key in creation order.
    std::vector<PendingDatagram> Pending() const;
    // The candidates still held and not complete, by their first frame, up
    // to limit of them, one at a time; gives how many there are.
    std::size_t VisitIncomplete(std::size_t limit, const std::function<void(const PendingDatagram &)> &visit) const;
    std::size_t Keys() const { return keys_.size(); }
    // Fragments and payload bytes held: what the record costs.
    std::uint64_t HeldFragments() const { return heldFragments_; }
    std::uint64_t HeldBytes() const { return heldBytes_; }

private:
    struct Piece {
        std::uint32_t offset;
        std::uint32_t length;
        std::int32_t frame;
        bool overlapped;
        bool conflicting;
    };
    struct Candidate {
        std::vector<Piece> pieces;  // arrival order
        // Bytes 0 to `covered` are all held; the pieces that start beyond
        // it wait in a min-heap by offset until it reaches them, so that
        // each piece joins the prefix once.
        std::uint32_t covered = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> beyond;
        std::uint32_t total = 0;
        bool complete = false;
        bool reportedTooLarge = false;
    };
    // Byte ranges of the key held, sorted and disjoint; their bytes at
    // `at` in the key's store.
    struct Segment {
        std::uint32_t start;
        std::uint32_t end;
        std::uint32_t at;
    };
    struct KeyRecord {
        std::vector<Candidate> candidates;  // creation order
        std::vector<Segment> segments;
        std::vector<std::uint8_t> bytes;    // each byte held once
    };

    void Compare(KeyRecord &record, const FragmentArrival &arrival, FragmentFinding &finding);
    static Candidate &Join(KeyRecord &record, const FragmentArrival &arrival, const FragmentFinding &finding);
    static void ExtendCoverage(Candidate &candidate, std::uint32_t offset, std::uint32_t end);
    static void Describe(const FragmentKey &key, const Candidate &candidate, PendingDatagram &datagram);
    void Forget(std::unordered_map<FragmentKey, KeyRecord, FragmentKeyHash>::iterator key, std::size_t candidate);

    std::unordered_map<FragmentKey, KeyRecord, FragmentKeyHash> keys_;
    std::uint64_t heldFragments_ = 0;
    std::uint64_t heldBytes_ = 0;
    std::vector<Segment> gaps_;  // scratch of Compare
    // Records of delivered keys, emptied with their storage kept, for the
    // next new keys: a steady stream of datagrams allocates little.
    static constexpr std::size_t kSpareRecords = 64;
    std::vector<KeyRecord> spares_;
    std::vector<std::int32_t> wanted_, held_;  // scratch of Delivered
};

} // namespace tsp::ipdecode
