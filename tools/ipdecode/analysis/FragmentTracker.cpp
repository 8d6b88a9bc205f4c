#include "FragmentTracker.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tsp::ipdecode {

std::size_t FragmentKeyHash::operator()(const FragmentKey &key) const
{
    // A 64-bit mix of all four fields: keys of a flood differ in any of them.
    std::uint64_t h = (std::uint64_t{key.source} << 32 | key.destination) * 0x9E3779B97F4A7C15ull;
    h ^= (std::uint64_t{key.identification} << 8 | key.protocol) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::size_t FragmentTracker::PieceKeyHash::operator()(const PieceKey &key) const
{
    const std::uint64_t h = (std::uint64_t{key.record} << 32 | key.offset) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>((h ^ (h >> 31)) + key.length * 0xC2B2AE3D27D4EB4Full);
}

namespace {

// What the module's record of a datagram costs beside the fragments' payload
// it copies: its table entry and candidate, and each fragment's node. The
// module keeps them to itself; tsp_bench_flood measures them (the host
// guide's table of what each costs).
constexpr std::uint64_t kModuleBytesPerDatagram = 220;
constexpr std::uint64_t kModuleBytesPerFragment = 56;

// A node of a std::map beside its value: three links and the colour.
constexpr std::uint64_t kTreeNodeLinks = 4 * sizeof(void *);

using Segments = std::pmr::map<std::uint64_t, std::uint8_t *>;

// The bytes [offset, offset + length) as the segments hold them, 0 where
// none does.
void CopyFromSegments(const Segments &segments, std::uint32_t offset, std::uint32_t length,
                      std::vector<std::uint8_t> &out)
{
    out.assign(length, 0);
    const std::uint32_t end = offset + length;
    auto it = segments.upper_bound(std::uint64_t{offset} << 32 | UINT32_MAX);
    if (it != segments.begin()) {
        --it;
    }
    for (; it != segments.end() && static_cast<std::uint32_t>(it->first >> 32) < end; ++it) {
        const auto start = static_cast<std::uint32_t>(it->first >> 32);
        const auto stop = static_cast<std::uint32_t>(it->first);
        const std::uint32_t from = std::max(start, offset);
        const std::uint32_t to = std::min(stop, end);
        if (from < to) {
            std::memcpy(out.data() + (from - offset), it->second + (from - start), to - from);
        }
    }
}

} // namespace

FragmentTracker::FragmentTracker() = default;
FragmentTracker::~FragmentTracker() = default;

std::uint32_t FragmentTracker::RecordOf(const FragmentKey &key)
{
    if (const std::uint32_t *id = keys_.Find(key)) {
        return *id;
    }
    std::uint32_t id;
    if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = static_cast<std::uint32_t>(records_.size());
        records_.emplace_back(&memory_);
    }
    keys_.Insert(key, id);
    records_[id].key = key;
    return id;
}

bool FragmentTracker::Compare(KeyRecord &record, const FragmentArrival &arrival, FragmentFinding &finding)
{
    const std::uint32_t start = arrival.offset;
    const std::uint32_t end = start + static_cast<std::uint32_t>(arrival.payload.size());
    if (start == end) {
        return false;
    }
    auto &segments = record.segments;
    // The first segment that ends after the fragment starts: the one
    // before the first starting beyond it, if it reaches that far.
    auto it = segments.upper_bound(std::uint64_t{start} << 32 | UINT32_MAX);
    if (it != segments.begin() && EndOf(std::prev(it)->first) > start) {
        --it;
    }
    std::uint32_t cursor = start;
    gaps_.clear();
    for (; it != segments.end() && StartOf(it->first) < end; ++it) {
        const std::uint32_t held = StartOf(it->first);
        if (held > cursor) {
            gaps_.push_back({cursor, held});
        }
        const std::uint32_t from = std::max(cursor, held);
        const std::uint32_t to = std::min(end, EndOf(it->first));
        finding.overlap = true;
        if (!finding.conflicting &&
            std::memcmp(arrival.payload.data() + (from - start), it->second + (from - held), to - from) != 0) {
            finding.conflicting = true;
        }
        cursor = to;
    }
    if (cursor < end) {
        gaps_.push_back({cursor, end});
    }
    // Bytes no segment held yet are kept, each once.
    for (const Gap &gap : gaps_) {
        const std::size_t size = gap.end - gap.start;
        auto *bytes = static_cast<std::uint8_t *>(memory_.allocate(size, 1));
        std::memcpy(bytes, arrival.payload.data() + (gap.start - start), size);
        segments.emplace_hint(it, std::uint64_t{gap.start} << 32 | gap.end, bytes);
        heldBytes_ += size;
        ++heldSegments_;
    }
    return !gaps_.empty();
}

