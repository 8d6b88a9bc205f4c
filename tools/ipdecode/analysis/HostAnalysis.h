// What ipdecode itself makes of the frames it hands to the module, beside
// the module's own attributes: overlapping and conflicting fragments,
// oversize fragments, datagrams too large to rebuild behind their headers
// (rebuilt here when they are legal, marked illegal beyond 65535 bytes),
// the target policies that would rebuild other bytes, a datagram rebuilt
// again from a second copy, a fragment left from an earlier datagram of
// the key, the earlier frame a suspected duplicate repeats, header
// checksums left unverified, per-flow counts, and the datagrams still
// pending at the end.
//
// Fed the live pass of every IPv4 frame in capture order, after the module
// decoded it. Holds the fragments the module holds, a fixed table of
// recent packets, and counts for the flows that had a fragment, a
// duplicate or a rejected header; nothing per frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "FlowTable.h"
#include "FragmentTracker.h"
#include "HeaderView.h"
#include "RecentPackets.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

struct FrameInput {
    std::int32_t frame = 0;
    std::int64_t timeMicros = 0;
    std::int64_t stamp = 0;               // the message stamp handed to the module
    std::span<const std::uint8_t> bytes;  // the whole frame as captured
    std::uint32_t ipOffset = 0;
    bool summaryPath = false;             // the module's header summary path, which keeps no tables
};

struct FrameFindings {
    // The header as ipdecode reads it.
    HeaderView header;
    bool rejected = false;
    bool fragment = false;     // went to the module's fragment step
    bool overlap = false;      // shares bytes with a fragment held before it
    bool conflicting = false;  // and those bytes differ
    bool oversize = false;     // ends beyond 65535 bytes: offset + total length
    // The datagram this frame completes is not rebuilt: its size (IPv4
    // header and payload), or 0.
    std::uint32_t tooLargeBytes = 0;
    // On the frame that completes a datagram: how many of its fragments
    // overlapped bytes held before them, and how many of those differed.
    std::int32_t overlappingFragments = 0;
    std::int32_t conflictingFragments = 0;
    // A suspected duplicate whose earlier frame ipdecode found.
    bool duplicateNamed = false;
    std::int32_t duplicateOf = 0;
    std::int64_t duplicateDeltaMicros = 0;
    bool checksumNotVerified = false;  // accepted with a checksum field of 0
    // The datagram too large for the module was rebuilt by ipdecode from
    // the bytes it holds (HostAnalysis::HostRebuilt).
    bool rebuiltByHost = false;
    // The datagram would pass 65535 bytes (a ping of death): its length, or 0.
    std::uint32_t illegalLength = 0;
    // The datagram the module rebuilt repeats, key and bytes, the one it
    // rebuilt at this frame; 0 when it does not.
    std::int32_t retransmissionOf = 0;
    // The target policies that would rebuild other bytes from the
    // fragments of the datagram rebuilt here.
    PolicySet otherPolicies = 0;
    // A fragment held from an earlier datagram of the key went into the one
    // rebuilt here.
    FragmentTracker::Leftover leftover;

    // Everything but the header back to "nothing found".
    void ClearMarks();
};

// Each kind of mark a frame can carry, named, for lists of them (the
// report's expert list).
enum class FrameMark : std::uint8_t {
    Rejected,
    Overlap,
    ConflictingOverlap,
    Oversize,
    TooLarge,
    RebuiltByHost,
    IllegalLength,
    OverlappingFragments,
    OtherPolicies,
    LeftoverSpliced,
    Retransmission,
    NamedDuplicate,
    ChecksumNotVerified,
};
inline constexpr FrameMark kFrameMarks[] = {
    FrameMark::Rejected,      FrameMark::Overlap,         FrameMark::ConflictingOverlap,
    FrameMark::Oversize,      FrameMark::TooLarge,        FrameMark::RebuiltByHost,
    FrameMark::IllegalLength, FrameMark::OverlappingFragments, FrameMark::OtherPolicies,
    FrameMark::LeftoverSpliced, FrameMark::Retransmission, FrameMark::NamedDuplicate,
    FrameMark::ChecksumNotVerified};
