// Reading captures from a path, a stream and memory gives the same frames;
// the writer's output reads back whole, and a write that fails says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureReader.h"
#include "CaptureWriter.h"
#include "LinkLayer.h"
#include "PcapFileBytes.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSP_TEST_ASAN 1
#endif
#endif
#ifdef TSP_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using tsp::capture::CapturedFrame;
using tsp::capture::CaptureReader;
using tsp::capture::CaptureWriter;
using Bytes = std::vector<std::uint8_t>;

struct Frame {
    std::int64_t timeMicros;
    std::uint32_t wireLength;
    Bytes bytes;
    bool operator==(const Frame &) const = default;
};

std::vector<Frame> ReadAll(CaptureReader &reader)
{
    std::vector<Frame> frames;
    CapturedFrame frame;
    while (reader.Next(frame) == CaptureReader::ReadOutcome::Frame) {
        EXPECT_EQ(frame.number, frames.size() + 1);
        frames.push_back({frame.timeMicros, frame.wireLength, Bytes(frame.data, frame.data + frame.capturedLength)});
    }
    return frames;
}

std::string Sample(const char *name) { return std::string(TSP_SOURCE_DIR) + "/samples/" + name; }

Bytes FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempPath(const char *name) { return ::testing::TempDir() + "capture-files-" + std::to_string(getpid()) + "-" + name; }

TEST(CaptureReader, PathStreamAndMemoryGiveTheSameFrames)
{
    for (const char *name : {"frag-ping.pcap", "corner-cases.pcapng"}) {
        CaptureReader byPath;
        ASSERT_TRUE(byPath.Open(Sample(name))) << byPath.Error();
        const std::vector<Frame> expected = ReadAll(byPath);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(byPath.FileSize(), FileBytes(Sample(name)).size());

        CaptureReader byStream;
        ASSERT_TRUE(byStream.Open(std::fopen(Sample(name).c_str(), "rb"), "stream")) << byStream.Error();
        EXPECT_EQ(ReadAll(byStream), expected) << name;
        EXPECT_EQ(byStream.LinkType(), byPath.LinkType());

        CaptureReader inMemory;
        ASSERT_TRUE(inMemory.OpenMemory(FileBytes(Sample(name)))) << inMemory.Error();
        EXPECT_EQ(ReadAll(inMemory), expected) << name;
        EXPECT_EQ(inMemory.LinkType(), byPath.LinkType());
    }
}

// So that the fuzz harnesses catch a read past a frame's end, each frame
// read from memory is an allocation of its own, exactly its length.
TEST(CaptureReader, FramesFromMemoryEndWhereTheirAllocationEnds)
{
#ifdef TSP_TEST_ASAN
    for (const char *name : {"frag-ping.pcap", "corner-cases.pcapng"}) {
        CaptureReader reader;
        ASSERT_TRUE(reader.OpenMemory(FileBytes(Sample(name)))) << reader.Error();
        CapturedFrame frame;
        int frames = 0;
        while (reader.Next(frame) == CaptureReader::ReadOutcome::Frame) {
            ++frames;
            ASSERT_GT(frame.capturedLength, 0u);
            EXPECT_FALSE(__asan_address_is_poisoned(frame.data + frame.capturedLength - 1)) << name << " " << frames;
            EXPECT_TRUE(__asan_address_is_poisoned(frame.data + frame.capturedLength)) << name << " " << frames;
        }
        EXPECT_GT(frames, 0) << name;
    }
#else
    GTEST_SKIP() << "only AddressSanitizer tells where an allocation ends";
#endif
}

TEST(CaptureReader, RefusalsNameTheInput)
{
    CaptureReader reader;
    EXPECT_FALSE(reader.Open("/no/such/capture.pcap"));
    EXPECT_EQ(reader.Error(), "cannot open /no/such/capture.pcap: No such file or directory");
    EXPECT_FALSE(reader.OpenMemory({}, "empty input"));
    EXPECT_EQ(reader.Error().rfind("empty input: not a readable pcap", 0), 0u) << reader.Error();
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!',
                        '!', '!', '!', '!', '!', '!'};
    EXPECT_FALSE(reader.OpenMemory(text, "greeting"));
    EXPECT_EQ(reader.Error().rfind("greeting: not a readable pcap or pcapng capture (", 0), 0u) << reader.Error();
    CapturedFrame frame;
    EXPECT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::End);
}

