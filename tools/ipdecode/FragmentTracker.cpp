#include "FragmentTracker.h"

#include <algorithm>
#include <cstring>

namespace tsp::ipdecode {

std::size_t FragmentKeyHash::operator()(const FragmentKey &key) const
{
    // A 64-bit mix of all four fields: keys of a flood differ in any of them.
    std::uint64_t h = (std::uint64_t{key.source} << 32 | key.destination) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{key.identification} << 8 | key.protocol) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void FragmentTracker::Compare(KeyRecord &record, const FragmentArrival &arrival, FragmentFinding &finding)
{
    const std::uint32_t start = arrival.offset;
    const std::uint32_t end = start + static_cast<std::uint32_t>(arrival.payload.size());
    if (start == end) {
        return;
    }
    std::vector<Segment> &segments = record.segments;
    // The first segment that ends after the fragment starts.
    auto it = std::upper_bound(segments.begin(), segments.end(), start,
                               [](std::uint32_t at, const Segment &s) { return at < s.end; });
    std::uint32_t cursor = start;
    gaps_.clear();
    for (; it != segments.end() && it->start < end; ++it) {
        if (it->start > cursor) {
            gaps_.push_back({cursor, it->start, 0});
        }
        const std::uint32_t from = std::max(cursor, it->start);
        const std::uint32_t to = std::min(end, it->end);
        finding.overlap = true;
        if (!finding.conflicting &&
            std::memcmp(arrival.payload.data() + (from - start), record.bytes.data() + it->at + (from - it->start),
                        to - from) != 0) {
            finding.conflicting = true;
        }
        cursor = to;
    }
    if (cursor < end) {
        gaps_.push_back({cursor, end, 0});
    }
    // Bytes no segment held yet are kept, each once.
    if (gaps_.empty()) {
        return;
    }
    const std::size_t before = record.bytes.size();
    for (Segment gap : gaps_) {
        gap.at = static_cast<std::uint32_t>(record.bytes.size());
        record.bytes.insert(record.bytes.end(), arrival.payload.begin() + (gap.start - start),
                            arrival.payload.begin() + (gap.end - start));
        const auto place = std::upper_bound(segments.begin(), segments.end(), gap.start,
                                            [](std::uint32_t at, const Segment &s) { return at < s.start; });
        segments.insert(place, gap);
    }
    heldBytes_ += record.bytes.size() - before;
}

FragmentTracker::Candidate &FragmentTracker::Join(KeyRecord &record, const FragmentArrival &arrival,
                                                  const FragmentFinding &finding)
{
    const auto length = static_cast<std::uint32_t>(arrival.payload.size());
    Candidate *joined = nullptr;
    for (Candidate &candidate : record.candidates) {
        const bool repeat = std::any_of(candidate.pieces.begin(), candidate.pieces.end(), [&](const Piece &p) {
            return p.offset == arrival.offset && p.length == length;
        });
        if (!repeat) {
            joined = &candidate;
            break;
        }
    }
    if (joined == nullptr) {
        joined = &record.candidates.emplace_back();
    }
    joined->pieces.push_back({arrival.offset, length, arrival.frame, finding.overlap, finding.conflicting});
    ExtendCoverage(*joined, arrival.offset, arrival.offset + length);
    if (arrival.last) {
        // The declared length: a last fragment cut short by the capture
        // leaves its tail missing.
        joined->total = arrival.offset + arrival.declaredLength;
    }
    joined->complete = joined->total != 0 && joined->covered >= joined->total;
    return *joined;
}

void FragmentTracker::ExtendCoverage(Candidate &candidate, std::uint32_t offset, std::uint32_t end)
{
    const auto later = [](const auto &a, const auto &b) { return a.first > b.first; };
    if (offset > candidate.covered) {
        candidate.beyond.emplace_back(offset, end);
        std::push_heap(candidate.beyond.begin(), candidate.beyond.end(), later);
        return;
    }
    candidate.covered = std::max(candidate.covered, end);
    while (!candidate.beyond.empty() && candidate.beyond.front().first <= candidate.covered) {
        candidate.covered = std::max(candidate.covered, candidate.beyond.front().second);
        std::pop_heap(candidate.beyond.begin(), candidate.beyond.end(), later);
        candidate.beyond.pop_back();
    }
}

FragmentFinding FragmentTracker::Add(const FragmentArrival &arrival)
{
    FragmentFinding finding;
    const auto [found, inserted] = keys_.try_emplace(arrival.key);
    KeyRecord &record = found->second;
    if (inserted && !spares_.empty()) {
        record = std::move(spares_.back());
        spares_.pop_back();
    }
    Compare(record, arrival, finding);
    ++heldFragments_;

    const Candidate &joined = Join(record, arrival, finding);
    if (!joined.complete) {
        return finding;
    }
    // The module builds the first complete candidate in creation order,
    // which need not be the one this fragment joined.
    finding.buildDue = true;
    for (const Candidate &candidate : record.candidates) {
        if (candidate.complete) {
            finding.buildBytes = candidate.total;
            break;
        }
    }
    finding.buildTooLarge = finding.buildBytes > arrival.room;
    return finding;
}

void FragmentTracker::Forget(std::unordered_map<FragmentKey, KeyRecord, FragmentKeyHash>::iterator key,
                             std::size_t candidate)
{
    std::vector<Candidate> &candidates = key->second.candidates;
    heldFragments_ -= candidates[candidate].pieces.size();
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(candidate));
    if (candidates.empty()) {
        KeyRecord &record = key->second;
        heldBytes_ -= record.bytes.size();
        if (spares_.size() < kSpareRecords) {
            record.segments.clear();
            record.bytes.clear();
            spares_.push_back(std::move(record));
        }
        keys_.erase(key);
    }
}