// "rebuilt-by-host", "illegal-length", "retransmission", ...
std::string_view FrameMarkName(FrameMark mark);
// Inline: the report asks it of every frame, one mark at a time.
inline bool HasMark(const FrameFindings &f, FrameMark mark)
{
    switch (mark) {
    case FrameMark::Rejected: return f.rejected;
    case FrameMark::Overlap: return f.overlap && !f.conflicting;
    case FrameMark::ConflictingOverlap: return f.conflicting;
    case FrameMark::Oversize: return f.oversize;
    case FrameMark::TooLarge: return f.tooLargeBytes != 0 && !f.rebuiltByHost && f.illegalLength == 0;
    case FrameMark::RebuiltByHost: return f.rebuiltByHost;
    case FrameMark::IllegalLength: return f.illegalLength != 0;
    case FrameMark::OverlappingFragments: return f.overlappingFragments > 0;
    case FrameMark::OtherPolicies: return f.otherPolicies != 0;
    case FrameMark::LeftoverSpliced: return f.leftover.frame != 0;
    case FrameMark::Retransmission: return f.retransmissionOf != 0;
    case FrameMark::NamedDuplicate: return f.duplicateNamed;
    case FrameMark::ChecksumNotVerified: return f.checksumNotVerified;
    }
    return false;
}

// Whether HasMark is true of any kind, in one pass over the fields.
inline bool AnyMark(const FrameFindings &f)
{
    return f.rejected || f.overlap || f.conflicting || f.oversize || f.tooLargeBytes != 0 || f.rebuiltByHost ||
           f.illegalLength != 0 || f.overlappingFragments > 0 || f.otherPolicies != 0 || f.leftover.frame != 0 ||
           f.retransmissionOf != 0 || f.duplicateNamed || f.checksumNotVerified;
}

// A datagram worth a second look: rebuilt from overlapping fragments, or
// complete but too large to rebuild.
struct NotableDatagram {
    FragmentKey key;
    std::vector<std::int32_t> frames;  // rebuilt order when delivered, arrival order when too large
    std::int32_t overlapping = 0;
    std::int32_t conflicting = 0;
    std::uint32_t tooLargeBytes = 0;   // 0 when it was delivered
    PolicySet otherPolicies = 0;
    bool rebuiltByHost = false;
    bool illegal = false;              // too large, and beyond 65535 bytes
};

struct AnalysisTotals {
    std::uint64_t overlapping = 0;          // fragments
    std::uint64_t conflicting = 0;          // fragments
    std::uint64_t oversize = 0;             // fragments
    std::uint64_t tooLarge = 0;             // datagrams
    std::uint64_t checksumNotVerified = 0;  // packets
    std::uint64_t overlappingDatagrams = 0; // delivered with at least one overlapping fragment
    std::uint64_t namedDuplicates = 0;      // duplicates whose earlier frame was found
    std::uint64_t rebuiltByHost = 0;        // datagrams too large for the module, rebuilt by ipdecode
    std::uint64_t illegalLength = 0;        // datagrams beyond 65535 bytes
    std::uint64_t retransmissions = 0;      // datagrams rebuilt again, same key and bytes
    std::uint64_t otherPolicies = 0;        // datagrams other target policies rebuild differently
    std::uint64_t leftoverSpliced = 0;      // datagrams rebuilt with a fragment left from an earlier one
};

class HostAnalysis {
public:
    // With a writer to feed, every frame's header is read whole (for the
    // detail of a reject and the options) and the earlier frame of a
    // duplicate is looked for; without one, a plain packet only counts.
    void ShowsFrames(bool shows) { perFrame_ = shows; }