TEST(CaptureReader, CutOffCaptureFailsAtTheFrameThatBreaks)
{
    Bytes bytes = FileBytes(Sample("frag-ping.pcap"));
    bytes.resize(bytes.size() - 10);
    CaptureReader reader;
    ASSERT_TRUE(reader.OpenMemory(bytes, "cut"));
    CapturedFrame frame;
    CaptureReader::ReadOutcome outcome;
    std::uint64_t frames = 0;
    while ((outcome = reader.Next(frame)) == CaptureReader::ReadOutcome::Frame) {
        ++frames;
    }
    EXPECT_EQ(outcome, CaptureReader::ReadOutcome::Failed);
    EXPECT_EQ(reader.Error().rfind("cut: frame " + std::to_string(frames + 1) + ": capture cut off", 0), 0u)
        << reader.Error();
}

// A plain pcap file is read from a mapping of it, and libpcap reads the
// rest from the first record it would treat otherwise: what comes out must
// be libpcap's own (the bytes in memory are read by libpcap alone).
Bytes PcapBytes(bool bigEndian, std::uint32_t snapLength, const std::vector<std::vector<std::uint32_t>> &records)
{
    Bytes bytes;
    tsp::test::AppendPcapFileHeader(bytes, bigEndian, snapLength, tsp::capture::kLinkEthernet);
    // Each record: seconds, microseconds, captured and wire length, and
    // the bytes actually present (fewer for a cut record).
    for (const std::vector<std::uint32_t> &r : records) {
        tsp::test::AppendPcapRecordHeader(bytes, bigEndian, {r[0], r[1], r[2], r[3]});
        for (std::uint32_t i = 0; i < r[4]; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(i * 7 + r[0]));
        }
    }
    return bytes;
}

// Enough records of odd sizes that the mapping moves on many times, a
// record across each of its ends.
std::vector<std::vector<std::uint32_t>> ManyRecords(std::uint32_t count = 20000)
{
    std::vector<std::vector<std::uint32_t>> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = 60 + i * 37 % 1441;
        records.push_back({i, i * 13 % 1000000, length, length, length});
    }
    return records;
}

// Records up to one that starts at offset in the file, then a few more of
// 100 bytes.
std::vector<std::vector<std::uint32_t>> RecordsFrom(std::uint64_t offset)
{
    std::vector<std::vector<std::uint32_t>> records;
    std::uint64_t at = tsp::test::kPcapFileHeaderLength;
    const auto add = [&](std::uint32_t length) {
        records.push_back({static_cast<std::uint32_t>(records.size()), 0, length, length, length});
        at += tsp::test::kPcapRecordHeaderLength + length;
    };
    while (at + 2 * (tsp::test::kPcapRecordHeaderLength + 1000) < offset) {
        add(1000);
    }
    add(static_cast<std::uint32_t>(offset - at - tsp::test::kPcapRecordHeaderLength));
    for (int i = 0; i < 4; ++i) {
        add(100);
    }
    return records;
}

