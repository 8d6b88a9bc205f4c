// Makes one chunk of a plain pcap file readable to the workers (FeedSlots.h)
// and walks its records: each frame's flow shard, and every worker's list
// of the chunk's frames. The parent of `ipdecode -j N` runs several walkers
// at once on successive chunks.
//
// A chunk holds the records that start within its bytes of the file. Where
// the first of them starts is known only once the chunk before has been
// walked; a walker running ahead of that guesses it from the bytes (a
// place from which several record headers in a row read sensibly), and
// the guess is checked against the chunk before's end before the chunk is
// used: a wrong guess (a frame's payload that reads like record headers)
// only means walking the chunk again from the right place.
//
// The workers read a chunk where the file is mapped, if FeedSlots mapped it
// (it maps cheaply); otherwise, or where the mapping fails, from the copy
// its walker read into the slot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "CaptureFilter.h"
#include "FeedSlots.h"
#include "FlowShard.h"
#include "MappedPcapRecords.h"

namespace tsp::ipdecode {

struct ChunkWalk {
    std::uint64_t start = 0;   // where the first record walked starts
    std::uint64_t end = 0;     // the first record not walked: past the chunk, unusual, or the file's end
    std::uint32_t frames = 0;
    std::uint64_t passed = 0;  // frames the frame-limit filter takes (all without one)
    // Stopped at a record libpcap is to read (unusual: longer than the
    // snap length, or cut by the file's end), at end.
    bool unusual = false;
    capture::CapturedFrame first;  // the first frame walked (numbered 1), its bytes aside
};

class ChunkWalker {
public:
    struct Capture {
        int fd = -1;
        std::uint64_t size = 0;
        capture::PcapRecordFormat format;
        int linkType = 0;
        std::uint32_t workers = 1;
        // Frames -c counts: those this filter takes, every frame without one.
        const capture::CaptureFilter *limitFilter = nullptr;
    };

    ChunkWalker(const Capture &capture, FeedSlots &slots);

    // The chunk's bytes read from the file's mapping, where there is one
    // and they can be; false otherwise.
    bool MapChunk(std::uint64_t chunk);
    // The chunk's bytes read into its slot; false when they cannot be read.
    bool CopyChunk(std::uint64_t chunk);
    // Where the chunk's first record starts, as its bytes suggest; none
    // when no place reads as one.
    std::optional<std::uint64_t> GuessStart(std::uint64_t chunk) const;
    // The records from start on that start within the chunk, into every
    // worker's list; with stopAfter, no further than the frame that makes
    // passed reach it. The chunk must have been mapped or copied.
    ChunkWalk Walk(std::uint64_t chunk, std::uint64_t start, std::uint64_t stopAfter = UINT64_MAX);
    // The first frames only: every list cut after the first frames of the chunk.
    void Keep(std::uint64_t chunk, std::uint32_t frames) const;

private:
    // The chunk's bytes up to file offset end can be read: mapped, or
    // copied into the slot; false when they cannot be.
    bool Load(std::uint64_t chunk, std::uint64_t end);
    std::uint64_t ChunkStart(std::uint64_t chunk) const { return capture::kPcapFileHeaderSize + chunk * slots_.ChunkSize(); }
    // A record header as a real one reads: within the snap length, no
    // longer than on the wire, a microsecond count below a second.
    bool Plausible(const capture::MappedPcapRecords::Record &record) const;

    Capture capture_;
    Shards shards_;
    FeedSlots &slots_;
    std::vector<std::vector<SlotFrame>> lists_;
};

} // namespace tsp::ipdecode
