// A plain pcap file handed to workers a chunk at a time through shared
// memory, its bytes copied into the slots or read where the file is
// mapped: walked by several threads at once from guessed starts, every
// frame reaches the worker of its shard once, numbered and in order,
// whatever the chunk size, the byte order, or payloads made to look like
// record headers; an unusual record, a cut file and -c stop it where one
// reader would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFilter.h"
#include "ChunkFeed.h"
#include "FeedSlots.h"
#include "FlowShard.h"
#include "FrameFeed.h"
#include "LinkLayer.h"
#include "MappedPcapRecords.h"
#include "PcapFileBytes.h"

namespace {

using namespace tsp::ipdecode;
using tsp::capture::CapturedFrame;

constexpr std::uint32_t kSnapLength = 2000;
constexpr int kEthernet = 1;

struct Record {
    std::uint32_t seconds = 0;
    std::uint32_t micros = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t wireLength = 0;
    std::uint32_t capturedLength = 0;  // may differ from bytes.size() to make a record unusual
};

// swapped: the other byte order than this machine's (little-endian) one.
std::string PcapFile(const std::vector<Record> &records, bool swapped, std::uint32_t snapLength = kSnapLength)
{
    std::vector<std::uint8_t> out;
    tsp::test::AppendPcapFileHeader(out, swapped, snapLength, kEthernet);
    for (const Record &record : records) {
        tsp::test::AppendPcapRecordHeader(out, swapped,
                                          {record.seconds, record.micros, record.capturedLength, record.wireLength});
        out.insert(out.end(), record.bytes.begin(), record.bytes.end());
    }
    return std::string(out.begin(), out.end());
}

// Ethernet + IPv4 frames of many flows, some not IPv4, some empty, and
// some whose payload is a run of record headers that chain as a real run
// would, so that a chunk's guess can land inside a frame.
std::vector<Record> Frames(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Record> records;
    for (std::size_t i = 0; i < count; ++i) {
        Record record;
        record.seconds = 1700000000 + static_cast<std::uint32_t>(i / 100);
        record.micros = static_cast<std::uint32_t>(i % 100 * 10000);
        const unsigned kind = random() % 10;
        std::size_t length = kind == 0 ? 0 : 14 + random() % 1500;
        record.bytes.assign(length, 0);
        for (std::uint8_t &byte : record.bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        if (length >= 34) {
            record.bytes[12] = kind == 1 ? 0x86 : 0x08;  // a few IPv6
            record.bytes[13] = kind == 1 ? 0xDD : 0x00;
            record.bytes[14] = 0x45;
            record.bytes[23] = static_cast<std::uint8_t>(random() % 3 == 0 ? 17 : 6);
            for (int at = 26; at < 34; ++at) {
                record.bytes[at] = static_cast<std::uint8_t>(random() % 4);  // a few dozen flows
            }
        }
        if (kind == 2 && length >= 200) {
            // Fake records: 16-byte headers with lengths that chain.
            for (std::size_t at = 40; at + 16 + 20 <= length; at += 16 + 20) {
                const std::uint32_t fake[4] = {record.seconds, 5, 20, 20};
                std::memcpy(record.bytes.data() + at, fake, sizeof fake);
            }
        }
        record.capturedLength = static_cast<std::uint32_t>(length);
        record.wireLength = static_cast<std::uint32_t>(length + random() % 3);
        records.push_back(std::move(record));
    }
    return records;
}

class TempCapture {
public:
    explicit TempCapture(const std::string &bytes)
    {
        char name[] = "/tmp/chunk-feed-XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~TempCapture()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string path_;
};

struct Received {
    std::uint64_t number;
    std::int64_t timeMicros;
    std::uint32_t wireLength;
    std::vector<std::uint8_t> bytes;
};

struct FeedResult {
    ChunkFeedOutcome outcome;
    std::vector<std::vector<Received>> perWorker;
};

// How the workers read the chunks' bytes.
enum class Bytes { Copied, Mapped };

constexpr Bytes kBothWays[] = {Bytes::Copied, Bytes::Mapped};

const char *Name(Bytes bytes) { return bytes == Bytes::Mapped ? "mapped" : "copied"; }

struct FeedSetup {
    std::uint64_t chunkSize;
    std::uint32_t slots;
    unsigned threads;
    std::uint32_t workers;
};

// cutTo: the file is cut there once it is mapped, as another program may
// cut it while it is read.
FeedResult Feed(Bytes bytes, const std::string &file, bool swapped, const FeedSetup &setup,
                std::uint64_t frameLimit = 0, const tsp::capture::CaptureFilter *filter = nullptr,
                std::uint32_t snapLength = kSnapLength, std::uint64_t cutTo = UINT64_MAX)
{
    TempCapture capture(file);
    FeedSlots slots;
    EXPECT_TRUE(slots.Create(setup.workers, setup.slots, setup.chunkSize, 16 + snapLength));
    if (bytes == Bytes::Mapped) {
        EXPECT_TRUE(slots.MapFile(capture.Fd(), file.size(), FeedSlots::Mapping::Always));
    }
    if (cutTo < file.size()) {
        EXPECT_EQ(ftruncate(capture.Fd(), static_cast<off_t>(cutTo)), 0);
    }
    FeedResult result;
    result.perWorker.resize(setup.workers);
    std::vector<std::thread> workers;
    std::vector<int> writeEnds;
    for (std::uint32_t worker = 0; worker < setup.workers; ++worker) {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        writeEnds.push_back(pipeEnds[1]);
        workers.emplace_back([&, worker, readEnd = pipeEnds[0]] {
            FeedReader reader(readEnd, &slots, worker);
            CapturedFrame frame;
            while (reader.Next(frame)) {
                result.perWorker[worker].push_back(
                    {frame.number, frame.timeMicros, frame.wireLength,
                     std::vector<std::uint8_t>(frame.data, frame.data + frame.capturedLength)});
            }
        });
    }
    const ChunkWalker::Capture walked{capture.Fd(), file.size(), {swapped, snapLength}, kEthernet, setup.workers,
                                      filter};
    const std::atomic<bool> abandoned{false};
    Progress progress(false, file.size());
    result.outcome = FeedChunks(walked, slots, setup.threads, frameLimit, abandoned, progress);
    for (const int fd : writeEnds) {
        close(fd);  // the workers' pipes end: nothing follows the chunks here
    }
    for (std::thread &thread : workers) {
        thread.join();
    }
    // The ring's last lap was read where it was mapped, not copied instead.
    const std::uint64_t chunks = (file.size() - 24 + setup.chunkSize - 1) / setup.chunkSize;
    if (bytes == Bytes::Mapped && result.outcome.stop == ChunkFeedOutcome::Stop::End) {
        for (std::uint64_t chunk = chunks > setup.slots ? chunks - setup.slots : 0; chunk < chunks; ++chunk) {
            EXPECT_TRUE(slots.Mapped(chunk)) << "chunk " << chunk;
        }
    }
    return result;
}

// Every frame of records[0, frames) once, at the worker of its shard, in
// order, numbered from 1, with its time and bytes.
void ExpectFed(const FeedResult &result, const std::vector<Record> &records, std::size_t frames)
{
    const auto workers = static_cast<std::uint32_t>(result.perWorker.size());
    std::vector<std::vector<std::size_t>> expected(workers);
    for (std::size_t i = 0; i < frames; ++i) {
        const Record &record = records[i];
        const auto location = tsp::capture::LocateIpv4(kEthernet, record.bytes.data(), record.bytes.size());
        expected[ShardOf(record.bytes.data(), record.bytes.size(), location, workers)].push_back(i);
    }
    for (std::uint32_t worker = 0; worker < workers; ++worker) {
        const std::vector<Received> &got = result.perWorker[worker];
        ASSERT_EQ(got.size(), expected[worker].size()) << "worker " << worker;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const std::size_t i = expected[worker][k];
            const Record &record = records[i];
            ASSERT_EQ(got[k].number, i + 1) << "worker " << worker;
            EXPECT_EQ(got[k].timeMicros, std::int64_t{record.seconds} * 1000000 + record.micros);
            EXPECT_EQ(got[k].wireLength, record.wireLength);
            ASSERT_EQ(got[k].bytes, record.bytes) << "frame " << i + 1;
        }
    }
}

const FeedSetup kSetups[] = {
    // Chunks smaller than a frame (some hold no record start at all),
    // about a frame, and many frames; one walker to more than slots allow.
    {64, 3, 1, 3}, {256, 4, 3, 2}, {1000, 5, 4, 5}, {4096, 8, 2, 3}, {65536, 4, 4, 16},
};

// One walker more than the workers, up to the most; where the mask leaves
// fewer CPUs beside the workers, those, but never fewer than the fewest.
TEST(ChunkFeed, WalkersLeaveTheMasksCpusToTheWorkers)
{
    const struct {
        std::uint32_t workers;
        unsigned cpus;
        unsigned walkers;
    } cases[] = {
        {2, 0, 3}, {8, 0, kMostWalkers}, {8, 15, kMostWalkers}, {8, 14, kMostWalkers}, {8, 12, 4},
        {8, 8, kFewestWalkers}, {15, 15, kFewestWalkers}, {4, 8, 4}, {2, 8, 3}, {1, 1, 2}, {16, 4, kFewestWalkers},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WalkerThreads(c.workers, c.cpus), c.walkers) << c.workers << " workers on " << c.cpus << " CPUs";
    }
}

TEST(ChunkFeed, EveryFrameReachesItsShardOnceInOrder)
{
    const std::vector<Record> records = Frames(1500, 1);
    for (const Bytes bytes : kBothWays) {
        SCOPED_TRACE(Name(bytes));
        for (const bool swapped : {false, true}) {
            const std::string file = PcapFile(records, swapped);
            for (const FeedSetup &setup : kSetups) {
                SCOPED_TRACE("chunk " + std::to_string(setup.chunkSize) + (swapped ? ", swapped" : ""));
                const FeedResult result = Feed(bytes, file, swapped, setup);
                EXPECT_EQ(result.outcome.stop, ChunkFeedOutcome::Stop::End);
                EXPECT_EQ(result.outcome.frames, records.size());
                ExpectFed(result, records, records.size());
            }
        }
    }
}

TEST(ChunkFeed, StopsAtTheFirstRecordOneReaderWouldNotReadInPlace)
{
    std::vector<Record> records = Frames(600, 2);
    const std::string whole = PcapFile(records, false);
    struct Case {
        const char *name;
        std::string file;
        std::size_t framesBefore;
    };
    std::vector<Case> cases;
    // Longer than the snap length, in the middle.
    std::vector<Record> tooLong = records;
    tooLong[333].bytes.assign(kSnapLength + 1, 0x11);
    tooLong[333].capturedLength = kSnapLength + 1;
    cases.push_back({"longer than the snap length", PcapFile(tooLong, false), 333});
    // Cut inside a record, and inside a record header.
    std::size_t offset = 24;
    for (std::size_t i = 0; i < 500; ++i) {
        offset += 16 + records[i].bytes.size();
    }
    cases.push_back({"cut inside a frame", whole.substr(0, offset + 16 + records[500].bytes.size() / 2), 500});
    cases.push_back({"cut inside a record header", whole.substr(0, offset + 7), 500});
    for (const Bytes bytes : kBothWays) {
        SCOPED_TRACE(Name(bytes));
        for (const Case &c : cases) {
            for (const FeedSetup &setup : {kSetups[0], kSetups[2], kSetups[3]}) {
                SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(setup.chunkSize));
                const FeedResult result = Feed(bytes, c.file, false, setup);
                EXPECT_EQ(result.outcome.stop, ChunkFeedOutcome::Stop::Unusual);
                EXPECT_EQ(result.outcome.frames, c.framesBefore);
                ExpectFed(result, records, c.framesBefore);
            }
        }
    }
}