FragmentTracker::Overlaps FragmentTracker::Delivered(const FragmentKey &key, std::span<const std::int32_t> frames)
{
    Overlaps overlaps;
    const auto found = keys_.find(key);
    if (found == keys_.end()) {
        return overlaps;
    }
    std::vector<std::int32_t> &wanted = wanted_;
    wanted.assign(frames.begin(), frames.end());
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::int32_t> &held = held_;
    std::vector<Candidate> &candidates = found->second.candidates;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::vector<Piece> &pieces = candidates[i].pieces;
        if (!candidates[i].complete || pieces.size() != wanted.size()) {
            continue;
        }
        held.clear();
        for (const Piece &piece : pieces) {
            held.push_back(piece.frame);
        }
        std::sort(held.begin(), held.end());
        if (held != wanted) {
            continue;
        }
        overlaps.found = true;
        for (const Piece &piece : pieces) {
            overlaps.overlapping += piece.overlapped ? 1 : 0;
            overlaps.conflicting += piece.conflicting ? 1 : 0;
        }
        Forget(found, i);
        break;
    }
    return overlaps;
}

bool FragmentTracker::MarkTooLarge(const FragmentKey &key, std::vector<std::int32_t> &frames)
{
    const auto found = keys_.find(key);
    if (found == keys_.end()) {
        return false;
    }
    for (Candidate &candidate : found->second.candidates) {
        if (!candidate.complete) {
            continue;
        }
        if (candidate.reportedTooLarge) {
            return false;
        }
        candidate.reportedTooLarge = true;
        frames.clear();
        for (const Piece &piece : candidate.pieces) {
            frames.push_back(piece.frame);
        }
        return true;
    }
    return false;
}

void FragmentTracker::Describe(const FragmentKey &key, const Candidate &candidate, PendingDatagram &datagram)
{
    datagram.key = key;
    datagram.totalBytes = candidate.total;
    datagram.complete = candidate.complete;
    datagram.frames.clear();
    datagram.coveredBytes = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    for (const Piece &piece : candidate.pieces) {
        datagram.frames.push_back(piece.frame);
        ranges.emplace_back(piece.offset, piece.offset + piece.length);
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint32_t reached = 0;
    for (const auto &[from, to] : ranges) {
        const std::uint32_t start = std::max(from, reached);
        if (to > start) {
            datagram.coveredBytes += to - start;
            reached = to;
        }
    }
}

std::vector<PendingDatagram> FragmentTracker::Pending() const
{
    std::vector<PendingDatagram> pending;
    for (const auto &[key, record] : keys_) {
        for (const Candidate &candidate : record.candidates) {
            Describe(key, candidate, pending.emplace_back());
        }
    }
    return pending;
}

std::size_t FragmentTracker::VisitIncomplete(std::size_t limit,
                                             const std::function<void(const PendingDatagram &)> &visit) const
{
    struct Ref {
        std::int32_t firstFrame;
        const FragmentKey *key;
        const Candidate *candidate;
    };
    std::vector<Ref> refs;
    for (const auto &[key, record] : keys_) {
        for (const Candidate &candidate : record.candidates) {
            if (!candidate.complete && !candidate.pieces.empty()) {
                refs.push_back({candidate.pieces.front().frame, &key, &candidate});
            }
        }
    }
    const std::size_t shown = std::min(limit, refs.size());
    const auto earlier = [](const Ref &a, const Ref &b) { return a.firstFrame < b.firstFrame; };
    std::partial_sort(refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(shown), refs.end(), earlier);
    PendingDatagram datagram;
    for (std::size_t i = 0; i < shown; ++i) {
        Describe(*refs[i].key, *refs[i].candidate, datagram);
        visit(datagram);
    }
    return refs.size();
}

} // namespace tsp::ipdecode
