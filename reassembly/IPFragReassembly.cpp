#include "IPFragReassembly.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

IPFragDatagram::IPFragDatagram(std::int32_t serial, std::pmr::memory_resource *resource)
    : fragments_(resource), serial_(serial)
{
}

IPFragDatagram::~IPFragDatagram() { ReleasePayloads(); }

IPFragDatagram::IPFragDatagram(IPFragDatagram &&other) noexcept
    : fragments_(std::move(other.fragments_)), receivedBytes_(other.receivedBytes_),
      totalLength_(other.totalLength_), covered_(other.covered_), arrivals_(other.arrivals_),
      serial_(other.serial_), complete_(other.complete_)
{
    // The payloads went with the records; the moved-from set owns none.
    other.fragments_.clear();
}

IPFragDatagram &IPFragDatagram::operator=(IPFragDatagram &&other) noexcept
{
    if (this != &other) {
        ReleasePayloads();
        fragments_.clear();
        // Both come from one resource, so the records change hands whole.
        fragments_ = std::move(other.fragments_);
        other.fragments_.clear();
        receivedBytes_ = other.receivedBytes_;
        totalLength_ = other.totalLength_;
        covered_ = other.covered_;
        arrivals_ = other.arrivals_;
        serial_ = other.serial_;
        complete_ = other.complete_;
    }
    return *this;
}

void IPFragDatagram::ReleasePayloads()
{
    std::pmr::memory_resource *resource = fragments_.get_allocator().resource();
    for (const IPFragment &fragment : fragments_) {
        if (fragment.data != nullptr) {
            resource->deallocate(fragment.data, fragment.length, 1);
        }
    }
}

IPFragDatagram::AddResult IPFragDatagram::TryAdd(const FragmentPiece &piece, Undo *undo, bool lend)
{
    // The bytes of a repeat are not compared: same place and size is enough.
    IPFragment fragment{.offset = piece.offset,
                        .length = piece.length,
                        .messageNumber = piece.messageNumber,
                        .arrival = arrivals_,
                        .data = nullptr};
    const ByPlace before;
    FragmentSet::iterator at;
    // Fragments that come in order, or in reverse order, go to an end of
    // the set without a search.
    if (fragments_.empty() || before(*fragments_.rbegin(), fragment)) {
        at = fragments_.insert(fragments_.end(), fragment);
    } else if (before(fragment, *fragments_.begin())) {
        at = fragments_.insert(fragments_.begin(), fragment);
    } else {
        bool inserted = false;
        std::tie(at, inserted) = fragments_.insert(fragment);
        if (!inserted) {
            return AddResult{.accepted = false, .complete = false};
        }
    }
    const Undo state{.added = &*at,
                     .receivedBytes = receivedBytes_,
                     .totalLength = totalLength_,
                     .covered = covered_,
                     .complete = complete_};
    if (piece.isLast) {
        // The header's declared length, not the bytes present: a last
        // fragment cut short by the capture must leave its tail missing.
        totalLength_ = piece.offset + piece.declaredLength;
    }
    ExtendCoverage(at);
    const bool complete = totalLength_ != 0 && covered_ >= totalLength_;
    const bool lent = lend && undo != nullptr && complete && piece.length != 0;
    // The place (offset, length) orders the set; the data pointer does not.
    IPFragment &added = const_cast<IPFragment &>(*at);
    if (lent) {
        added.data = const_cast<std::uint8_t *>(piece.data);
    } else if (piece.length != 0) {
        try {
            added.data = static_cast<std::uint8_t *>(fragments_.get_allocator().resource()->allocate(piece.length, 1));
        } catch (...) {
            fragments_.erase(at);
            totalLength_ = state.totalLength;
            covered_ = state.covered;
            throw;
        }
        std::memcpy(added.data, piece.data, piece.length);
    }
    if (undo != nullptr) {
        *undo = state;
        undo->lent = lent;
    }
    ++arrivals_;
    receivedBytes_ += piece.length;
    complete_ = complete;
    return AddResult{.accepted = true, .complete = complete_};
}

void IPFragDatagram::Keep(Undo &undo)
{
    if (!undo.lent) {
        return;
    }
    IPFragment &added = const_cast<IPFragment &>(*undo.added);
    auto *data = static_cast<std::uint8_t *>(fragments_.get_allocator().resource()->allocate(added.length, 1));
    std::memcpy(data, added.data, added.length);
    added.data = data;
    undo.lent = false;
}

void IPFragDatagram::Forget(Undo &undo)
{
    if (undo.lent) {
        const_cast<IPFragment &>(*undo.added).data = nullptr;
        undo.lent = false;
    }
}

void IPFragDatagram::Withdraw(const Undo &undo)
{
    const auto at = fragments_.find(*undo.added);
    if (at->data != nullptr) {
        fragments_.get_allocator().resource()->deallocate(at->data, at->length, 1);
    }
    fragments_.erase(at);
    --arrivals_;
    receivedBytes_ = undo.receivedBytes;
    totalLength_ = undo.totalLength;
    covered_ = undo.covered;
    complete_ = undo.complete;
}