TEST(ChunkFeed, FrameLimitStopsAfterTheFrameItCountsLast)
{
    const std::vector<Record> records = Frames(900, 3);
    const std::string file = PcapFile(records, false);
    tsp::capture::CaptureFilter udp;
    ASSERT_TRUE(udp.Compile("udp", kEthernet, kSnapLength));
    for (const Bytes bytes : kBothWays) {
        SCOPED_TRACE(Name(bytes));
        for (const std::uint64_t limit : {1ul, 77ul, 420ul, 900ul}) {
            for (const bool filtered : {false, true}) {
                SCOPED_TRACE(std::to_string(limit) + (filtered ? " udp frames" : " frames"));
                // Where one reader stops: after the frame that makes the count.
                std::size_t frames = 0;
                std::uint64_t passed = 0;
                while (frames < records.size() && passed < limit) {
                    const Record &record = records[frames];
                    const CapturedFrame frame{frames + 1, 0, record.capturedLength, record.wireLength, record.bytes.data()};
                    passed += !filtered || udp.Matches(frame) ? 1 : 0;
                    ++frames;
                }
                const FeedResult result = Feed(bytes, file, false, kSetups[2], limit, filtered ? &udp : nullptr);
                EXPECT_EQ(result.outcome.passed, passed);
                EXPECT_EQ(result.outcome.frames, frames);
                EXPECT_EQ(result.outcome.stop, passed == limit ? ChunkFeedOutcome::Stop::Limit : ChunkFeedOutcome::Stop::End);
                ExpectFed(result, records, frames);
            }
        }
    }
}

