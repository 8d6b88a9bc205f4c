// What ipdecode itself makes of the frames it hands to the module, beside
// the module's own attributes: overlapping and conflicting fragments,
// oversize fragments, datagrams too large to rebuild behind their headers,
// the earlier frame a suspected duplicate repeats, header checksums left
// unverified, per-flow counts, and the datagrams still pending at the end.
//
// Fed the live pass of every IPv4 frame in capture order, after the module
// decoded it. Holds the fragments the module holds, a fixed table of
// recent packets, and counts for the flows that had a fragment, a
// duplicate or a rejected header; nothing per frame.
#pragma once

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

    // Everything but the header back to "nothing found".
    void ClearMarks();
};

// A datagram worth a second look: rebuilt from overlapping fragments, or
// complete but too large to rebuild.
struct NotableDatagram {
    FragmentKey key;
    std::vector<std::int32_t> frames;  // rebuilt order when delivered, arrival order when too large
    std::int32_t overlapping = 0;
    std::int32_t conflicting = 0;
    std::uint32_t tooLargeBytes = 0;   // 0 when it was delivered
};

struct AnalysisTotals {
    std::uint64_t overlapping = 0;          // fragments
    std::uint64_t conflicting = 0;          // fragments
    std::uint64_t oversize = 0;             // fragments
    std::uint64_t tooLarge = 0;             // datagrams
    std::uint64_t checksumNotVerified = 0;  // packets
    std::uint64_t overlappingDatagrams = 0; // delivered with at least one overlapping fragment
    std::uint64_t namedDuplicates = 0;      // duplicates whose earlier frame was found
};

class HostAnalysis {
public:
    // With a writer to feed, every frame's header is read whole (for the
    // detail of a reject and the options) and the earlier frame of a
    // duplicate is looked for; without one, a plain packet only counts.
    void ShowsFrames(bool shows) { perFrame_ = shows; }

    // Analyses one frame after the module's live pass over it. The result
    // stays valid until the next call; it is filled in for every frame only
    // with ShowsFrames (the default).
    const FrameFindings &Frame(const FrameInput &input, const PassOutcome &outcome, const PassDigest &digest)
    {
        // Most packets are accepted, unfragmented and no duplicate. With no
        // per-frame output they only count a checksum field of 0, here,
        // without the call or the header read, and the findings, which
        // nothing reads, are left as they were.
        if (!perFrame_ && !input.summaryPath && digest.corruptedCode < 0 && !digest.IsFragment() &&
            !digest.duplicated && outcome.status != E_FAIL && input.ipOffset < input.bytes.size() &&
            input.bytes.size() - input.ipOffset >= kIpv4MinimumHeaderLength) {
            const std::uint8_t *checksum = input.bytes.data() + input.ipOffset + 10;
            totals_.checksumNotVerified += (checksum[0] | checksum[1]) == 0 ? 1 : 0;
            return findings_;
        }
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
    const FlowTable &Flows() const { return flows_; }

private:
    const FrameFindings &AnyFrame(const FrameInput &input, const PassOutcome &outcome, const PassDigest &digest);
    void CountChecksum(std::uint16_t checksum);
    void Fragment(const FrameInput &input, const PassDigest &digest);
    void Unfragmented(const FrameInput &input, const PassDigest &digest, const PacketFields &fields);

    void Note(NotableDatagram datagram);

    bool perFrame_ = true;
    FrameFindings findings_;
    std::vector<NotableDatagram> notable_;
    std::vector<std::int32_t> frames_;  // scratch
    AnalysisTotals totals_;
    FragmentTracker fragments_;
    FlowTable flows_;
    RecentPackets recent_;
};

} // namespace tsp::ipdecode