void IPFragDatagram::ExtendCoverage(FragmentSet::const_iterator added)
{
    if (added->offset > covered_ || added->End() <= covered_) {
        return;
    }
    // The fragments that now join the covered prefix all start beyond where
    // it ended before, so each is visited here once in the datagram's life.
    const std::uint32_t before = covered_;
    covered_ = added->End();
    // Those that start beyond the old end follow the added fragment, which
    // starts within it; the next one is often the first of them.
    if (&*added == &*fragments_.rbegin()) {
        // Nothing follows (stepping past the last node would climb the tree).
        return;
    }
    auto it = std::next(added);
    if (it->offset <= before) {
        it = fragments_.upper_bound(IPFragment{.offset = before, .length = std::numeric_limits<std::uint32_t>::max()});
    }
    for (; it != fragments_.end() && it->offset <= covered_; ++it) {
        covered_ = std::max(covered_, it->End());
    }
}

bool IPFragDatagram::Build(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                           std::vector<std::int32_t> &messageNumbers, PayloadCopy copy) const
{
    if (!complete_ || totalLength_ > capacity) {
        return false;
    }
    // Complete means the positions below `filled` are all written by earlier
    // fragments, so each fragment contributes only what lies beyond them.
    std::uint32_t filled = 0;
    auto place = [&](const IPFragment &fragment) {
        const std::uint32_t begin = std::max(fragment.offset, filled);
        const std::uint32_t end = std::min(fragment.End(), totalLength_);
        if (end > begin) {
            const std::uint8_t *source = fragment.data + (begin - fragment.offset);
            if (copy.copy != nullptr) {
                copy.copy(copy.context, destination + begin, source, begin, end - begin);
            } else {
                std::memcpy(destination + begin, source, end - begin);
            }
            filled = end;
        }
        messageNumbers.push_back(fragment.messageNumber);
    };
    messageNumbers.reserve(messageNumbers.size() + fragments_.size());
    std::pmr::vector<const IPFragment *> sameOffset(fragments_.get_allocator().resource());
    for (auto it = fragments_.begin(); it != fragments_.end();) {
        auto next = std::next(it);
        if (next == fragments_.end() || next->offset != it->offset) {
            place(*it);
            it = next;
            continue;
        }
        // Fragments of one offset are held shortest first but rebuilt in
        // the order they arrived.
        sameOffset.clear();
        for (; it != fragments_.end() && it->offset == next->offset; ++it) {
            sameOffset.push_back(&*it);
        }
        std::sort(sameOffset.begin(), sameOffset.end(),
                  [](const IPFragment *a, const IPFragment *b) { return a->arrival < b->arrival; });
        for (const IPFragment *fragment : sameOffset) {
            place(*fragment);
        }
    }
    length = totalLength_;
    return true;
}

bool IPFragReassembly::AddFragment(const FragmentPiece &piece, std::int32_t &serials, Filing *filing, bool lend)
{
    IPFragDatagram::Undo *undo = filing != nullptr ? &filing->undo : nullptr;
    // Only the first complete candidate is built, so only a fragment filed
    // before any complete one may lend its bytes.
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const IPFragDatagram::AddResult result = candidates_[i].TryAdd(piece, undo, lend);
        lend = lend && !candidates_[i].Complete();
        if (result.accepted) {
            if (filing != nullptr) {
                filing->candidate = i;
                filing->newCandidate = false;
            }
            return result.complete;
        }
    }
    const std::int32_t before = serials;
    const std::size_t held = candidates_.size();
    bool complete = false;
    try {
        complete = candidates_.emplace_back(TakeDatagramSerial(serials), candidates_.get_allocator().resource())
                       .TryAdd(piece, undo, lend)
                       .complete;
    } catch (...) {
        // The vector is as it was when emplace_back failed (the candidates
        // move without throwing), or holds the new one, still empty.
        if (candidates_.size() > held) {
            candidates_.pop_back();
        }
        serials = before;
        throw;
    }
    if (filing != nullptr) {
        filing->candidate = candidates_.size() - 1;
        filing->newCandidate = true;
        filing->serials = before;
    }
    return complete;
}

void IPFragReassembly::Withdraw(const Filing &filing, std::int32_t &serials)
{
    if (filing.newCandidate) {
        candidates_.pop_back();
        serials = filing.serials;
        return;
    }
    candidates_[filing.candidate].Withdraw(filing.undo);
}

bool IPFragReassembly::BuildDatagram(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                                     std::vector<std::int32_t> &messageNumbers)
{
    if (!BuildFirstComplete(destination, capacity, length, messageNumbers)) {
        return false;
    }
    DropFirstComplete();
    return true;
}

bool IPFragReassembly::BuildFirstComplete(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                                          std::vector<std::int32_t> &messageNumbers, PayloadCopy copy) const
{
    const auto candidate = std::find_if(candidates_.begin(), candidates_.end(),
                                        [](const IPFragDatagram &c) { return c.Complete(); });
    return candidate != candidates_.end() && candidate->Build(destination, capacity, length, messageNumbers, copy);
}

void IPFragReassembly::DropFirstComplete()
{
    const auto candidate = std::find_if(candidates_.begin(), candidates_.end(),
                                        [](const IPFragDatagram &c) { return c.Complete(); });
    if (candidate != candidates_.end()) {
        candidates_.erase(candidate);
    }
}

std::int32_t TakeDatagramSerial(std::int32_t &counter)
{
    const std::int32_t serial = counter;
    // Unsigned arithmetic wraps where signed overflow would be undefined;
    // the conversion back is modular (C++20).
    counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
    return serial;
}