TEST(CaptureReader, MappedRecordsReadAsLibpcapReadsThem)
{
    using tsp::capture::MappedPcapRecords;
    const struct {
        const char *name;
        bool bigEndian;
        std::uint32_t snapLength;
        std::vector<std::vector<std::uint32_t>> records;
    } cases[] = {
        {"little-endian", false, 65535,
         {{1, 2, 60, 60, 60}, {3, 999999, 14, 1500, 14}, {5, 6, 0, 0, 0}, {0xFFFFFFFEu, 500000, 4, 4, 4},
          {0x80000000u, 0xFFFFFFFFu, 4, 4, 4}}},
        {"big-endian", true, 65535,
         {{1, 2, 60, 60, 60}, {0x80000000u, 7, 20, 20, 20}, {0xFFFFFFFEu, 0xFFFFFFFFu, 4, 4, 4}}},
        {"record over the snap length", false, 64, {{1, 2, 60, 60, 60}, {2, 0, 100, 100, 100}, {3, 0, 10, 10, 10}}},
        {"cut inside a record", false, 65535, {{1, 2, 60, 60, 60}, {2, 0, 100, 100, 40}}},
        {"cut inside a record header", false, 65535, {{1, 2, 60, 60, 60}}},
        {"records over several windows", false, 65535, ManyRecords()},
        {"a record header across the window's end", false, 65535, RecordsFrom(MappedPcapRecords::kWindow - 8)},
        {"a record across the window's end", false, 65535, RecordsFrom(MappedPcapRecords::kWindow - 50)},
        {"a record from the window's end", false, 65535, RecordsFrom(MappedPcapRecords::kWindow)},
    };
    for (const auto &c : cases) {
        Bytes bytes = PcapBytes(c.bigEndian, c.snapLength, c.records);
        std::uint64_t frames = 0;
        if (std::string(c.name) == "cut inside a record header") {
            bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6});
        }
        const std::string path = TempPath("mapped.pcap");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        CaptureReader byPath;
        CaptureReader inMemory;
        ASSERT_TRUE(byPath.Open(path)) << byPath.Error();
        ASSERT_TRUE(inMemory.OpenMemory(bytes, path)) << inMemory.Error();
        for (;;) {
            CapturedFrame a;
            CapturedFrame b;
            const CaptureReader::ReadOutcome mapped = byPath.Next(a);
            const CaptureReader::ReadOutcome read = inMemory.Next(b);
            ASSERT_EQ(mapped, read) << c.name << ", frame " << b.number;
            if (read != CaptureReader::ReadOutcome::Frame) {
                EXPECT_EQ(byPath.Error(), inMemory.Error()) << c.name;
                break;
            }
            EXPECT_EQ(a.number, b.number) << c.name;
            EXPECT_EQ(a.timeMicros, b.timeMicros) << c.name;
            EXPECT_EQ(a.wireLength, b.wireLength) << c.name;
            EXPECT_EQ(Bytes(a.data, a.data + a.capturedLength), Bytes(b.data, b.data + b.capturedLength)) << c.name;
            ++frames;
        }
        EXPECT_GE(frames + 1, c.records.size()) << c.name;
    }
}

// A capture file of ManyRecords, written where the tests below change it
// under the reader, with where each record starts and ends.
struct FileOfRecords {
    std::string path;
    Bytes bytes;
    std::vector<std::uint64_t> ends;  // of record i; it starts where i - 1 ends
    std::uint64_t Start(std::size_t i) const { return i == 0 ? tsp::test::kPcapFileHeaderLength : ends[i - 1]; }
    // Of the records that end within size bytes, how many.
    std::size_t WholeIn(std::uint64_t size) const
    {
        return static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin());
    }
    Bytes Data(std::size_t i) const
    {
        return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(Start(i) + tsp::test::kPcapRecordHeaderLength),
                     bytes.begin() + static_cast<std::ptrdiff_t>(ends[i]));
    }
};

