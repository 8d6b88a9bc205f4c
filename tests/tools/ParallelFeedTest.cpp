// ipdecode -j on plain pcap files large enough to be read in many pieces,
// made to catch every way the parent's reading of such a file for its
// workers can go wrong: a frame lost, repeated, moved or misnumbered where
// a piece starts or ends; a piece's first record looked for in the wrong
// place (frames whose bytes look like record headers, MixedCapture.h);
// a frame, or a datagram's fragments, spread over pieces; a record that
// libpcap must read (beyond the snap length, cut by the end of the file).
// Each case is judged against one process, which reads the file alone:
// the same exit status, output, messages and rebuilt datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaptureInMemory.h"
#include "FlowShard.h"
#include "IpdecodeRun.h"
#include "LinkLayer.h"
#include "MixedCapture.h"

namespace {

using tsp::test::Lines;
using tsp::test::MaskTimings;
using tsp::test::MixedCapture;
using tsp::test::MixedCaptureRecipe;
using tsp::test::ReadFile;
using tsp::test::RunIpdecode;
using tsp::test::RunResult;
using tsp::test::StatisticsRow;
using tsp::test::TempPath;
using tsp::test::UnderMemcheck;
using Bytes = std::vector<std::uint8_t>;

// A capture in a file of this test program's, removed with it.
class CaptureFile {
public:
    CaptureFile(const std::string &name, const Bytes &bytes) : path_(TempPath(name))
    {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~CaptureFile() { std::remove(path_.c_str()); }
    CaptureFile(const CaptureFile &) = delete;
    CaptureFile &operator=(const CaptureFile &) = delete;

    const std::string &Path() const { return path_; }

private:
    std::string path_;
};

// Under 4 MiB: cut into 64 pieces of at least 64 KiB, the file's pieces
// start at the places the generator sets near every 64 KiB, and each frame
// longer than that spans a piece's start.
const MixedCapture &Large()
{
    static const MixedCapture capture = tsp::test::MakeMixedCapture({20261218, 3'800'000, 262144, tsp::capture::kLinkEthernet});
    return capture;
}

// Over 4 MiB: a 64th of it is more than 64 KiB, so that pieces of that
// size start elsewhere than the places set on purpose, where the false
// chains spread over the file stand in for them.
const MixedCapture &Largest()
{
    static const MixedCapture capture = tsp::test::MakeMixedCapture({5, 6'500'000, 262144, tsp::capture::kLinkEthernet});
    return capture;
}

// For -V, whose output is some hundred bytes a frame; BSD loopback link headers.
const MixedCapture &Smaller()
{
    static const MixedCapture capture = tsp::test::MakeMixedCapture({7, 700'000, 262144, tsp::capture::kLinkNull});
    return capture;
}

// Four pieces or so, for the runs under memcheck.
const MixedCapture &Smallest()
{
    static const MixedCapture capture = tsp::test::MakeMixedCapture({3, 200'000, 262144, tsp::capture::kLinkEthernet});
    return capture;
}

// Raw IP, snap length 128: most records exactly that long.
const MixedCapture &Snapped()
{
    static const MixedCapture capture = tsp::test::MakeMixedCapture({11, 400'000, 128, tsp::capture::kLinkRawFileType});
    return capture;
}

// A capture's file in either byte order, written once per test program.
const std::string &FileOf(const MixedCapture &capture, bool bigEndian)
{
    static std::map<std::pair<const MixedCapture *, bool>, std::unique_ptr<CaptureFile>> files;
    std::unique_ptr<CaptureFile> &file = files[{&capture, bigEndian}];
    if (file == nullptr) {
        const std::string name = "mixed-" + std::to_string(files.size()) + (bigEndian ? "-swapped.pcap" : ".pcap");
        file = std::make_unique<CaptureFile>(name, capture.File(bigEndian));
    }
    return file->Path();
}

// Under memcheck every worker is a program under valgrind too.
std::vector<int> WorkerCounts()
{
    return UnderMemcheck() ? std::vector<int>{3} : std::vector<int>{1, 2, 3, 5, 16};
}

struct Outcome {
    RunResult run;
    std::string reassembled;  // the --write-reassembled file
};

// jobs 0: one process, which decodes itself.
Outcome Run(const std::vector<std::string> &mode, const std::string &capture, int jobs)
{
    const std::string written = TempPath("feed-reassembled.pcap");
    std::vector<std::string> arguments;
    if (jobs > 0) {
        arguments = {"-j", std::to_string(jobs)};
    }
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    arguments.insert(arguments.end(), {"--write-reassembled", written, capture});
    Outcome outcome{RunIpdecode(arguments), ReadFile(written)};
    std::remove(written.c_str());
    return outcome;
}

// Outputs of megabytes: where they part, not the whole of both.
void ExpectSameText(const std::string &actual, const std::string &expected, const std::string &what)
{
    if (actual == expected) {
        return;
    }
    const std::vector<std::string> want = Lines(expected);
    const std::vector<std::string> got = Lines(actual);
    std::size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) {
        ++line;
    }
    ADD_FAILURE() << what << " differs from one process's at line " << line + 1 << " of " << want.size()
                  << "\n  one process: " << (line < want.size() ? want[line] : "(end)")
                  << "\n  workers:     " << (line < got.size() ? got[line] : "(end)");
}

// One process's run, and with each number of workers the same.
Outcome ExpectWorkersShowWhatOneProcessShows(const std::string &capture, const std::vector<std::string> &mode,
                                             const std::vector<int> &workerCounts = WorkerCounts())
{
    const Outcome one = Run(mode, capture, 0);
    EXPECT_TRUE(one.run.exited) << "one process killed by a signal";
    for (const int jobs : workerCounts) {
        SCOPED_TRACE("-j " + std::to_string(jobs));
        const Outcome many = Run(mode, capture, jobs);
        EXPECT_TRUE(many.run.exited) << "killed by a signal";
        EXPECT_EQ(many.run.status, one.run.status) << many.run.err;
        ExpectSameText(MaskTimings(many.run.out), MaskTimings(one.run.out), "standard output");
        ExpectSameText(many.run.err, one.run.err, "standard error");
        EXPECT_TRUE(many.reassembled == one.reassembled)
            << "the rebuilt datagrams differ: " << many.reassembled.size() << " bytes, one process "
            << one.reassembled.size();
    }
    return one;
}

std::size_t FrameCount(const std::string &statistics)
{
    const std::string row = StatisticsRow(statistics, "frames read");
    return row.empty() ? 0 : std::stoull(row);
}

// ---- The captures hold what the cases below rely on ----

TEST(ParallelFeedCapture, ReadsBackAsGeneratedInEitherByteOrder)
{
    if (UnderMemcheck()) {
        GTEST_SKIP() << "the plain and sanitizer builds check it";
    }
    const MixedCapture &capture = Large();
    const std::vector<std::uint64_t> offsets = capture.RecordOffsets();
    for (const bool bigEndian : {false, true}) {
        const Bytes file = capture.File(bigEndian);
        EXPECT_LT(file.size(), 4u << 20);
        const tsp::capture::CaptureInMemory read = tsp::capture::ReadCaptureFile(FileOf(capture, bigEndian));
        EXPECT_EQ(read.error, "");
        ASSERT_EQ(read.frames.size(), capture.records.size());
        for (std::size_t i = 0; i < read.frames.size(); ++i) {
            const tsp::test::MixedRecord &record = capture.records[i];
            const auto at = file.begin() + static_cast<std::ptrdiff_t>(offsets[i] + tsp::test::kPcapRecordHeaderLength);
            ASSERT_TRUE(std::equal(read.frames[i].bytes.begin(), read.frames[i].bytes.end(), at,
                                   at + static_cast<std::ptrdiff_t>(record.bytes.size())))
                << "frame " << i + 1;
            ASSERT_EQ(read.frames[i].wireLength, record.header.wireLength) << "frame " << i + 1;
            ASSERT_EQ(read.frames[i].timeMicros,
                      std::int64_t{record.header.seconds} * 1000000 + record.header.micros) << "frame " << i + 1;
        }
    }
}

// How far byte at of the file is past the last place the generator sets.
std::uint64_t SinceMark(std::uint64_t at)
{
    const std::uint64_t index = at / 65536;
    const std::uint64_t mark = tsp::test::MixedCaptureMark(index);
    return at >= mark ? at - mark : at - tsp::test::MixedCaptureMark(index - 1);
}

TEST(ParallelFeedCapture, HasEveryKindOfFrameAndPlace)
{
    const MixedCapture &capture = Large();
    const std::vector<std::uint64_t> offsets = capture.RecordOffsets();
    std::size_t empty = 0;
    std::size_t cutShort = 0;
    std::size_t other = 0;
    std::size_t large = 0;
    std::size_t largerThanADatagram = 0;
    std::size_t falseHeaders = 0;
    std::size_t recordsAtAMark = 0;
    std::size_t falseHeadersAtAMark = 0;
    std::size_t marksInARecordHeader = 0;
    std::vector<std::size_t> framesOfShards(3 + 5 + 16);
    for (std::size_t i = 0; i < capture.records.size(); ++i) {
        const tsp::test::MixedRecord &record = capture.records[i];
        empty += record.bytes.empty() ? 1 : 0;
        cutShort += record.bytes.size() < record.header.wireLength ? 1 : 0;
        large += record.bytes.size() > 20000 ? 1 : 0;
        largerThanADatagram += record.bytes.size() > 65535 + 14 ? 1 : 0;
        falseHeaders += record.falseHeaders.size();
        const std::uint64_t data = offsets[i] + tsp::test::kPcapRecordHeaderLength;
        recordsAtAMark += SinceMark(offsets[i]) == 0 ? 1 : 0;
        marksInARecordHeader += SinceMark(data - 1) < tsp::test::kPcapRecordHeaderLength - 1 ? 1 : 0;
        for (const tsp::test::FalseRecordHeader &fake : record.falseHeaders) {
            falseHeadersAtAMark += SinceMark(data + fake.at) == 0 ? 1 : 0;
        }
        const tsp::capture::Ipv4Location location =
            tsp::capture::LocateIpv4(tsp::capture::kLinkEthernet, record.bytes.data(), record.bytes.size());
        other += location.cause == tsp::capture::SkipCause::Ipv6 || location.cause == tsp::capture::SkipCause::Arp;
        std::size_t first = 0;
        for (const std::uint32_t count : {3u, 5u, 16u}) {
            ++framesOfShards[first + tsp::ipdecode::ShardOf(record.bytes.data(), record.bytes.size(), location, count)];
            first += count;
        }
    }
    EXPECT_GT(capture.records.size(), 4000u);
    EXPECT_GT(empty, 10u);
    EXPECT_GT(cutShort, 50u);
    EXPECT_GT(other, 50u);
    EXPECT_GE(large, 5u);
    EXPECT_GE(largerThanADatagram, 2u);
    EXPECT_GT(falseHeaders, 1000u);
    EXPECT_GE(recordsAtAMark, 4u);
    EXPECT_GE(falseHeadersAtAMark, 8u);
    EXPECT_GE(marksInARecordHeader, 4u);
    // Every worker of -j 3, -j 5 and -j 16 has frames to decode.
    for (std::size_t shard = 0; shard < framesOfShards.size(); ++shard) {
        EXPECT_GT(framesOfShards[shard], 20u) << "shard slot " << shard;
    }
    const std::size_t larger = static_cast<std::size_t>(
        std::count_if(capture.records.begin(), capture.records.end(), [](const auto &r) { return r.bytes.size() > 65535 + 14; }));
    EXPECT_EQ(larger, largerThanADatagram);

    // The snapped capture: records of exactly the snap length, whole or cut.
    std::size_t whole = 0;
    std::size_t cut = 0;
    for (const tsp::test::MixedRecord &record : Snapped().records) {
        whole += record.bytes.size() == 128 && record.header.wireLength == 128 ? 1 : 0;
        cut += record.bytes.size() == 128 && record.header.wireLength > 128 ? 1 : 0;
    }
    EXPECT_GE(whole, 10u);
    EXPECT_GE(cut, 300u);
}

// One process decodes the file as libpcap reads it from a stream, and
// rebuilds every datagram whose fragments are all there.
TEST(ParallelFeedCapture, OneProcessReadsItAsLibpcapDoes)
{
    if (UnderMemcheck()) {
        GTEST_SKIP() << "the plain and sanitizer builds check it";
    }
    for (const std::string *file : {&FileOf(Large(), false), &FileOf(Large(), true)}) {
        const RunResult mapped = RunIpdecode({"--json", "--stats", *file});
        const RunResult streamed = RunIpdecode({"--json", "--stats", "-"}, *file);
        EXPECT_EQ(mapped.status, 0) << mapped.err;
        ExpectSameText(MaskTimings(mapped.out), MaskTimings(streamed.out), *file + " read from standard input");
    }
    const RunResult counts = RunIpdecode({"-q", "--stats", FileOf(Large(), false)});
    EXPECT_EQ(FrameCount(counts.out), Large().records.size());
    EXPECT_EQ(StatisticsRow(counts.out, "datagrams reassembled"), std::to_string(Large().reassemblable)) << counts.out;
    EXPECT_NE(StatisticsRow(counts.out, "suspected duplicates"), "0") << counts.out;
}

// ---- -j N against one process ----

struct ModeCase {
    const char *name;
    const MixedCapture &(*capture)();
    bool bigEndian;
    std::vector<std::string> mode;
    bool underMemcheck;  // the one case run there
};

void PrintTo(const ModeCase &c, std::ostream *out) { *out << c.name; }

class ParallelFeedModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ParallelFeedModes, WorkersShowWhatOneProcessShows)
{
    const ModeCase &c = GetParam();
    if (UnderMemcheck() && !c.underMemcheck) {
        GTEST_SKIP() << "under memcheck the smallest capture stands for the rest";
    }
    const Outcome one = ExpectWorkersShowWhatOneProcessShows(FileOf(c.capture(), c.bigEndian), c.mode);
    EXPECT_EQ(one.run.status, 0) << one.run.err;
    EXPECT_FALSE(one.reassembled.empty());
}

const ModeCase kModeCases[] = {
    {"lines", Large, false, {}, false},
    {"json_with_statistics", Large, false, {"--json", "--stats"}, false},
    {"quiet_with_statistics", Large, false, {"-q", "--stats"}, false},
    {"swapped_lines", Large, true, {}, false},
    {"swapped_json_with_statistics", Large, true, {"--json", "--stats"}, false},
    {"swapped_quiet_with_statistics", Large, true, {"-q", "--stats"}, false},
    {"larger_pieces_lines", Largest, false, {}, false},
    {"verbose", Smaller, false, {"-V"}, false},
    {"swapped_verbose", Smaller, true, {"-V"}, false},
    {"smallest_with_statistics", Smallest, false, {"--stats"}, true},
    {"snap_length_128_with_statistics", Snapped, true, {"--stats"}, false},
    {"snap_length_128_json", Snapped, false, {"--json"}, false},
};

INSTANTIATE_TEST_SUITE_P(Captures, ParallelFeedModes, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase> &param) { return std::string(param.param.name); });

// ---- Records that only libpcap reads ----

void Put32(Bytes &file, std::uint64_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

struct UnusualCase {
    const char *name;
    // The large capture (little-endian) changed, and the frames one
    // process reads before it stops or ends.
    std::function<Bytes(Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames)> make;
    int status;
    bool underMemcheck;  // run there, on the smallest capture
};

void PrintTo(const UnusualCase &c, std::ostream *out) { *out << c.name; }

class ParallelFeedUnusual : public ::testing::TestWithParam<UnusualCase> {};

// Where record index ends in a file of fileSize bytes.
std::uint64_t RecordEnd(const std::vector<std::uint64_t> &offsets, std::uint64_t fileSize, std::size_t index)
{
    return index + 1 < offsets.size() ? offsets[index + 1] : fileSize;
}

// The file cut at byte end; frames is how many records it holds whole.
Bytes CutAt(Bytes file, const std::vector<std::uint64_t> &offsets, std::uint64_t end, std::size_t &frames)
{
    frames = 0;
    while (frames < offsets.size() && RecordEnd(offsets, file.size(), frames) <= end) {
        ++frames;
    }
    file.resize(end);
    return file;
}

// The first record at or after a share of the file (in thousandths).
std::size_t RecordAt(const std::vector<std::uint64_t> &offsets, std::uint64_t fileSize, std::uint64_t perMille)
{
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), fileSize * perMille / 1000) -
                                    offsets.begin());
}

// The record the generator set at its place index (MixedCaptureMark) to
// start right there.
std::size_t RecordStartingAt(const std::vector<std::uint64_t> &offsets, std::uint64_t index)
{
    const auto at = std::find(offsets.begin(), offsets.end(), tsp::test::MixedCaptureMark(index));
    EXPECT_NE(at, offsets.end()) << "no record starts at place " << index;
    return static_cast<std::size_t>(at - offsets.begin());
}

TEST_P(ParallelFeedUnusual, WorkersShowWhatOneProcessShows)
{
    const UnusualCase &c = GetParam();
    if (UnderMemcheck() && !c.underMemcheck) {
        GTEST_SKIP() << "the plain and sanitizer builds check it";
    }
    const MixedCapture &source = UnderMemcheck() ? Smallest() : Large();
    std::size_t frames = 0;
    const CaptureFile file(std::string("unusual-") + c.name + ".pcap",
                           c.make(source.File(false), source.RecordOffsets(), frames));
    const Outcome one = ExpectWorkersShowWhatOneProcessShows(file.Path(), {"--stats"},
                                                             UnderMemcheck() ? WorkerCounts() : std::vector<int>{2, 3, 5, 16});
    // What the case is meant to be.
    EXPECT_EQ(one.run.status, c.status) << one.run.err;
    EXPECT_EQ(FrameCount(one.run.out), frames) << one.run.err;
    if (c.status != 0) {
        EXPECT_NE(one.run.err.find(": frame " + std::to_string(frames + 1) + ": "), std::string::npos) << one.run.err;
    }
}

const UnusualCase kUnusualCases[] = {
    // libpcap reads the records beyond it up to the snap length.
    {"snap_length_below_the_largest_frames",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         Put32(file, 16, 65535);
         frames = offsets.size();
         return file;
     },
     0, false},
    {"captured_length_beyond_any_snap_length_in_the_middle",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         frames = RecordAt(offsets, file.size(), 500);
         Put32(file, offsets[frames] + 8, 300000);
         return file;
     },
     1, true},
    {"cut_inside_the_last_record_header",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, offsets.back() + 7, frames);
     },
     1, false},
    {"cut_inside_the_last_record",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         // The last record that has bytes to cut.
         std::size_t last = offsets.size() - 1;
         while (RecordEnd(offsets, file.size(), last) - offsets[last] < 16 + 2) {
             --last;
         }
         return CutAt(std::move(file), offsets, offsets[last] + 17, frames);
     },
     1, true},
    {"cut_one_byte_short",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         const std::uint64_t end = file.size() - 1;
         return CutAt(std::move(file), offsets, end, frames);
     },
     1, false},
    {"cut_at_20_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, 20 * 65536, frames);
     },
     1, false},
    {"cut_at_31_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, 31 * 65536, frames);
     },
     1, false},
    // A record starts there: the file ends cleanly.
    {"cut_at_36_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, 36 * 65536, frames);
     },
     0, false},
    // Where a record starts 24 bytes past a multiple of 64 KiB: beyond
    // the snap length, or the file's end.
    {"captured_length_beyond_any_snap_length_24_bytes_past_30_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         frames = RecordStartingAt(offsets, 30);
         Put32(file, offsets[frames] + 8, 300000);
         return file;
     },
     1, false},
    {"cut_24_bytes_past_30_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, offsets[RecordStartingAt(offsets, 30)], frames);
     },
     0, false},
    // A record header across it (the place set at 19).
    {"cut_24_bytes_past_19_times_64_KiB",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         return CutAt(std::move(file), offsets, tsp::test::MixedCaptureMark(19), frames);
     },
     1, false},
    {"cut_inside_a_record_header_in_the_middle",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         const std::uint64_t end = offsets[RecordAt(offsets, file.size(), 500)] + 9;
         return CutAt(std::move(file), offsets, end, frames);
     },
     1, false},
    {"cut_where_a_record_starts_in_the_middle",
     [](Bytes file, const std::vector<std::uint64_t> &offsets, std::size_t &frames) {
         const std::uint64_t end = offsets[RecordAt(offsets, file.size(), 400)];
         return CutAt(std::move(file), offsets, end, frames);
     },
     0, false},
};

