/*
 * Sets the module's result for a frame beside the host's own reading of its header, and turns the
 * two into findings, per-flow counts and running totals. Frame is the entry point for each frame:
 * it fills findings_.header, then passes an accepted frame either to Fragment, which works with
 * the fragment tracker, or to Unfragmented, which works with the flow's packet history. Both read
 * that header, so it must be filled first. Tracker and history compare a frame with earlier ones,
 * so frames must come in arrival order.
 */
#include "HostAnalysis.h"

#include <algorithm>
#include <utility>

namespace tsp::ipdecode {

namespace {

constexpr std::uint32_t kMaximumMessage = 65535;

} // namespace

// The result refers to findings_, which the next call overwrites. The order of the exits decides
// what is counted: a summary-path frame touches no flow, a rejected one raises frames and
// rejected, and one that ends in E_FAIL raises frames alone.
const FrameFindings &HostAnalysis::Frame(const FrameInput &input, const PassOutcome &outcome,
                                         const PassDigest &digest)
{
    findings_ = FrameFindings{};
    // subspan needs an offset within the span: with 10 bytes captured and ipOffset 14 the offset
    // becomes 10, which gives an empty view.
    const std::span<const std::uint8_t> ip = input.bytes.subspan(std::min<std::size_t>(input.ipOffset, input.bytes.size()));
    findings_.header = ReadHeaderView(ip.data(), ip.size());
    if (input.summaryPath) {
        return findings_;
    }
    const HeaderView &h = findings_.header;
    findings_.rejected = digest.corruptedCode >= 0;
    // A header cut short before its addresses belongs to no flow.
    FlowRecord *flow = h.hasAddresses
                           ? &flows_.Of({h.fields.source, h.fields.destination, h.fields.protocol})
                           : nullptr;
    if (flow != nullptr) {
        ++flow->counts.frames;
    }
    if (findings_.rejected) {
        if (flow != nullptr) {
            ++flow->counts.rejected;
        }
        return findings_;
    }
    // The null test also guards the *flow passed on below.
    if (outcome.status == E_FAIL || flow == nullptr) {
        return findings_;
    }
    findings_.checksumNotVerified = h.fields.checksum == 0;
    totals_.checksumNotVerified += findings_.checksumNotVerified ? 1 : 0;
    if (h.fields.IsFragment()) {
        Fragment(input, digest, *flow);
    } else {
        Unfragmented(input, digest, *flow);
    }
    return findings_;
}

void HostAnalysis::Fragment(const FrameInput &input, const PassDigest &digest, FlowRecord &flow)
{
    const HeaderView &h = findings_.header;
    findings_.fragment = true;
    ++flow.counts.fragments;
    const FragmentKey key{h.fields.source, h.fields.destination, h.fields.identification, h.fields.protocol};
    const std::uint32_t prefix = input.ipOffset + h.HeaderLength();
    FragmentArrival arrival;
    arrival.key = key;
    arrival.offset = h.fields.FragmentOffsetBytes();
    // An accepted header lies whole within the frame, payload after it.
    arrival.payload = input.bytes.subspan(prefix, h.PayloadPresent());
    arrival.declaredLength = h.fields.totalLength - h.HeaderLength();
    arrival.last = !h.fields.moreFragments;
    arrival.frame = input.frame;
    // With ipOffset 14 and a 20-byte header, prefix is 34 and room 65501; the test keeps the
    // unsigned subtraction from wrapping.
    arrival.room = prefix < kMaximumMessage ? kMaximumMessage - prefix : 0;

    // Add must come before Delivered and MarkTooLarge, because the arriving fragment may be the
    // one that completes the candidate they look for.
    const FragmentFinding found = fragments_.Add(arrival);
    findings_.overlap = found.overlap;
    findings_.conflicting = found.conflicting;
    // The header counts as well: offset 64000 with total length 1536 makes 65536, one byte too
    // many.
    findings_.oversize = arrival.offset + h.fields.totalLength > kMaximumMessage;
    totals_.overlapping += found.overlap ? 1 : 0;
    totals_.conflicting += found.conflicting ? 1 : 0;
    totals_.oversize += findings_.oversize ? 1 : 0;

    if (digest.fragment == PassDigest::Fragment::Reassembled) {
        const FragmentTracker::Overlaps overlaps = fragments_.Delivered(key, digest.fragmentFrames);
        findings_.overlappingFragments = overlaps.overlapping;
        findings_.conflictingFragments = overlaps.conflicting;
        if (overlaps.overlapping > 0) {
            ++totals_.overlappingDatagrams;
            Note({key, digest.fragmentFrames, overlaps.overlapping, overlaps.conflicting, 0});
        }
    } else if (found.buildDue && found.buildTooLarge) {
        const std::uint64_t size = h.HeaderLength() + found.buildBytes;
        findings_.tooLargeBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
        // True once per candidate, so further fragments of it set tooLargeBytes again but do not
        // raise the total or add a note.
        if (fragments_.MarkTooLarge(key, frames_)) {
            ++totals_.tooLarge;
            Note({key, frames_, 0, 0, findings_.tooLargeBytes});
        }
    }
}

void HostAnalysis::Unfragmented(const FrameInput &input, const PassDigest &digest, FlowRecord &flow)
{
    const Ipv4Header &fields = findings_.header.fields;
    if (digest.duplicated) {
        ++flow.counts.duplicates;
    }
    // The module neither records nor compares identification 0.
    if (fields.identification == 0) {
        return;
    }
    if (digest.duplicated) {
        if (const RecordedPacket *earlier =
                flow.history.DuplicateOf(fields.identification, fields.totalLength, input.stamp)) {
            findings_.duplicateNamed = true;
            findings_.duplicateOf = earlier->frame;
            findings_.duplicateDeltaMicros = input.timeMicros - earlier->timeMicros;
            ++totals_.namedDuplicates;
        }
        return;
    }
    // A duplicate has returned above and is not recorded, so a third copy cannot be named a
    // duplicate of the second.
    flow.history.Record({input.stamp, input.timeMicros, input.frame, fields.identification, fields.totalLength});
}

// Keeps the first kNotableKept datagrams and drops later ones; the totals go on counting.
void HostAnalysis::Note(NotableDatagram datagram)
{
    if (notable_.size() < kNotableKept) {
        notable_.push_back(std::move(datagram));
    }
}

std::vector<PendingDatagram> HostAnalysis::Incomplete() const
{
    std::vector<PendingDatagram> pending = fragments_.Pending();
    // Dropping records without frames also makes front() valid in the sort below.
    std::erase_if(pending, [](const PendingDatagram &d) { return d.complete || d.frames.empty(); });
    std::sort(pending.begin(), pending.end(),
              [](const PendingDatagram &a, const PendingDatagram &b) { return a.frames.front() < b.frames.front(); });
    return pending;
}

} // namespace tsp::ipdecode