void FragmentTracker::CountHolders(std::uint32_t id, const Piece &piece)
{
    const PieceKey key{id, piece.offset, piece.length};
    if (std::uint32_t *holders = holders_.Find(key)) {
        ++*holders;
    } else {
        holders_.Insert(key, 1);
    }
}

FragmentTracker::Candidate &FragmentTracker::Join(std::uint32_t id, const FragmentArrival &arrival,
                                                  const FragmentFinding &finding, bool repeatable)
{
    KeyRecord &record = records_[id];
    const auto length = static_cast<std::uint32_t>(arrival.payload.size());
    const Piece piece{arrival.offset, length, arrival.frame, finding.overlap, finding.conflicting};
    if (repeatable && !record.counted) {
        record.counted = true;
        for (const Candidate &candidate : record.Live()) {
            for (const Piece &held : candidate.pieces) {
                CountHolders(id, held);
            }
        }
    }
    // The first candidate that lacks this {offset, length}.
    std::size_t index = record.front;
    if (record.counted) {
        const std::uint32_t *holders = holders_.Find({id, piece.offset, piece.length});
        index += holders ? *holders : 0;
        CountHolders(id, piece);
    }
    if (index == record.candidates.size()) {
        record.candidates.emplace_back(&memory_);
        ++heldCandidates_;
    }
    Candidate &joined = record.candidates[index];
    joined.pieces.push_back(piece);
    pieceBytes_ += length;
    ExtendCoverage(joined, arrival.offset, arrival.offset + length);
    if (arrival.last) {
        // The declared length: a last fragment cut short by the capture
        // leaves its tail missing.
        joined.total = arrival.offset + arrival.declaredLength;
    }
    joined.complete = joined.total != 0 && joined.covered >= joined.total;
    return joined;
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
    const std::uint32_t id = RecordOf(arrival.key);
    const bool brought = Compare(records_[id], arrival, finding);
    ++heldFragments_;

    const Candidate &joined = Join(id, arrival, finding, !brought);
    if (finding.conflicting) {
        KeepOwnCopy(id, joined.pieces.back(), arrival.payload);
    }
    if (!joined.complete) {
        return finding;
    }
    // The module builds the first complete candidate in creation order,
    // which need not be the one this fragment joined.
    finding.buildDue = true;
    for (const Candidate &candidate : records_[id].Live()) {
        if (candidate.complete) {
            finding.buildBytes = candidate.total;
            break;
        }
    }
    finding.buildTooLarge = finding.buildBytes > arrival.room;
    return finding;
}

void FragmentTracker::Forget(std::uint32_t id, std::size_t candidate)
{
    KeyRecord &record = records_[id];
    auto &candidates = record.candidates;
    for (const Piece &piece : candidates[candidate].pieces) {
        if (!record.counted) {
            break;
        }
        const PieceKey key{id, piece.offset, piece.length};
        std::uint32_t *holders = holders_.Find(key);
        if (--*holders == 0) {
            holders_.Erase(key);
        }
    }
    DropOwnCopies(id, candidates[candidate]);
    heldFragments_ -= candidates[candidate].pieces.size();
    for (const Piece &piece : candidates[candidate].pieces) {
        pieceBytes_ -= piece.length;
    }
    --heldCandidates_;
    if (candidate == record.front) {
        candidates[candidate] = Candidate(&memory_);
        ++record.front;
        if (record.front > 16 && record.front * 2 > candidates.size()) {
            candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(record.front));
            record.front = 0;
        }
    } else {
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(candidate));
    }
    if (!record.Live().empty()) {
        return;
    }
    candidates.clear();
    record.front = 0;
    for (const auto &[range, bytes] : record.segments) {
        memory_.deallocate(bytes, EndOf(range) - StartOf(range), 1);
        heldBytes_ -= EndOf(range) - StartOf(range);
    }
    heldSegments_ -= record.segments.size();
    record.segments.clear();
    record.counted = false;
    keys_.Erase(record.key);
    freeIds_.push_back(id);
}

