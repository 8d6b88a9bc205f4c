#include "IPFragReassembly.h"

#include <algorithm>
#include <cstring>

#include "ReassemblyTables.h"

IPFragDatagram::AddResult IPFragDatagram::TryAdd(const FragmentPiece &piece)
{
    // The bytes of a repeat are not compared: same place and size is enough.
    for (const IPFragment &held : fragments_) {
        if (held.offset == piece.offset && held.Length() == piece.length) {
            return AddResult{.accepted = false, .complete = false};
        }
    }
    const auto at = std::upper_bound(fragments_.begin(), fragments_.end(), piece.offset,
                                     [](std::uint32_t offset, const IPFragment &held) { return offset < held.offset; });
    IPFragment &fragment = *fragments_.emplace(at);
    fragment.data.assign(piece.data, piece.data + piece.length);
    fragment.offset = piece.offset;
    fragment.messageNumber = piece.messageNumber;
    receivedBytes_ += piece.length;
    if (piece.isLast) {
        // The header's declared length, not the bytes present: a last
        // fragment cut short by the capture must leave its tail missing.
        totalLength_ = piece.offset + piece.declaredLength;
    }
    // Covering every position takes at least as many bytes as positions,
    // which spares the walk over the fragments until it can succeed.
    complete_ = totalLength_ != 0 && receivedBytes_ >= totalLength_ && CoversTotalLength();
    return AddResult{.accepted = true, .complete = complete_};
}

bool IPFragDatagram::CoversTotalLength() const
{
    std::uint32_t covered = 0;
    for (const IPFragment &fragment : fragments_) {
        if (fragment.offset > covered) {
            return false;
        }
        covered = std::max(covered, fragment.End());
        if (covered >= totalLength_) {
            return true;
        }
    }
    return false;
}

bool IPFragDatagram::Build(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                           std::vector<std::int32_t> &messageNumbers) const
{
    if (!complete_ || totalLength_ > capacity) {
        return false;
    }
    // Complete means the positions below `filled` are all written by earlier
    // fragments, so each fragment contributes only what lies beyond them.
    std::uint32_t filled = 0;
    messageNumbers.reserve(messageNumbers.size() + fragments_.size());
    for (const IPFragment &fragment : fragments_) {
        const std::uint32_t begin = std::max(fragment.offset, filled);
        const std::uint32_t end = std::min(fragment.End(), totalLength_);
        if (end > begin) {
            std::memcpy(destination + begin, fragment.data.data() + (begin - fragment.offset), end - begin);
            filled = end;
        }
        messageNumbers.push_back(fragment.messageNumber);
    }
    length = totalLength_;
    return true;
}

bool IPFragReassembly::AddFragment(const FragmentPiece &piece)
{
    for (IPFragDatagram &candidate : candidates_) {
        const IPFragDatagram::AddResult result = candidate.TryAdd(piece);
        if (result.accepted) {
            return result.complete;
        }
    }
    return candidates_.emplace_back(TakeDatagramSerial(nextDatagramSerial)).TryAdd(piece).complete;
}

bool IPFragReassembly::BuildDatagram(std::uint8_t *destination, std::uint32_t capacity, std::uint32_t &length,
                                     std::vector<std::int32_t> &messageNumbers)
{
    const auto candidate = std::find_if(candidates_.begin(), candidates_.end(),
                                        [](const IPFragDatagram &c) { return c.Complete(); });
    if (candidate == candidates_.end() || !candidate->Build(destination, capacity, length, messageNumbers)) {
        return false;
    }
    candidates_.erase(candidate);
    return true;
}

std::int32_t TakeDatagramSerial(std::int32_t &counter)
{
    const std::int32_t serial = counter;
    // Unsigned arithmetic wraps where signed overflow would be undefined;
    // the conversion back is modular (C++20).
    counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
    return serial;
}