TEST(ChunkFeed, RecordsOfExactlyTheSnapLengthAndAnEmptyCapture)
{
    std::vector<Record> records = Frames(300, 4);
    for (Record &record : records) {
        record.bytes.resize(128, 0x45);
        record.capturedLength = 128;
        record.wireLength = 1500;
    }
    for (const Bytes bytes : kBothWays) {
        SCOPED_TRACE(Name(bytes));
        const FeedResult result = Feed(bytes, PcapFile(records, false, 128), false, kSetups[1], 0, nullptr, 128);
        EXPECT_EQ(result.outcome.stop, ChunkFeedOutcome::Stop::End);
        ExpectFed(result, records, records.size());
        const FeedResult empty = Feed(bytes, PcapFile({}, false), false, kSetups[2]);
        EXPECT_EQ(empty.outcome.stop, ChunkFeedOutcome::Stop::End);
        EXPECT_EQ(empty.outcome.frames, 0u);
    }
}

// The case the check is there for: a chunk that starts inside a frame
// whose payload reads as records is guessed wrong, and still fed right.
TEST(ChunkFeed, AGuessInsideAFrameThatReadsAsRecordsIsCaughtByTheChunkBefore)
{
    std::vector<Record> records = Frames(40, 5);
    records[0].bytes.assign(1000, 0xFF);
    for (std::size_t at = 40; at + 36 <= 1000; at += 36) {
        const std::uint32_t fake[4] = {1700000000, 5, 20, 20};
        std::memcpy(records[0].bytes.data() + at, fake, sizeof fake);
    }
    records[0].capturedLength = records[0].wireLength = 1000;
    const std::string file = PcapFile(records, false);
    for (const Bytes bytes : kBothWays) {
        SCOPED_TRACE(Name(bytes));
        TempCapture capture(file);
        FeedSlots slots;
        ASSERT_TRUE(slots.Create(2, 4, 512, 16 + kSnapLength));
        if (bytes == Bytes::Mapped) {
            ASSERT_TRUE(slots.MapFile(capture.Fd(), file.size(), FeedSlots::Mapping::Always));
        }
        ChunkWalker walker({capture.Fd(), file.size(), {false, kSnapLength}, kEthernet, 2, nullptr}, slots);
        ASSERT_TRUE(bytes == Bytes::Mapped ? walker.MapChunk(1) : walker.CopyChunk(1));
        EXPECT_EQ(slots.Mapped(1), bytes == Bytes::Mapped);
        // Chunk 1 starts at 536, inside frame 1 (24 to 1040); the fake records
        // start at 80 and every 36 bytes on.
        EXPECT_EQ(walker.GuessStart(1), std::optional<std::uint64_t>(548));
        ExpectFed(Feed(bytes, file, false, {512, 4, 2, 2}), records, records.size());
    }
}