FragmentTracker::Overlaps FragmentTracker::Delivered(const FragmentKey &key, std::span<const std::int32_t> frames)
{
    Overlaps overlaps;
    const std::uint32_t *id = keys_.Find(key);
    if (id == nullptr) {
        return overlaps;
    }
    std::vector<std::int32_t> &wanted = wanted_;
    wanted.assign(frames.begin(), frames.end());
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::int32_t> &held = held_;
    auto &candidates = records_[*id].candidates;
    for (std::size_t i = records_[*id].front; i < candidates.size(); ++i) {
        const auto &pieces = candidates[i].pieces;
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
        std::int32_t completing = 0;
        for (const Piece &piece : pieces) {
            overlaps.overlapping += piece.overlapped ? 1 : 0;
            overlaps.conflicting += piece.conflicting ? 1 : 0;
            completing = std::max(completing, piece.frame);
        }
        const std::uint32_t record = *id;
        if (overlaps.conflicting > 0) {
            overlaps.otherPolicies = PoliciesDiffering(FragmentsOf(record, candidates[i]), candidates[i].total);
        }
        if (records_[record].lastDelivered != 0) {
            overlaps.leftover = FindLeftover(record, i);
        }
        // Forget drops the whole record with its last candidate.
        const bool survives = records_[record].Live().size() > 1;
        deliveredRanges_.clear();
        for (std::size_t k = 0; survives && k < pieces.size(); ++k) {
            deliveredRanges_.emplace_back(pieces[k].offset, pieces[k].length);
        }
        Forget(record, i);
        if (survives) {
            records_[record].lastDelivered = completing;
            ReleaseDelivered(record, deliveredRanges_);
        }
        break;
    }
    return overlaps;
}

std::span<const std::uint8_t> FragmentTracker::BytesOf(std::uint32_t id, const Piece &piece,
                                                       std::vector<std::uint8_t> &scratch) const
{
    if (const auto it = own_.find({id, piece.frame, piece.offset}); it != own_.end()) {
        return it->second;
    }
    CopyFromSegments(records_[id].segments, piece.offset, piece.length, scratch);
    return scratch;
}

void FragmentTracker::KeepOwnCopy(std::uint32_t id, const Piece &piece, std::span<const std::uint8_t> bytes)
{
    auto [it, added] = own_.try_emplace({id, piece.frame, piece.offset});
    if (added) {
        it->second.assign(bytes.begin(), bytes.end());
        ownBytes_ += bytes.size();
    }
}

void FragmentTracker::DropOwnCopies(std::uint32_t id, const Candidate &candidate)
{
    if (own_.empty()) {
        return;
    }
    for (const Piece &piece : candidate.pieces) {
        if (const auto it = own_.find({id, piece.frame, piece.offset}); it != own_.end()) {
            ownBytes_ -= it->second.size();
            own_.erase(it);
        }
    }
}

std::vector<PolicyFragment> FragmentTracker::FragmentsOf(std::uint32_t id, const Candidate &candidate)
{
    // Sized first: the spans point into it.
    if (fragmentBytes_.size() < candidate.pieces.size()) {
        fragmentBytes_.resize(candidate.pieces.size());
    }
    std::vector<PolicyFragment> fragments;
    fragments.reserve(candidate.pieces.size());
    for (std::size_t k = 0; k < candidate.pieces.size(); ++k) {
        const Piece &piece = candidate.pieces[k];
        fragments.push_back({piece.offset, BytesOf(id, piece, fragmentBytes_[k])});
    }
    return fragments;
}

