#include "ChunkWalker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "LinkLayer.h"

namespace tsp::ipdecode {

namespace {

constexpr std::uint64_t kRecordHeader = capture::kPcapRecordHeaderSize;
// A guess holds when this many record headers in a row read sensibly, or
// when they lead exactly to the end of the file.
constexpr int kGuessRecords = 8;
// Fewer will do where the chunk's bytes end first.
constexpr int kGuessRecordsAtEdge = 4;

// How far ahead of a walk its lines are asked for: a walk reads one
// header per record, each found from the one before, and a run of lines
// asked for in order is what the hardware follows on its own.
constexpr std::uint64_t kWalkAhead = 2048;

} // namespace

ChunkWalker::ChunkWalker(const Capture &capture, FeedSlots &slots)
    : capture_(capture), shards_(capture.workers), slots_(slots), lists_(capture.workers)
{
}

bool ChunkWalker::MapChunk(std::uint64_t chunk)
{
    // Every byte the walk may read, its last record's past the chunk too,
    // mapped here first: a page that cannot be read (the file cut since, a
    // read error) is then a copy, whose pread's failure libpcap goes on
    // from, rather than a SIGBUS in the walk. The page a cut leaves at the
    // file's end reads as zeros past it, without a fault: that cut shows
    // in the file's size.
    const std::uint64_t start = ChunkStart(chunk);
    const std::uint64_t end = std::min(capture_.size, start + slots_.Capacity());
    struct stat now {};
    if (slots_.File() == nullptr || !slots_.Populate(start, end) || fstat(capture_.fd, &now) != 0 ||
        static_cast<std::uint64_t>(now.st_size) < end) {
        return false;
    }
    slots_.UseMapping(chunk, start);
    slots_.Loaded(chunk) = end;
    return true;
}

bool ChunkWalker::CopyChunk(std::uint64_t chunk)
{
    slots_.UseCopy(chunk);
    slots_.Loaded(chunk) = ChunkStart(chunk);
    return Load(chunk, ChunkStart(chunk) + slots_.ChunkSize());
}

bool ChunkWalker::Load(std::uint64_t chunk, std::uint64_t end)
{
    std::uint64_t &loaded = slots_.Loaded(chunk);
    const std::uint64_t start = ChunkStart(chunk);
    end = std::min({end, capture_.size, start + slots_.Capacity()});
    if (slots_.Mapped(chunk)) {
        return loaded >= end;  // all of it, from the start
    }
    while (loaded < end) {
        const ssize_t n = pread(capture_.fd, slots_.Data(chunk) + (loaded - start), end - loaded,
                                static_cast<off_t>(loaded));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        loaded += static_cast<std::uint64_t>(n);
    }
    return loaded >= end;
}

bool ChunkWalker::Plausible(const capture::MappedPcapRecords::Record &record) const
{
    return record.capturedLength <= capture_.format.snapLength && record.wireLength >= record.capturedLength &&
           record.micros >= 0 && record.micros < 1000000;
}

std::optional<std::uint64_t> ChunkWalker::GuessStart(std::uint64_t chunk) const
{
    const std::uint64_t start = ChunkStart(chunk);
    const std::uint64_t loaded = slots_.Loaded(chunk);
    const std::uint8_t *data = slots_.Bytes(chunk);
    // A record is at most a header and a snap length long, so the first
    // one starting in the chunk starts that close to its start.
    const std::uint64_t last = std::min({start + slots_.ChunkSize(), loaded,
                                         start + kRecordHeader + capture_.format.snapLength});
    for (std::uint64_t candidate = start; candidate < last; ++candidate) {
        std::uint64_t at = candidate;
        int headers = 0;
        bool holds = false;
        while (headers < kGuessRecords) {
            if (at == capture_.size) {
                holds = headers > 0;
                break;
            }
            if (at + kRecordHeader > loaded) {
                holds = headers >= kGuessRecordsAtEdge;
                break;
            }
            const capture::MappedPcapRecords::Record record =
                capture::MappedPcapRecords::ReadHeader(data + (at - start), capture_.format.swapped);
            if (!Plausible(record)) {
                break;
            }
            ++headers;
            at += kRecordHeader + record.capturedLength;
            if (at > capture_.size) {
                break;
            }
        }
        if (holds || headers == kGuessRecords) {
            return candidate;
        }
    }
    return std::nullopt;
}

ChunkWalk ChunkWalker::Walk(std::uint64_t chunk, std::uint64_t start, std::uint64_t stopAfter)
{
    for (std::vector<SlotFrame> &list : lists_) {
        list.clear();
    }
    const std::uint64_t chunkStart = ChunkStart(chunk);
    const std::uint64_t chunkEnd = chunkStart + slots_.ChunkSize();
    const std::uint8_t *data = slots_.Bytes(chunk);
    const std::uint64_t size = capture_.size;
    ChunkWalk walk;
    walk.start = start;
    // The slot's note of its bytes, looked up once: Load moves it on.
    const std::uint64_t &loaded = slots_.Loaded(chunk);
    const bool swapped = capture_.format.swapped;
    const std::uint32_t snapLength = capture_.format.snapLength;
    std::uint64_t offset = start;
    std::uint64_t asked = start;
    std::uint32_t index = 0;
    while (offset < chunkEnd && offset != size) {
        for (const std::uint64_t ahead = std::min(offset + kWalkAhead, loaded); asked < ahead; asked += 64) {
            __builtin_prefetch(data + (asked - chunkStart));
        }
        if (size - offset < kRecordHeader || (offset + kRecordHeader > loaded && !Load(chunk, offset + kRecordHeader))) {
            walk.unusual = true;
            break;
        }
        const capture::MappedPcapRecords::Record record =
            capture::MappedPcapRecords::ReadHeader(data + (offset - chunkStart), swapped);
        const std::uint64_t length = kRecordHeader + record.capturedLength;
        if (!capture::MappedPcapRecords::Readable(record.capturedLength, size - offset, snapLength) ||
            (offset + length > loaded && !Load(chunk, offset + length))) {
            walk.unusual = true;
            break;
        }
        const std::uint32_t place = static_cast<std::uint32_t>(offset - chunkStart + kRecordHeader);
        const std::uint8_t *frame = data + place;
        const capture::Ipv4Location location = capture::LocateIpv4(capture_.linkType, frame, record.capturedLength);
        const std::uint32_t worker = shards_.Of(frame, record.capturedLength, location);
        // A pcap 2.4 record's 32-bit stamp is far inside what the count holds.
        const SlotFrame entry{place, index, record.seconds * 1000000 + record.micros, record.capturedLength,
                              record.wireLength};
        lists_[worker].push_back(entry);
        if (index == 0) {
            walk.first = {1, entry.timeMicros, entry.capturedLength, entry.wireLength, nullptr};
        }
        ++index;
        offset += length;
        if (capture_.limitFilter == nullptr ||
            capture_.limitFilter->Matches({index, entry.timeMicros, entry.capturedLength, entry.wireLength, frame})) {
            if (++walk.passed == stopAfter) {
                break;
            }
        }
    }
    walk.end = offset;
    walk.frames = index;
    std::uint32_t begin = 0;
    SlotFrame *frames = slots_.Frames(chunk);
    for (std::uint32_t worker = 0; worker < capture_.workers; ++worker) {
        const std::vector<SlotFrame> &list = lists_[worker];
        slots_.Begin(chunk, worker) = begin;
        slots_.Count(chunk, worker) = static_cast<std::uint32_t>(list.size());
        if (!list.empty()) {
            std::memcpy(frames + begin, list.data(), list.size() * sizeof(SlotFrame));
        }
        begin += static_cast<std::uint32_t>(list.size());
    }
    return walk;
}

void ChunkWalker::Keep(std::uint64_t chunk, std::uint32_t frames) const
{
    const SlotFrame *all = slots_.Frames(chunk);
    for (std::uint32_t worker = 0; worker < capture_.workers; ++worker) {
        const SlotFrame *list = all + slots_.Begin(chunk, worker);
        const SlotFrame *end = list + slots_.Count(chunk, worker);
        const SlotFrame *cut = std::lower_bound(list, end, frames,
                                                [](const SlotFrame &frame, std::uint32_t index) { return frame.index < index; });
        slots_.Count(chunk, worker) = static_cast<std::uint32_t>(cut - list);
    }
}

} // namespace tsp::ipdecode