    // Analyses one frame after the module's live pass over it. The result
    // stays valid until the next call. Its marks are those of every frame
    // either way; without ShowsFrames a plain packet's header is not read
    // and no duplicate names its earlier frame. rebuilt: the message the
    // module rebuilt on this frame (the frame's headers, then the
    // datagram's payload), if it rebuilt one.
    const FrameFindings &Frame(const FrameInput &input, const PassOutcome &outcome, const PassDigest &digest,
                               std::span<const std::uint8_t> rebuilt = {})
    {
        // Most packets are accepted, unfragmented and no duplicate. With no
        // per-frame output they only count a checksum field of 0, here,
        // without the call or the header read, and get findings of that
        // mark alone.
        if (!perFrame_ && !input.summaryPath && digest.corruptedCode < 0 && !digest.IsFragment() &&
            !digest.duplicated && outcome.status != E_FAIL && input.ipOffset < input.bytes.size() &&
            input.bytes.size() - input.ipOffset >= kIpv4MinimumHeaderLength) {
            const std::uint8_t *checksum = input.bytes.data() + input.ipOffset + 10;
            const bool unverified = (checksum[0] | checksum[1]) == 0;
            totals_.checksumNotVerified += unverified ? 1 : 0;
            return plain_[unverified ? 1 : 0];
        }
        rebuilt_ = rebuilt;
        return AnyFrame(input, outcome, digest);
    }

    const AnalysisTotals &Totals() const { return totals_; }
    // Datagrams still pending and not complete, by their first frame: up
    // to limit of them, one at a time, and how many there are.
    std::size_t VisitIncomplete(std::size_t limit, const std::function<void(const PendingDatagram &)> &visit) const
    {
        return fragments_.VisitIncomplete(limit, visit);
    }
    std::vector<RankedFlow> TopFlows(std::size_t n, std::uint64_t FlowCounts::*count) const
    {
        return flows_.Top(n, count);
    }
    // The first kNotableKept such datagrams; the totals count them all.
    static constexpr std::size_t kNotableKept = 1000;
    const std::vector<NotableDatagram> &Notable() const { return notable_; }
    const FragmentTracker &Fragments() const { return fragments_; }
    // The payload of the datagram ipdecode rebuilt on this frame
    // (FrameFindings::rebuiltByHost), valid until the next; empty for
    // another frame. Asked by frame: without per-frame output the findings
    // of most frames are not filled in.
    std::span<const std::uint8_t> HostRebuilt(std::int32_t frame) const
    {
        return frame == hostRebuiltFrame_ ? std::span<const std::uint8_t>(hostRebuilt_) : std::span<const std::uint8_t>();
    }
    const FlowTable &Flows() const { return flows_; }

private:
    const FrameFindings &AnyFrame(const FrameInput &input, const PassOutcome &outcome, const PassDigest &digest);
    void CountChecksum(std::uint16_t checksum);
    void Fragment(const FrameInput &input, const PassDigest &digest);
    void Unfragmented(const FrameInput &input, const PassDigest &digest, const PacketFields &fields);

    void Note(NotableDatagram datagram);
    void TooLarge(const FragmentKey &key, std::uint32_t headerLength, std::uint64_t payloadBytes);
    void CheckRetransmission(const FrameInput &input, const FragmentKey &key);

    bool perFrame_ = true;
    FrameFindings findings_;
    // A plain packet's findings without per-frame output: nothing found,
    // or a checksum field of 0 (its header left unread).
    std::array<FrameFindings, 2> plain_ = [] {
        std::array<FrameFindings, 2> plain{};
        plain[1].checksumNotVerified = true;
        return plain;
    }();
    std::vector<NotableDatagram> notable_;
    std::vector<std::int32_t> frames_;  // scratch
    AnalysisTotals totals_;
    FragmentTracker fragments_;
    FlowTable flows_;
    RecentPackets recent_;
    std::vector<std::uint8_t> hostRebuilt_;
    std::int32_t hostRebuiltFrame_ = 0;
    std::int32_t currentFrame_ = 0;
    std::span<const std::uint8_t> rebuilt_;  // Frame's, for the frame in hand
    // The datagrams the module rebuilt lately, one slot per key's hash:
    // enough to find a datagram sent twice, in a fixed table.
    struct Rebuilt {
        FragmentKey key;
        std::int32_t frame = 0;  // 0: empty
        std::uint32_t length = 0;
        std::uint64_t hash = 0;
    };
    static constexpr std::size_t kRebuiltSlots = 4096;
    std::vector<Rebuilt> recentRebuilt_;
};

} // namespace tsp::ipdecode