bool FragmentTracker::RebuildFirstComplete(const FragmentKey &key, std::vector<std::uint8_t> &payload)
{
    const std::uint32_t *id = keys_.Find(key);
    if (id == nullptr) {
        return false;
    }
    const std::uint32_t record = *id;
    for (const Candidate &candidate : records_[record].Live()) {
        if (candidate.complete) {
            payload = RebuildAs(kModulePolicy, FragmentsOf(record, candidate), candidate.total);
            return true;
        }
    }
    return false;
}

void FragmentTracker::RemoveBytes(KeyRecord &record, std::uint32_t start, std::uint32_t end)
{
    auto &segments = record.segments;
    auto it = segments.upper_bound(std::uint64_t{start} << 32 | UINT32_MAX);
    if (it != segments.begin() && EndOf(std::prev(it)->first) > start) {
        --it;
    }
    const auto keep = [&](std::uint32_t from, std::uint32_t to, const std::uint8_t *source) {
        auto *bytes = static_cast<std::uint8_t *>(memory_.allocate(to - from, 1));
        std::memcpy(bytes, source, to - from);
        it = std::next(segments.emplace_hint(it, std::uint64_t{from} << 32 | to, bytes));
        heldBytes_ += to - from;
        ++heldSegments_;
    };
    while (it != segments.end() && StartOf(it->first) < end) {
        const std::uint32_t from = StartOf(it->first);
        const std::uint32_t to = EndOf(it->first);
        std::uint8_t *bytes = it->second;
        it = segments.erase(it);
        heldBytes_ -= to - from;
        --heldSegments_;
        if (from < start) {
            keep(from, start, bytes);
        }
        if (to > end) {
            keep(end, to, bytes + (end - from));
        }
        memory_.deallocate(bytes, to - from, 1);
    }
}

void FragmentTracker::ReleaseDelivered(std::uint32_t id, std::vector<std::pair<std::uint32_t, std::uint32_t>> &ranges)
{
    KeyRecord &record = records_[id];
    std::size_t remaining = 0;
    for (const Candidate &candidate : record.Live()) {
        remaining += candidate.pieces.size();
    }
    // Mostly the candidates left are copies of the one delivered: when every
    // piece left repeats the range of a delivered one and none keeps bytes
    // of its own, the bytes they hold are the record's, and only the ranges
    // no piece repeats leave.
    std::sort(ranges.begin(), ranges.end());
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    std::size_t repeated = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept, released;
    for (const auto &[offset, length] : ranges) {
        const std::uint32_t *holders = record.counted ? holders_.Find({id, offset, length}) : nullptr;
        repeated += holders ? *holders : 0;
        (holders ? kept : released).emplace_back(offset, offset + length);
    }
    const auto owned = own_.lower_bound({id, INT32_MIN, 0});
    const bool ownCopies = owned != own_.end() && std::get<0>(owned->first) == id;
    if (repeated == remaining && !ownCopies) {
        for (const auto &[start, end] : released) {
            // What no kept range covers.
            std::uint32_t cursor = start;
            for (const auto &[keptStart, keptEnd] : kept) {
                if (keptEnd <= cursor || keptStart >= end) {
                    continue;
                }
                if (keptStart > cursor) {
                    RemoveBytes(record, cursor, keptStart);
                }
                cursor = std::max(cursor, keptEnd);
            }
            if (cursor < end) {
                RemoveBytes(record, cursor, end);
            }
        }
        return;
    }
    // Otherwise the record is made again from the pieces left, which costs
    // what they hold: a key that holds very many keeps the bytes.
    if (remaining <= kRebuildLimit) {
        RebuildSegments(id);
    }
}

void FragmentTracker::RebuildSegments(std::uint32_t id)
{
    KeyRecord &record = records_[id];
    Segments old(&memory_);
    old.swap(record.segments);
    std::vector<const Piece *> pieces;
    for (const Candidate &candidate : record.Live()) {
        for (const Piece &piece : candidate.pieces) {
            pieces.push_back(&piece);
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece *a, const Piece *b) { return a->frame < b->frame; });
    std::vector<std::uint8_t> scratch;
    for (const Piece *piece : pieces) {
        std::span<const std::uint8_t> bytes;
        const bool owned = own_.count({id, piece->frame, piece->offset}) != 0;
        if (owned) {
            bytes = own_.find({id, piece->frame, piece->offset})->second;
        } else {
            CopyFromSegments(old, piece->offset, piece->length, scratch);
            bytes = scratch;
        }
        FragmentArrival arrival;
        arrival.offset = piece->offset;
        arrival.payload = bytes;
        FragmentFinding finding;
        Compare(record, arrival, finding);
        // Its bytes came from the delivered copy and no longer agree with
        // what is held first: it keeps them itself.
        if (finding.conflicting && !owned) {
            KeepOwnCopy(id, *piece, bytes);
        }
    }
    for (const auto &[range, bytes] : old) {
        memory_.deallocate(bytes, EndOf(range) - StartOf(range), 1);
        heldBytes_ -= EndOf(range) - StartOf(range);
    }
    heldSegments_ -= old.size();
}