INSTANTIATE_TEST_SUITE_P(Files, ParallelFeedUnusual, ::testing::ValuesIn(kUnusualCases),
                         [](const ::testing::TestParamInfo<UnusualCase> &param) { return std::string(param.param.name); });

// ---- A frame limit, with and without a filter ----

struct LimitCase {
    const char *name;
    // The limit, from the large capture's record offsets and file size.
    std::function<std::size_t(const std::vector<std::uint64_t> &offsets, std::uint64_t fileSize)> limit;
};

void PrintTo(const LimitCase &c, std::ostream *out) { *out << c.name; }

class ParallelFeedLimit : public ::testing::TestWithParam<LimitCase> {};

// -c N ends the run at the same frame whichever part of the file frame N
// is in, and whichever worker decodes it.
TEST_P(ParallelFeedLimit, EndsAtTheSameFrameAsOneProcess)
{
    if (UnderMemcheck()) {
        GTEST_SKIP() << "the plain and sanitizer builds check it";
    }
    const std::vector<std::uint64_t> offsets = Large().RecordOffsets();
    const std::size_t frames = offsets.size();
    const std::size_t limit = GetParam().limit(offsets, Large().File(false).size());
    for (const std::vector<std::string> &filter : {std::vector<std::string>{}, std::vector<std::string>{"-f", "udp"}}) {
        SCOPED_TRACE("-c " + std::to_string(limit) + (filter.empty() ? "" : " -f udp"));
        std::vector<std::string> mode = {"-c", std::to_string(limit), "--stats"};
        mode.insert(mode.end(), filter.begin(), filter.end());
        const Outcome one = ExpectWorkersShowWhatOneProcessShows(FileOf(Large(), false), mode, {3, 16});
        EXPECT_EQ(one.run.status, 0) << one.run.err;
        if (filter.empty()) {
            EXPECT_EQ(FrameCount(one.run.out), std::min(limit, frames));
        }
    }
}