FileOfRecords WriteRecords(const std::string &name, std::size_t count = 5000)
{
    std::vector<std::vector<std::uint32_t>> records = ManyRecords();
    records.resize(count);
    FileOfRecords file{TempPath(name.c_str()), PcapBytes(false, 65535, records), {}};
    std::uint64_t at = tsp::test::kPcapFileHeaderLength;
    for (const std::vector<std::uint32_t> &r : records) {
        at += tsp::test::kPcapRecordHeaderLength + r[4];
        file.ends.push_back(at);
    }
    std::ofstream(file.path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
    return file;
}

// A file cut shorter while it is read in place: every record it still
// holds whole is read as it was, then the reader says where it broke off;
// never a frame of the zeros a cut leaves in its last page, nor a SIGBUS
// for the pages it took away, whether the reader had them mapped yet or not.
TEST(CaptureReader, ACaptureCutWhileItIsReadEndsAtTheLastRecordItStillHolds)
{
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const FileOfRecords whole = WriteRecords("records.pcap");
    ASSERT_GT(whole.bytes.size(), tsp::capture::MappedPcapRecords::kWindow * 3 / 2);  // several windows
    const struct {
        const char *name;
        std::size_t readBefore;  // frames read before the cut
        std::uint64_t cutAt;
    } cases[] = {
        {"beyond the window mapped, inside a record", 1, whole.Start(4000) + 30},
        {"in the window mapped, on a page's start", 1, 3 * page},
        {"in the window mapped, inside a page", 1, 3 * page + 100},
        {"in the window mapped, at a record's end", 1, whole.ends[300]},
        {"inside the record read next", 10, whole.Start(10) + 20},
        {"behind the reader", 1000, 5000},
        {"after the last record was read", whole.ends.size(), whole.ends[4990]},
    };
    for (const auto &c : cases) {
        const FileOfRecords file = WriteRecords("cut.pcap");
        CaptureReader reader;
        ASSERT_TRUE(reader.Open(file.path)) << reader.Error();
        ASSERT_TRUE(reader.InPlaceFormat()) << c.name;
        CapturedFrame frame;
        std::size_t frames = 0;
        for (; frames < c.readBefore; ++frames) {
            ASSERT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Frame) << c.name;
        }
        ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(c.cutAt)), 0);
        CaptureReader::ReadOutcome outcome;
        while ((outcome = reader.Next(frame)) == CaptureReader::ReadOutcome::Frame) {
            ASSERT_LT(frames, file.ends.size()) << c.name;
            EXPECT_EQ(Bytes(frame.data, frame.data + frame.capturedLength), file.Data(frames))
                << c.name << ", frame " << frame.number;
            ++frames;
        }
        EXPECT_EQ(frames, std::max(c.readBefore, file.WholeIn(c.cutAt))) << c.name;
        EXPECT_EQ(outcome, CaptureReader::ReadOutcome::Failed) << c.name;
        EXPECT_EQ(reader.Error(), file.path + ": frame " + std::to_string(frames + 1) +
                                      ": capture cut off while it was read")
            << c.name;
        EXPECT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Failed) << c.name;
        std::remove(file.path.c_str());
    }
}

// Captures that libpcap reads (pcapng, link types it rewrites) end where
// the cut is, at a block's end or inside one: the size tells them from
// the capture's own end.
TEST(CaptureReader, ACaptureReadByLibpcapThatIsCutWhileItIsReadFails)
{
    for (const char *name : {"corner-cases.pcapng", "linktypes/sll.pcap"}) {
        const std::string path = TempPath("cut-libpcap");
        std::ofstream(path, std::ios::binary) << std::ifstream(Sample(name), std::ios::binary).rdbuf();
        CaptureReader reader;
        ASSERT_TRUE(reader.Open(path)) << reader.Error();
        ASSERT_FALSE(reader.InPlaceFormat()) << name;
        CapturedFrame frame;
        ASSERT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Frame) << name;
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(reader.FileSize() / 2)), 0);
        std::uint64_t frames = 1;
        CaptureReader::ReadOutcome outcome;
        while ((outcome = reader.Next(frame)) == CaptureReader::ReadOutcome::Frame) {
            ++frames;
        }
        EXPECT_EQ(outcome, CaptureReader::ReadOutcome::Failed) << name;
        EXPECT_EQ(reader.Error(), path + ": frame " + std::to_string(frames + 1) + ": capture cut off while it was read")
            << name;
        std::remove(path.c_str());
    }
}

// A cut under the frame just handed out, while its reader still reads it:
// the pages taken read as zeros, not as a SIGBUS, and the next read fails.
TEST(CaptureReader, ACutUnderTheFrameBeingReadFailsTheNextRead)
{
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const FileOfRecords file = WriteRecords("cut-under-frame.pcap");
    // The first record whose bytes start on a page of their own after the
    // first few, so that the cut takes the page they are on.
    std::size_t record = 0;
    while (file.Start(record) + tsp::test::kPcapRecordHeaderLength < 4 * page ||
           (file.Start(record) + tsp::test::kPcapRecordHeaderLength) / page == file.Start(record) / page) {
        ++record;
    }
    const std::uint64_t dataStart = file.Start(record) + tsp::test::kPcapRecordHeaderLength;
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(file.path)) << reader.Error();
    CapturedFrame frame;
    for (std::size_t i = 0; i <= record; ++i) {
        ASSERT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Frame);
    }
    ASSERT_EQ(Bytes(frame.data, frame.data + frame.capturedLength), file.Data(record));
    ASSERT_EQ(truncate(file.path.c_str(), static_cast<off_t>(dataStart / page * page)), 0);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.capturedLength), Bytes(frame.capturedLength, 0));
    EXPECT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Failed);
    EXPECT_EQ(reader.Error(),
              file.path + ": frame " + std::to_string(record + 2) + ": capture cut off while it was read");
    std::remove(file.path.c_str());
}