// A file cut after it was mapped: the pages past the cut cannot be
// mapped, so those chunks are copied, and the feed stops where a copy of
// the cut file stops, having handed out the frames before whole.
TEST(ChunkFeed, AFileCutOnceMappedIsReadAsFarAsACopyOfItIs)
{
    const std::vector<Record> records = Frames(900, 7);
    const std::string file = PcapFile(records, false);
    for (const std::uint64_t cut : {file.size() / 3, file.size() / 2 + 7, file.size() - 100}) {
        for (const FeedSetup &setup : {kSetups[2], kSetups[3]}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + ", chunk " + std::to_string(setup.chunkSize));
            const FeedResult copied = Feed(Bytes::Copied, file, false, setup, 0, nullptr, kSnapLength, cut);
            const FeedResult mapped = Feed(Bytes::Mapped, file, false, setup, 0, nullptr, kSnapLength, cut);
            EXPECT_EQ(copied.outcome.stop, ChunkFeedOutcome::Stop::Unusual);
            EXPECT_EQ(mapped.outcome.stop, ChunkFeedOutcome::Stop::Unusual);
            EXPECT_LT(mapped.outcome.frames, records.size());
            EXPECT_EQ(mapped.outcome.frames, copied.outcome.frames);
            ExpectFed(mapped, records, mapped.outcome.frames);
        }
    }
}

// The workers map large folios as huge pages only where the mapping's
// address and the file's offsets agree modulo 2 MiB.
TEST(FeedSlotsMapping, TheWholeFileIsMappedOnAHugePageBoundaryOrNotAtAll)
{
    const std::string file = PcapFile(Frames(3000, 6), false);
    TempCapture capture(file);
    FeedSlots always;
    ASSERT_TRUE(always.MapFile(capture.Fd(), file.size(), FeedSlots::Mapping::Always));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(always.File()) % (2 * 1024 * 1024), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(always.File()), file.size()), file);
    EXPECT_FALSE(always.MapFile(capture.Fd(), file.size())) << "mapped twice";
    // Whether it maps cheaply depends on how the page cache holds it.
    FeedSlots ifCheap;
    const bool mapped = ifCheap.MapFile(capture.Fd(), file.size());
    EXPECT_EQ(ifCheap.File() != nullptr, mapped);
    FeedSlots empty;
    EXPECT_FALSE(empty.MapFile(capture.Fd(), 0));
    EXPECT_EQ(empty.File(), nullptr);
}

} // namespace