const LimitCase kLimitCases[] = {
    {"first_frame", [](const auto &, std::uint64_t) { return std::size_t{1}; }},
    {"early", [](const auto &offsets, std::uint64_t size) { return RecordAt(offsets, size, 17); }},
    {"middle", [](const auto &offsets, std::uint64_t size) { return RecordAt(offsets, size, 500); }},
    {"late", [](const auto &offsets, std::uint64_t size) { return RecordAt(offsets, size, 981); }},
    // The last frame before the record set 24 bytes past 30 times 64 KiB, and that one.
    {"frame_before_a_set_record", [](const auto &offsets, std::uint64_t) { return RecordStartingAt(offsets, 30); }},
    {"set_record", [](const auto &offsets, std::uint64_t) { return RecordStartingAt(offsets, 30) + 1; }},
    {"last_frame_but_one", [](const auto &offsets, std::uint64_t) { return offsets.size() - 1; }},
    {"last_frame", [](const auto &offsets, std::uint64_t) { return offsets.size(); }},
    {"beyond_the_last_frame", [](const auto &offsets, std::uint64_t) { return offsets.size() + 50; }},
};

INSTANTIATE_TEST_SUITE_P(Limits, ParallelFeedLimit, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase> &param) { return std::string(param.param.name); });

// ---- Standard error among the frames ----