// A capture that grows while it is read in place (still being written)
// is read as it was when it was opened, to its last whole record then,
// and the reader says it grew.
TEST(CaptureReader, ACaptureThatGrowsWhileItIsReadIsReadAsItWasWhenOpened)
{
    const FileOfRecords whole = WriteRecords("grown-whole.pcap", 200);
    std::remove(whole.path.c_str());
    const struct {
        const char *name;
        std::uint64_t atOpen;  // the file's size when opened
        bool grows;
    } cases[] = {
        {"its records whole when opened", whole.ends[99], true},
        {"a record still being written when opened", whole.Start(100) + 40, true},
        {"nothing written after it was opened", whole.ends[99], false},
    };
    for (const auto &c : cases) {
        const std::string path = TempPath("grows.pcap");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(whole.bytes.data()), static_cast<std::streamsize>(c.atOpen));
        CaptureReader reader;
        ASSERT_TRUE(reader.Open(path)) << reader.Error();
        ASSERT_TRUE(reader.InPlaceFormat()) << c.name;
        CapturedFrame frame;
        ASSERT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Frame) << c.name;
        if (c.grows) {
            std::ofstream(path, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char *>(whole.bytes.data() + c.atOpen),
                       static_cast<std::streamsize>(whole.bytes.size() - c.atOpen));
        }
        std::size_t frames = 1;
        CaptureReader::ReadOutcome outcome;
        while ((outcome = reader.Next(frame)) == CaptureReader::ReadOutcome::Frame) {
            ++frames;
        }
        EXPECT_EQ(outcome, CaptureReader::ReadOutcome::End) << c.name << ": " << reader.Error();
        EXPECT_EQ(frames, whole.WholeIn(c.atOpen)) << c.name;
        EXPECT_EQ(reader.GrewWhileRead(), c.grows) << c.name;
        std::remove(path.c_str());
    }
}

// The reader's SIGBUS handler takes only faults on its own mapping: any
// other (here a page of another mapped file, cut) ends the program as it
// would without it, and once the reader stops, the handler is gone.
TEST(CaptureReader, ABusErrorNotOnTheReadersMappingEndsTheProgramAsBefore)
{
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    const FileOfRecords file = WriteRecords("guarded.pcap", 10);
    {
        CaptureReader reader;
        ASSERT_TRUE(reader.Open(file.path)) << reader.Error();
        ASSERT_TRUE(reader.InPlaceFormat());
        const auto readPastACut = [] {
            const std::string other = TempPath("other-mapped");
            const long page = sysconf(_SC_PAGESIZE);
            std::ofstream(other, std::ios::binary) << std::string(static_cast<std::size_t>(2 * page), 'x');
            const int fd = open(other.c_str(), O_RDWR);
            const void *mapped = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ, MAP_SHARED, fd, 0);
            std::remove(other.c_str());
            if (mapped == MAP_FAILED || ftruncate(fd, 0) != 0) {
                std::_Exit(2);
            }
            static_cast<void>(static_cast<const volatile char *>(mapped)[page]);
            std::_Exit(0);
        };
#ifdef TSP_TEST_ASAN
        // The sanitizer's own handler, there before the reader's, reports it.
        EXPECT_EXIT(readPastACut(), ::testing::ExitedWithCode(1), "BUS");
#else
        EXPECT_EXIT(readPastACut(), ::testing::KilledBySignal(SIGBUS), "");
#endif
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, before.sa_flags & SA_SIGINFO);
    EXPECT_EQ(reinterpret_cast<void *>(after.sa_sigaction), reinterpret_cast<void *>(before.sa_sigaction));
    std::remove(file.path.c_str());
}

