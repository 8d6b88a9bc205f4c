// What a worker of `ipdecode -j N` sends its parent through a pipe:
// parcels of {kind, key, length, bytes}, each a frame's output, a rebuilt
// datagram for --write-reassembled, a line for standard error, an
// incomplete datagram's line, the worker's counts and report data, and
// last its exit status. (A chunk is the other way's: a stretch of the capture file the
// parent hands the workers, FeedSlots.h.) Both sides are one program on
// one machine: integers go in native byte order.
//
// The parent merges the workers' parcels by (phase of the kind, key): the
// keys are frame numbers (the first frame of an incomplete datagram), and
// a frame is in one worker's shard only, so the merge restores the single
// run's order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tsp::ipdecode {

enum class ParcelKind : std::uint8_t {
    LinkType = 0,     // key: the capture's link type, sent first
    Frame = 1,        // key: frame number; standard output of that frame
    Reassembled = 2,  // key: frame number; capture time (8 bytes) and the datagram
    Incomplete = 3,   // key: its first frame; the line (or JSON object)
    Counts = 4,       // the worker's statistics, Statistics::Save's bytes
    // key: the worker's exit status, said before it exits, so that the
    // parent need not wait while the system takes the worker's memory
    // back. A worker that dies says none: the parent waits for it.
    Ended = 5,
    // key: the frame it is about, or kAfterEveryFrame; a line for standard
    // error, which the parent writes where one process would have: after
    // the output of the frames before it.
    Note = 6,
    // The worker's report data (ReportDataText), after its counts.
    ReportData = 7,
};

// A note's key when it is about no frame (said at the worker's end, or
// before its first frame): after every frame's output, before the
// incomplete datagrams.
inline constexpr std::uint64_t kAfterEveryFrame = (std::uint64_t{1} << 56) - 1;

inline constexpr std::size_t kParcelHeaderSize = 1 + 8 + 4;

// The order the parent emits parcels in.
inline std::uint64_t ParcelOrder(ParcelKind kind, std::uint64_t key)
{
    std::uint64_t phase = 0;
    switch (kind) {
    case ParcelKind::LinkType: phase = 0; key = 0; break;
    case ParcelKind::Frame:
    case ParcelKind::Reassembled:
    case ParcelKind::Note: phase = 1; break;
    case ParcelKind::Incomplete: phase = 2; break;
    case ParcelKind::Counts:
    case ParcelKind::ReportData: phase = 3; key = 0; break;
    case ParcelKind::Ended: phase = 4; key = 0; break;
    }
    return phase << 56 | (key & ((std::uint64_t{1} << 56) - 1));
}

inline void PutParcelHeader(std::string &out, ParcelKind kind, std::uint64_t key, std::uint32_t length)
{
    char header[kParcelHeaderSize];
    header[0] = static_cast<char>(kind);
    std::memcpy(header + 1, &key, 8);
    std::memcpy(header + 9, &length, 4);
    out.append(header, sizeof header);
}

// Little encoders for the counts: native integers and byte strings.
class BlobWriter {
public:
    explicit BlobWriter(std::string &out) : out_(out) {}
    void U64(std::uint64_t value) { out_.append(reinterpret_cast<const char *>(&value), sizeof value); }

private:
    std::string &out_;
};

class BlobReader {
public:
    explicit BlobReader(std::string_view in) : in_(in) {}
    std::uint64_t U64()
    {
        std::uint64_t value = 0;
        if (in_.size() < sizeof value) {
            failed_ = true;
            return 0;
        }
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return value;
    }
    bool Failed() const { return failed_; }
    // Everything read, and nothing more asked for.
    bool Ok() const { return !failed_ && in_.empty(); }

private:
    std::string_view in_;
    bool failed_ = false;
};

} // namespace tsp::ipdecode