// The notes about frames too short for their link header come from the
// workers: with both streams in one file (2>&1) each falls before its
// frame's line, among the other workers' frames, and the count of those
// left out after the last frame, as one process writes them; apart, each
// stream is one process's. From a mapped file and through the pipes.
TEST(ParallelFeed, NotesAboutFramesFallAmongTheFramesAsOneProcessWritesThem)
{
    const std::vector<int> workerCounts = UnderMemcheck() ? std::vector<int>{3} : std::vector<int>{2, 3, 5};
    struct NoteCase {
        const MixedCapture &(*capture)();
        std::vector<std::string> mode;
        bool beyondTheLimit;  // more notes than are shown one by one
    };
    const NoteCase cases[] = {
        {Smaller, {"--stats"}, false}, {Smaller, {"-V"}, false}, {Large, {"--json", "--stats"}, true}};
    for (const auto &[capture, mode, beyondTheLimit] : cases) {
        const std::string &file = FileOf(capture(), false);
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(mode.front() + " on " + file + (piped ? " from standard input" : ""));
            std::vector<std::string> arguments = mode;
            arguments.push_back(piped ? "-" : file);
            const std::string input = piped ? file : "/dev/null";
            const RunResult merged = RunIpdecode(arguments, input, tsp::test::kErrorsToOutput);
            const RunResult apart = RunIpdecode(arguments, input);
            ASSERT_EQ(merged.status, 0) << merged.out;
            // Notes among many frames.
            ASSERT_GE(Lines(apart.err).size(), 5u) << apart.err;
            ASSERT_GT(Lines(apart.out).size(), 500u);
            EXPECT_EQ(apart.err.find(" more frames shorter than their link header") != std::string::npos, beyondTheLimit)
                << apart.err;
            for (const int jobs : workerCounts) {
                SCOPED_TRACE("-j " + std::to_string(jobs));
                std::vector<std::string> parallel = arguments;
                parallel.insert(parallel.begin(), {"-j", std::to_string(jobs)});
                const RunResult many = RunIpdecode(parallel, input, tsp::test::kErrorsToOutput);
                EXPECT_EQ(many.status, merged.status);
                ExpectSameText(MaskTimings(many.out), MaskTimings(merged.out), "standard output and error");
                const RunResult manyApart = RunIpdecode(parallel, input);
                ExpectSameText(MaskTimings(manyApart.out), MaskTimings(apart.out), "standard output");
                EXPECT_EQ(manyApart.err, apart.err);
            }
        }
        if (UnderMemcheck()) {
            break;
        }
    }
}

