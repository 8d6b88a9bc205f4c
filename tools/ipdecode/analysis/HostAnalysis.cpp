#include "HostAnalysis.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tsp::ipdecode {

namespace {

constexpr std::uint32_t kMaximumMessage = 65535;
constexpr std::uint32_t kLargestDatagram = 65535;

// A 64-bit hash of a payload, 64 bytes at a time in eight independent
// lanes, so that hashing every rebuilt datagram costs little beside the
// copy the module made of it.
std::uint64_t PayloadHash(std::span<const std::uint8_t> bytes)
{
    constexpr std::uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
    std::uint64_t lane[8];
    for (std::uint64_t k = 0; k < 8; ++k) {
        lane[k] = (0x9E3779B97F4A7C15ull + k) * (bytes.size() + 1);
    }
    std::size_t i = 0;
    for (; i + 64 <= bytes.size(); i += 64) {
        std::uint64_t words[8];
        std::memcpy(words, bytes.data() + i, 64);
        for (std::size_t k = 0; k < 8; ++k) {
            lane[k] = (lane[k] ^ words[k]) * kMultiplier;
        }
    }
    std::uint64_t h = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        h = (h ^ lane[k] ^ (lane[k] >> 31)) * kMultiplier;
    }
    for (; i < bytes.size(); ++i) {
        h = (h ^ bytes[i]) * 0xC4CEB9FE1A85EC53ull;
    }
    return h ^ (h >> 29);
}

} // namespace

std::string_view FrameMarkName(FrameMark mark)
{
    switch (mark) {
    case FrameMark::Rejected: return "rejected";
    case FrameMark::Overlap: return "overlap";
    case FrameMark::ConflictingOverlap: return "conflicting-overlap";
    case FrameMark::Oversize: return "oversize";
    case FrameMark::TooLarge: return "too-large";
    case FrameMark::RebuiltByHost: return "rebuilt-by-host";
    case FrameMark::IllegalLength: return "illegal-length";
    case FrameMark::OverlappingFragments: return "overlapping-fragments";
    case FrameMark::OtherPolicies: return "other-target-policies";
    case FrameMark::LeftoverSpliced: return "leftover-fragment";
    case FrameMark::Retransmission: return "retransmission";
    case FrameMark::NamedDuplicate: return "duplicate";
    case FrameMark::ChecksumNotVerified: return "checksum-not-verified";
    }
    return "?";
}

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
    rebuiltByHost = false;
    illegalLength = 0;
    retransmissionOf = 0;
    otherPolicies = 0;
    leftover = {};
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
    currentFrame_ = input.frame;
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
        findings_.otherPolicies = overlaps.otherPolicies;
        findings_.leftover = overlaps.leftover;
        totals_.otherPolicies += overlaps.otherPolicies != 0 ? 1 : 0;
        totals_.leftoverSpliced += overlaps.leftover.frame != 0 ? 1 : 0;
        if (overlaps.overlapping > 0) {
            ++totals_.overlappingDatagrams;
            Note({key, digest.fragmentFrames, overlaps.overlapping, overlaps.conflicting, 0, overlaps.otherPolicies});
        }
        CheckRetransmission(input, key);
    } else if (found.buildDue && found.buildTooLarge) {
        TooLarge(key, h.HeaderLength(), found.buildBytes);
    }
}

void HostAnalysis::TooLarge(const FragmentKey &key, std::uint32_t headerLength, std::uint64_t payloadBytes)
{
    const std::uint64_t size = headerLength + payloadBytes;
    findings_.tooLargeBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
    // Said of every fragment that completes it again; counted and rebuilt once.
    const bool illegal = size > kLargestDatagram;
    findings_.illegalLength = illegal ? findings_.tooLargeBytes : 0;
    if (!fragments_.MarkTooLarge(key, frames_)) {
        return;
    }
    ++totals_.tooLarge;
    NotableDatagram notable{key, frames_, 0, 0, findings_.tooLargeBytes};
    notable.illegal = illegal;
    if (illegal) {
        ++totals_.illegalLength;
    } else if (fragments_.RebuildFirstComplete(key, hostRebuilt_)) {
        findings_.rebuiltByHost = true;
        hostRebuiltFrame_ = currentFrame_;
        notable.rebuiltByHost = true;
        ++totals_.rebuiltByHost;
    }
    Note(std::move(notable));
}

void HostAnalysis::CheckRetransmission(const FrameInput &input, const FragmentKey &key)
{
    const std::size_t prefix = input.ipOffset + findings_.header.HeaderLength();
    if (rebuilt_.size() < prefix) {
        return;
    }
    const std::span<const std::uint8_t> payload = rebuilt_.subspan(prefix);
    if (recentRebuilt_.empty()) {
        recentRebuilt_.resize(kRebuiltSlots);
    }
    Rebuilt &slot = recentRebuilt_[FragmentKeyHash{}(key) % kRebuiltSlots];
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint64_t hash = PayloadHash(payload);
    // The whole key compared; the bytes by their length and a 64-bit hash.
    if (slot.frame != 0 && slot.key == key && slot.length == length && slot.hash == hash) {
        findings_.retransmissionOf = slot.frame;
        ++totals_.retransmissions;
        return;
    }
    slot = {key, input.frame, length, hash};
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
