#include "HostAnalysis.h"

#include <algorithm>
#include <utility>

namespace tsp::ipdecode {

namespace {

constexpr std::uint32_t kMaximumMessage = 65535;

} // namespace

void FrameFindings::ClearMarks()
{
    rejected = false;
    fragment = false;
    overlap = false;
    conflicting = false;
    oversize = false;
    tooLargeBytes = 0;
    overlappingFragments = 0;
    conflictingFragments = 0;
    duplicateNamed = false;
    duplicateOf = 0;
    duplicateDeltaMicros = 0;
    checksumNotVerified = false;
}

const FrameFindings &HostAnalysis::AnyFrame(const FrameInput &input, const PassOutcome &outcome,
                                            const PassDigest &digest)
{
    const std::size_t at = std::min<std::size_t>(input.ipOffset, input.bytes.size());
    const std::span<const std::uint8_t> ip = input.bytes.subspan(at);
    const bool accepted = !input.summaryPath && digest.corruptedCode < 0 && outcome.status != E_FAIL &&
                          ip.size() >= kIpv4MinimumHeaderLength;
    findings_.ClearMarks();
    findings_.header = ReadHeaderView(ip.data(), ip.size());
    if (input.summaryPath) {
        return findings_;
    }
    const HeaderView &h = findings_.header;
    findings_.rejected = digest.corruptedCode >= 0;
    // A header cut short before its addresses belongs to no flow.
    if (!h.hasAddresses) {
        return findings_;
    }
    if (findings_.rejected) {
        ++flows_.Of({h.fields.source, h.fields.destination, h.fields.protocol}).rejected;
        return findings_;
    }
    if (!accepted) {
        return findings_;
    }
    CountChecksum(h.fields.checksum);
    if (h.fields.IsFragment()) {
        ++flows_.Of({h.fields.source, h.fields.destination, h.fields.protocol}).fragments;
        Fragment(input, digest);
    } else {
        Unfragmented(input, digest,
                     {h.fields.source, h.fields.destination, h.fields.identification, h.fields.totalLength,
                      h.fields.protocol});
    }
    return findings_;
}

void HostAnalysis::CountChecksum(std::uint16_t checksum)
{
    // The module accepts a checksum field of 0 without summing the header.
    findings_.checksumNotVerified = checksum == 0;
    totals_.checksumNotVerified += findings_.checksumNotVerified ? 1 : 0;
}

void HostAnalysis::Fragment(const FrameInput &input, const PassDigest &digest)
{
    const HeaderView &h = findings_.header;
    findings_.fragment = true;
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
    arrival.room = prefix < kMaximumMessage ? kMaximumMessage - prefix : 0;

    const FragmentFinding found = fragments_.Add(arrival);
    findings_.overlap = found.overlap;
    findings_.conflicting = found.conflicting;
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
        if (fragments_.MarkTooLarge(key, frames_)) {
            ++totals_.tooLarge;
            Note({key, frames_, 0, 0, findings_.tooLargeBytes});
        }
    }
}

void HostAnalysis::Unfragmented(const FrameInput &input, const PassDigest &digest, const PacketFields &fields)
{
    if (digest.duplicated) {
        ++flows_.Of({fields.source, fields.destination, fields.protocol}).duplicates;
    }
    // The module neither records nor compares identification 0.
    if (fields.identification == 0) {
        return;
    }
    if (!digest.duplicated) {
        recent_.Record(fields, {input.stamp, input.timeMicros, input.frame});
        return;
    }
    if (const std::optional<RecordedPacket> earlier = recent_.DuplicateOf(fields, input.stamp)) {
        findings_.duplicateNamed = true;
        findings_.duplicateOf = earlier->frame;
        findings_.duplicateDeltaMicros = input.timeMicros - earlier->timeMicros;
        ++totals_.namedDuplicates;
    }
}

void HostAnalysis::Note(NotableDatagram datagram)
{
    if (notable_.size() < kNotableKept) {
        notable_.push_back(std::move(datagram));
    }
}

} // namespace tsp::ipdecode