FragmentTracker::Leftover FragmentTracker::FindLeftover(std::uint32_t id, std::size_t delivered)
{
    const KeyRecord &record = records_[id];
    std::vector<std::uint8_t> mine, theirs;
    // A key holding very many pieces is searched only so far: the pairs
    // grow with the square of them.
    std::size_t budget = kRebuildLimit * 4;
    for (const Piece &piece : record.candidates[delivered].pieces) {
        if (piece.frame >= record.lastDelivered) {
            continue;
        }
        const std::span<const std::uint8_t> held = BytesOf(id, piece, mine);
        for (std::size_t c = record.front; c < record.candidates.size(); ++c) {
            if (c == delivered) {
                continue;
            }
            for (const Piece &later : record.candidates[c].pieces) {
                if (budget-- == 0) {
                    return {};
                }
                const std::uint32_t from = std::max(piece.offset, later.offset);
                const std::uint32_t to = std::min(piece.offset + piece.length, later.offset + later.length);
                if (later.frame <= record.lastDelivered || from >= to) {
                    continue;
                }
                const std::span<const std::uint8_t> other = BytesOf(id, later, theirs);
                Leftover found;
                for (std::uint32_t at = from; at < to; ++at) {
                    if (held[at - piece.offset] != other[at - later.offset]) {
                        found.firstByte = found.frame == 0 ? at : found.firstByte;
                        found.lastByte = at;
                        found.frame = piece.frame;
                    }
                }
                if (found.frame != 0) {
                    found.differsFrom = later.frame;
                    return found;
                }
            }
        }
    }
    return {};
}

bool FragmentTracker::MarkTooLarge(const FragmentKey &key, std::vector<std::int32_t> &frames)
{
    const std::uint32_t *id = keys_.Find(key);
    if (id == nullptr) {
        return false;
    }
    for (Candidate &candidate : records_[*id].Live()) {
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

HeldDatagrams FragmentTracker::Held() const
{
    using Segment = std::pmr::map<std::uint64_t, std::uint8_t *>::value_type;
    // A key's index slot: its key and value, in a table kept under 70% full.
    constexpr std::uint64_t kIndexSlot = (sizeof(FragmentKey) + sizeof(std::uint32_t)) * 10 / 7;
    const std::uint64_t keys = keys_.Size();
    const std::uint64_t own = keys * (sizeof(KeyRecord) + kIndexSlot) + heldCandidates_ * sizeof(Candidate) +
                              heldFragments_ * sizeof(Piece) + heldSegments_ * (kTreeNodeLinks + sizeof(Segment)) +
                              heldBytes_ + ownBytes_ + own_.size() * (kTreeNodeLinks + sizeof(*own_.begin()));
    const std::uint64_t module =
        heldCandidates_ * kModuleBytesPerDatagram + heldFragments_ * kModuleBytesPerFragment + pieceBytes_;
    return {heldCandidates_, own + module};
}

std::vector<PendingDatagram> FragmentTracker::Pending() const
{
    std::vector<PendingDatagram> pending;
    for (const KeyRecord &record : records_) {
        for (const Candidate &candidate : record.Live()) {
            Describe(record.key, candidate, pending.emplace_back());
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
    for (const KeyRecord &record : records_) {
        for (const Candidate &candidate : record.Live()) {
            if (!candidate.complete && !candidate.pieces.empty()) {
                refs.push_back({candidate.pieces.front().frame, &record.key, &candidate});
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