TEST(CaptureWriter, FramesReadBackWithTheirTimesAndLengths)
{
    const std::string path = TempPath("written.pcap");
    const std::vector<Frame> frames = {
        {1'700'000'000'123'456, 0, Bytes(60, 0xAB)},
        {-1'500'000, 0, Bytes{1, 2, 3}},   // before 1970: the fraction stays positive
        {5, 1500, Bytes(100, 0x11)},       // captured short of its wire length
    };
    CaptureWriter writer;
    ASSERT_TRUE(writer.Open(path, tsp::capture::kLinkEthernet)) << writer.Error();
    for (const Frame &f : frames) {
        ASSERT_TRUE(writer.Write(f.timeMicros, f.bytes, f.wireLength)) << writer.Error();
    }
    ASSERT_TRUE(writer.Close()) << writer.Error();

    CaptureReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.Error();
    EXPECT_EQ(reader.LinkType(), tsp::capture::kLinkEthernet);
    EXPECT_EQ(reader.SnapLength(), CaptureWriter::kDefaultSnapLength);
    std::vector<Frame> expected = frames;
    for (Frame &f : expected) {
        f.wireLength = f.wireLength != 0 ? f.wireLength : static_cast<std::uint32_t>(f.bytes.size());
    }
    EXPECT_EQ(ReadAll(reader), expected);
    std::remove(path.c_str());
}

TEST(CaptureReader, StampBeyondTheMicrosecondRangeIsTakenAsTheLargest)
{
    // The second frame's pcapng stamp is 2**64 - 1 microseconds.
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(Sample("bad/time-stamp-at-the-top.pcapng"))) << reader.Error();
    const std::vector<Frame> frames = ReadAll(reader);
    ASSERT_EQ(frames.size(), 2u) << reader.Error();
    EXPECT_EQ(frames[0].timeMicros, 1704067200LL * 1000000);
    EXPECT_EQ(frames[1].timeMicros, INT64_MAX);
}

TEST(CaptureReader, InterfacesOfDifferentLinkTypesAreNamedAsSuch)
{
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(Sample("bad/mixed-link-types.pcapng"))) << reader.Error();
    CapturedFrame frame;
    ASSERT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Frame);
    EXPECT_EQ(reader.Next(frame), CaptureReader::ReadOutcome::Failed);
    EXPECT_EQ(reader.Error().rfind(Sample("bad/mixed-link-types.pcapng") +
                                       ": frame 2: interfaces of different link types are not supported (",
                                   0),
              0u)
        << reader.Error();
}

TEST(CaptureReader, KnowsTheFileItReadsUnderAnyOfItsNames)
{
    const std::string copy = TempPath("read.pcap");
    const std::string link = TempPath("read-link.pcap");
    const std::string other = TempPath("other.pcap");
    std::ofstream(copy, std::ios::binary) << std::ifstream(Sample("frag-ping.pcap"), std::ios::binary).rdbuf();
    std::ofstream(other, std::ios::binary) << std::ifstream(Sample("frag-ping.pcap"), std::ios::binary).rdbuf();
    std::remove(link.c_str());
    ASSERT_EQ(symlink(copy.c_str(), link.c_str()), 0);
    CaptureReader reader;
    ASSERT_TRUE(reader.Open(link)) << reader.Error();
    struct stat status {};
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    EXPECT_TRUE(reader.IsReading(status));
    ASSERT_EQ(stat(other.c_str(), &status), 0);
    EXPECT_FALSE(reader.IsReading(status));
    CaptureReader inMemory;
    ASSERT_TRUE(inMemory.OpenMemory(FileBytes(copy)));
    ASSERT_EQ(stat(copy.c_str(), &status), 0);
    EXPECT_FALSE(inMemory.IsReading(status));
    for (const std::string &path : {copy, link, other}) {
        std::remove(path.c_str());
    }
}

TEST(CaptureWriter, AFullDiskIsAnError)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    CaptureWriter writer;
    ASSERT_TRUE(writer.Open("/dev/full", tsp::capture::kLinkEthernet)) << writer.Error();
    bool wrote = true;
    // stdio buffers the first frames; one of them, or the final flush, fails.
    for (int i = 0; i < 100 && wrote; ++i) {
        wrote = writer.Write(i, Bytes(1500, 0));
    }
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(writer.Error(), "/dev/full: cannot write: No space left on device");
}

TEST(CaptureWriter, AMissingFolderIsRefusedAtOpen)
{
    CaptureWriter writer;
    EXPECT_FALSE(writer.Open("/no/such/folder/out.pcap", tsp::capture::kLinkEthernet));
    EXPECT_EQ(writer.Error().rfind("/no/such/folder/out.pcap: cannot write: ", 0), 0u) << writer.Error();
    EXPECT_FALSE(writer.Write(0, Bytes{1}));
}

} // namespace