// ---- The smallest captures ----

TEST(ParallelFeed, EmptyCaptureAndOneFrame)
{
    const MixedCapture &source = Smallest();
    // The first IPv4 datagram of the capture, alone.
    const auto first = std::find_if(source.records.begin(), source.records.end(), [](const tsp::test::MixedRecord &r) {
        return r.bytes.size() > 34 && r.bytes[12] == 0x08 && r.bytes[13] == 0x00;
    });
    ASSERT_NE(first, source.records.end());
    for (const bool bigEndian : {false, true}) {
        for (const bool oneFrame : {false, true}) {
            MixedCapture capture;
            capture.snapLength = source.snapLength;
            capture.linkType = source.linkType;
            if (oneFrame) {
                capture.records.push_back(*first);
            }
            SCOPED_TRACE(std::string(oneFrame ? "one frame" : "no frame") + (bigEndian ? ", big-endian" : ""));
            const CaptureFile file("tiny.pcap", capture.File(bigEndian));
            for (const std::vector<std::string> &mode : {std::vector<std::string>{"--stats"},
                                                         std::vector<std::string>{"--json", "--stats"}}) {
                const Outcome one = ExpectWorkersShowWhatOneProcessShows(file.Path(), mode);
                EXPECT_EQ(one.run.status, 0) << one.run.err;
                if (mode.size() == 1) {
                    EXPECT_EQ(FrameCount(one.run.out), oneFrame ? 1u : 0u);
                }
                if (UnderMemcheck()) {
                    break;
                }
            }
        }
    }
}

} // namespace
