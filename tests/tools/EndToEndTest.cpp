// ipdecode run as a user runs it, on the bundled samples: its output
// against baselines that were read and checked by hand, and every kind of
// bad input refused with one line and its documented exit status.
//
// To regenerate the baselines after a deliberate change, run the tests
// with TSP_UPDATE_BASELINES=1, then read every changed line before
// committing (git diff tests/tools/baselines).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureInMemory.h"
#include "CaptureWriter.h"
#include "CommandLine.h"
#include "CpuCount.h"
#include "IpdecodeRun.h"
#include "Ipv4Builder.h"
#include "JsonCheck.h"
#include "LinkLayer.h"
#include "PcapFileBytes.h"
#include "WholeDatagramCheck.h"

namespace {

using tsp::test::Lines;
using tsp::test::MaskTimings;
using tsp::test::ReadFile;
using tsp::test::RunIpdecode;
using tsp::test::RunResult;
using tsp::test::SpawnIpdecode;
using tsp::test::StatisticsRow;
using tsp::test::TempPath;
using tsp::test::UnderMemcheck;

// What a run shows, as its baseline holds it: standard output, then
// standard error after a marker when there is any.
std::string Shown(const RunResult &run)
{
    std::string shown = MaskTimings(run.out);
    if (!run.err.empty()) {
        shown += "--- standard error ---\n" + MaskTimings(run.err);
    }
    return shown;
}

void ExpectBaseline(const std::string &name, const std::string &actual)
{
    const std::string path = std::string(TSP_BASELINE_DIR) + "/" + name;
    if (std::getenv("TSP_UPDATE_BASELINES") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "wrote " << path << ": read it before committing";
    }
    const std::string expected = ReadFile(path);
    if (expected == actual) {
        return;
    }
    const std::string actualPath = TempPath(name + ".actual");
    std::ofstream(actualPath, std::ios::binary) << actual;
    const std::vector<std::string> want = Lines(expected);
    const std::vector<std::string> got = Lines(actual);
    std::size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) {
        ++line;
    }
    ADD_FAILURE() << name << " differs from its baseline at line " << line + 1 << "\n  expected: "
                  << (line < want.size() ? want[line] : "(end)") << "\n  actual:   "
                  << (line < got.size() ? got[line] : "(end)") << "\n  diff -u " << path << " " << actualPath;
}

struct BaselineCase {
    const char *name;  // the baseline file
    std::vector<std::string> arguments;
};

void PrintTo(const BaselineCase &c, std::ostream *out) { *out << c.name; }

class BaselineTest : public ::testing::TestWithParam<BaselineCase> {};

TEST_P(BaselineTest, OutputMatchesTheReviewedBaseline)
{
    const RunResult run = RunIpdecode(GetParam().arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectBaseline(GetParam().name, Shown(run));
}

const BaselineCase kBaselines[] = {
    // The README's main-job command.
    {"frag-ping.summary.txt", {"samples/frag-ping.pcap"}},
    {"frag-ping.verbose.txt", {"-V", "samples/frag-ping.pcap"}},
    {"frag-ping.json.txt", {"--json", "samples/frag-ping.pcap"}},
    {"frag-ping.direction.txt", {"--direction-net", "10.79.0.1/32", "--redecode", "samples/frag-ping.pcap"}},
    {"frag-mixed.summary.txt", {"--stats", "samples/frag-mixed.pcap"}},
    {"frag-mixed.summary-only.txt", {"--summary-only", "-c", "24", "samples/frag-mixed.pcap"}},
    {"corner-cases.summary.txt", {"--stats", "samples/corner-cases.pcapng"}},
    {"corner-cases.no-gre-inner.txt", {"--no-gre-inner", "--stats", "samples/corner-cases.pcapng"}},
    {"corner-cases.redecode.txt", {"--redecode", "samples/corner-cases.pcapng"}},
    {"corner-cases.verbose.txt", {"-V", "--redecode", "-c", "18", "samples/corner-cases.pcapng"}},
    // ipdecode's own marks, each frame of the sample made for them.
    {"anomalies.summary.txt", {"--stats", "samples/anomalies.pcap"}},
    {"anomalies.verbose.txt", {"-V", "samples/anomalies.pcap"}},
    {"anomalies.json.txt", {"--json", "--stats", "samples/anomalies.pcap"}},
    {"linktypes.raw.txt", {"samples/linktypes/raw.pcap"}},
    {"linktypes.ipv4.txt", {"samples/linktypes/ipv4.pcap"}},
    {"linktypes.null.txt", {"samples/linktypes/null.pcap"}},
    {"linktypes.loop.txt", {"samples/linktypes/loop.pcap"}},
    {"linktypes.sll.txt", {"samples/linktypes/sll.pcap"}},
    {"linktypes.sll2.txt", {"samples/linktypes/sll2.pcap"}},
};

INSTANTIATE_TEST_SUITE_P(Samples, BaselineTest, ::testing::ValuesIn(kBaselines),
                         [](const ::testing::TestParamInfo<BaselineCase> &param) {
                             std::string name = param.param.name;
                             for (char &c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(EndToEnd, StandardInputReadsLikeTheFile)
{
    const RunResult fromFile = RunIpdecode({"samples/frag-ping.pcap"});
    const RunResult fromStdin = RunIpdecode({"-"}, "samples/frag-ping.pcap");
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
    EXPECT_EQ(fromStdin.err, "");
}

TEST(EndToEnd, FrameLimitStopsAfterThatManyFrames)
{
    const std::vector<std::string> all = Lines(RunIpdecode({"samples/frag-ping.pcap"}).out);
    const RunResult limited = RunIpdecode({"-c", "5", "--stats", "samples/frag-ping.pcap"});
    ASSERT_EQ(limited.status, 0);
    const std::vector<std::string> lines = Lines(limited.out);
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i], all[i]);
    }
    // Frame 5 is the first fragment of a datagram whose rest was not read.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[5], "incomplete at the end");
    EXPECT_EQ(lines[6].rfind("  ICMP 10.79.0.1 -> 10.79.0.2 id ", 0), 0u) << lines[6];
    EXPECT_EQ(lines[7], "statistics");
    EXPECT_EQ(StatisticsRow(limited.out, "frames read"), "5");
    EXPECT_EQ(StatisticsRow(limited.out, "datagrams incomplete at the end"), "1");
    // It did what it was asked: no stop to tell of.
    EXPECT_EQ(limited.out.find("stopped"), std::string::npos);
    EXPECT_EQ(limited.err, "");
}

// Frames 17 and 18 of the corner cases carry the same TCP segment 10 ms
// apart: a duplicate within 100 stamp units in ms and in frames, not in us.
TEST(EndToEnd, StampUnitReachesTheDuplicateWindow)
{
    auto frame18 = [](const char *unit) {
        const RunResult run = RunIpdecode({"--stamp", unit, "-c", "18", "samples/corner-cases.pcapng"});
        const std::vector<std::string> lines = Lines(run.out);
        return lines.size() == 18 ? lines[17] : std::string("(no frame 18)");
    };
    EXPECT_NE(frame18("ms").find("suspected duplicate"), std::string::npos) << frame18("ms");
    EXPECT_NE(frame18("frame").find("suspected duplicate"), std::string::npos) << frame18("frame");
    EXPECT_EQ(frame18("us").find("suspected duplicate"), std::string::npos) << frame18("us");
}

TEST(EndToEnd, JsonLinesAreWholeObjectsOnePerFrame)
{
    struct Run {
        std::vector<std::string> arguments;
        std::size_t frames;
    };
    const Run runs[] = {
        {{"--json", "samples/corner-cases.pcapng"}, 37},
        {{"--json", "-V", "--redecode", "samples/corner-cases.pcapng"}, 37},
        {{"--json", "--summary-only", "samples/frag-mixed.pcap"}, 144},
        {{"--json", "--direction-net", "10.79.0.0/24", "samples/frag-mixed.pcap"}, 144},
        {{"--json", "samples/linktypes/null.pcap"}, 5},
    };
    for (const Run &r : runs) {
        const RunResult run = RunIpdecode(r.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = Lines(run.out);
        // With -V the datagrams left incomplete and the statistics follow the frames.
        while (!lines.empty() && (lines.back().rfind("{\"statistics\":", 0) == 0 ||
                                  lines.back().rfind("{\"incomplete\":", 0) == 0)) {
            EXPECT_TRUE(tsp::test::IsJsonObject(lines.back())) << lines.back();
            lines.pop_back();
        }
        EXPECT_EQ(lines.size(), r.frames) << r.arguments[1];
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(tsp::test::IsJsonObject(lines[i])) << r.arguments[1] << " line " << i + 1;
            EXPECT_EQ(lines[i].rfind("{\"frame\":" + std::to_string(i + 1) + ",", 0), 0u) << lines[i];
        }
    }
}

TEST(EndToEnd, StatisticsAreTheLastJsonLine)
{
    const RunResult run = RunIpdecode({"--json", "--stats", "samples/frag-ping.pcap"});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        EXPECT_TRUE(tsp::test::IsJsonObject(line)) << line;
    }
    EXPECT_EQ(lines.back().rfind("{\"statistics\":{\"frames_read\":18,", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(",\"datagrams_reassembled\":6,"), std::string::npos) << lines.back();
    // No table beside it.
    EXPECT_EQ(run.err, "");
    // Quiet, only the statistics.
    const RunResult quiet = RunIpdecode({"-q", "--json", "--stats", "samples/frag-ping.pcap"});
    ASSERT_EQ(Lines(quiet.out).size(), 1u) << quiet.out;
    EXPECT_EQ(MaskTimings(quiet.out), MaskTimings(run.out.substr(run.out.rfind("{\"statistics\""))));
}

// -V reads the type-of-service byte whole, its ECN bits too, and shows
// the header checksum in hex: datagrams that differ only in that byte.
TEST(EndToEnd, VerboseShowsTheCodepointsAndTheChecksumInHex)
{
    const std::pair<std::uint8_t, const char *> cases[] = {
        {0xb9, "0xb9 (DSCP: EF, ECN: ECT(1))"},
        {0x2a, "0x2a (DSCP: AF11, ECN: ECT(0))"},
        {0x37, "0x37 (DSCP: 13, ECN: CE)"},
    };
    const std::string path = TempPath("type-of-service.pcap");
    tsp::capture::CaptureWriter writer;
    ASSERT_TRUE(writer.Open(path, DLT_RAW, 65535)) << writer.Error();
    std::vector<std::string> expected;
    for (const auto &[tos, shown] : cases) {
        tsp::test::Ipv4Fields fields;
        fields.tos = tos;
        fields.protocol = 17;
        fields.payload = tsp::test::PatternBytes(8);
        const std::vector<std::uint8_t> datagram = tsp::test::BuildIpv4(fields);
        writer.Write(0, datagram);
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "0x%02x%02x", datagram[10], datagram[11]);
        expected.push_back(std::string("  Differentiated Services Field: ") + shown);
        expected.push_back(std::string("  Header Checksum: ") + checksum);
    }
    ASSERT_TRUE(writer.Close()) << writer.Error();
    const RunResult run = RunIpdecode({"-V", path});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> shown;
    for (const std::string &line : Lines(run.out)) {
        if (line.rfind("  Differentiated Services Field: ", 0) == 0 || line.rfind("  Header Checksum: ", 0) == 0) {
            shown.push_back(line);
        }
    }
    EXPECT_EQ(shown, expected) << run.out;
    std::filesystem::remove(path);
}

std::vector<std::uint8_t> FromHex(const std::string &hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct PcapFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t wireLength;
    std::int64_t timeMicros;
};

std::vector<PcapFrame> ReadPcap(const std::string &path, int &linkType, int *snapLength = nullptr)
{
    const tsp::capture::CaptureInMemory capture = tsp::capture::ReadCaptureFile(path);
    EXPECT_EQ(capture.error, "");
    linkType = capture.linkType;
    if (snapLength != nullptr) {
        *snapLength = capture.snapLength;
    }
    std::vector<PcapFrame> frames;
    for (const tsp::capture::StoredFrame &frame : capture.frames) {
        frames.push_back(
            {std::vector<std::uint8_t>(frame.bytes.begin(), frame.bytes.end()), frame.wireLength, frame.timeMicros});
    }
    return frames;
}

// Without per-frame output ipdecode takes less of what the module reports;
// what it counts must not change: -q ends as the run that shows each frame.
TEST(EndToEnd, QuietStatisticsAreThoseOfTheRunThatShowsEveryFrame)
{
    for (const std::string sample : {"samples/frag-mixed.pcap", "samples/corner-cases.pcapng",
                                     "samples/anomalies.pcap", "samples/frag-ping.pcap", "samples/linktypes/sll.pcap"}) {
        for (const std::vector<std::string> &format : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
            std::vector<std::string> shown = format;
            shown.insert(shown.end(), {"--stats", sample});
            std::vector<std::string> quiet = shown;
            quiet.insert(quiet.begin(), "-q");
            const RunResult all = RunIpdecode(shown);
            const RunResult counted = RunIpdecode(quiet);
            ASSERT_EQ(counted.status, all.status) << sample;
            const std::string tail = MaskTimings(counted.out);
            ASSERT_NE(tail.find("statistics"), std::string::npos) << sample << ": " << counted.out;
            const std::string whole = MaskTimings(all.out);
            ASSERT_GT(whole.size(), tail.size()) << sample;
            EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail) << sample << (format.empty() ? "" : " --json");
        }
    }
}

// Each rebuilt message is the completing frame's link and IPv4 headers
// followed by the datagram the module reported as hex text; in the file,
// the IPv4 header is made the whole datagram's (total length, flags and
// offset, checksum), so that other tools read it as one datagram. On the
// kernel-made samples every transport checksum then verifies.
TEST(EndToEnd, WriteReassembledHoldsTheRebuiltMessagesAsWholeDatagrams)
{
    struct Case {
        const char *sample;
        bool kernelMade;  // else crafted bytes, whose payloads carry no real checksum
        std::size_t rebuiltByIpdecode;
    };
    for (const Case &c : {Case{"samples/frag-ping.pcap", true, 0}, Case{"samples/frag-mixed.pcap", true, 1},
                          Case{"samples/linktypes/sll2.pcap", false, 0}, Case{"samples/linktypes/raw.pcap", false, 0},
                          Case{"samples/anomalies.pcap", false, 1}}) {
        const std::string sample = c.sample;
        const std::string out = TempPath("reassembled.pcap");
        const RunResult run = RunIpdecode({"--json", "--write-reassembled", out, sample});
        ASSERT_EQ(run.status, 0) << run.err;

        int originalLinkType = -1;
        const std::vector<PcapFrame> original = ReadPcap(std::string(TSP_SOURCE_DIR) + "/" + sample, originalLinkType);
        int linkType = -1;
        int snapLength = 0;
        const std::vector<PcapFrame> written = ReadPcap(out, linkType, &snapLength);
        EXPECT_EQ(linkType, originalLinkType) << sample;
        std::size_t rebuiltByIpdecode = 0;

        std::size_t next = 0;
        for (const std::string &line : Lines(run.out)) {
            const std::string key = "\"ATTR_ID_REASSEMBLED_IP_DATAGRAM\":\"";
            const std::size_t at = line.find(key);
            if (line.find("\"rebuilt_by_ipdecode\":true") != std::string::npos) {
                // Too large for the module's message: ipdecode's own
                // rebuild, whole, its transport checksum proving the bytes.
                ASSERT_LT(next, written.size()) << sample;
                const std::size_t ipOffset = std::stoul(line.substr(line.find("\"ip_offset\":") + 12));
                const std::size_t bytes = std::stoul(line.substr(line.find("\"too_large_to_rebuild\":") + 23));
                const std::vector<std::uint8_t> &got = written[next].bytes;
                ASSERT_EQ(got.size(), ipOffset + bytes) << sample;
                EXPECT_GE(static_cast<std::size_t>(snapLength), got.size()) << "the snap length holds it whole";
                const std::span<const std::uint8_t> whole(got.data() + ipOffset, got.size() - ipOffset);
                EXPECT_EQ(tsp::test::WholeHeaderFault(whole), "") << sample;
                if (c.kernelMade) {
                    EXPECT_EQ(tsp::test::TransportChecksumFault(whole), "") << sample;
                }
                ++next;
                ++rebuiltByIpdecode;
                continue;
            }
            if (at == std::string::npos) {
                continue;
            }
            const std::size_t start = at + key.size();
            const std::vector<std::uint8_t> datagram = FromHex(line.substr(start, line.find('"', start) - start));
            const std::size_t frameNumber = std::stoul(line.substr(9));
            const std::size_t ipOffset = std::stoul(line.substr(line.find("\"ip_offset\":") + 12));
            ASSERT_LT(next, written.size()) << sample;
            const std::vector<std::uint8_t> &frame = original[frameNumber - 1].bytes;
            const std::size_t prefix = ipOffset + (frame[ipOffset] & 0x0F) * 4u;
            std::vector<std::uint8_t> expected(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(prefix));
            expected.insert(expected.end(), datagram.begin(), datagram.end());
            std::vector<std::uint8_t> got = written[next].bytes;
            ASSERT_EQ(got.size(), expected.size()) << sample << " frame " << frameNumber;
            EXPECT_EQ(written[next].wireLength, expected.size());
            // The rewritten fields, checked below; everything else as the module built it.
            const std::span<const std::uint8_t> whole(got.data() + ipOffset, got.size() - ipOffset);
            EXPECT_EQ(tsp::test::WholeHeaderFault(whole), "") << sample << " frame " << frameNumber;
            if (c.kernelMade) {
                EXPECT_EQ(tsp::test::TransportChecksumFault(whole), "") << sample << " frame " << frameNumber;
            }
            EXPECT_EQ(got[ipOffset + 6] & 0xC0, frame[ipOffset + 6] & 0xC0) << "don't-fragment and reserved bits kept";
            for (const std::size_t field : {2u, 3u, 6u, 7u, 10u, 11u}) {
                got[ipOffset + field] = expected[ipOffset + field];
            }
            EXPECT_EQ(got, expected) << sample << " frame " << frameNumber;
            ++next;
        }
        EXPECT_GT(next, 0u) << sample;
        EXPECT_EQ(next, written.size()) << sample;
        // Every datagram the module rebuilt, and those too large for its
        // message (frag-mixed's 65507-byte UDP datagram) that ipdecode did.
        const RunResult counts = RunIpdecode({"-q", "--stats", sample});
        EXPECT_EQ(StatisticsRow(counts.out, "datagrams reassembled"), std::to_string(written.size() - rebuiltByIpdecode))
            << counts.out;
        EXPECT_EQ(rebuiltByIpdecode, c.rebuiltByIpdecode) << sample;
    }
}

// The frame number that starts a summary or JSON line.
std::size_t FrameOf(const std::string &line)
{
    return line.rfind("{\"frame\":", 0) == 0 ? std::stoul(line.substr(9)) : std::stoul(line);
}

// The per-frame lines of a run's summary output, without what follows them.
std::vector<std::string> FrameLines(const std::string &text)
{
    std::vector<std::string> lines = Lines(text);
    const auto notAFrame = [](const std::string &line) {
        const std::size_t digit = line.find_first_not_of(' ');
        return digit == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[digit]));
    };
    lines.erase(std::find_if(lines.begin(), lines.end(), notAFrame), lines.end());
    return lines;
}

// A filter keeps frames as tcpdump's would, numbered as in the capture; the
// rest are counted. Here every UDP fragment passes, so reassembly is that of
// the whole capture; a port filter keeps first fragments only.
TEST(EndToEnd, CaptureFilterKeepsMatchingFramesWithTheirOwnNumbers)
{
    const RunResult all = RunIpdecode({"--json", "samples/frag-mixed.pcap"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::string> udp;
    for (const std::string &line : Lines(all.out)) {
        if (line.find("\"ATTR_ID_GPRS_IP_PROTOCOL\":17,") != std::string::npos) {
            udp.push_back(line);
        }
    }
    ASSERT_GT(udp.size(), 10u);

    const RunResult trailing = RunIpdecode({"--json", "samples/frag-mixed.pcap", "udp"});
    ASSERT_EQ(trailing.status, 0) << trailing.err;
    EXPECT_EQ(Lines(trailing.out), udp);
    const RunResult counts = RunIpdecode({"-q", "--stats", "samples/frag-mixed.pcap", "udp"});
    EXPECT_EQ(StatisticsRow(counts.out, "frames read"), std::to_string(Lines(all.out).size()));
    EXPECT_EQ(StatisticsRow(counts.out, "  filtered out"), std::to_string(Lines(all.out).size() - udp.size()));
    EXPECT_EQ(RunIpdecode({"--json", "-f", "udp", "samples/frag-mixed.pcap"}).out, trailing.out);
    // -c counts the frames that pass.
    EXPECT_EQ(Lines(RunIpdecode({"--json", "-c", "3", "samples/frag-mixed.pcap", "udp"}).out),
              std::vector<std::string>(udp.begin(), udp.begin() + 3));

    const RunResult port = RunIpdecode({"--stats", "samples/frag-mixed.pcap", "udp", "port", "9000"});
    ASSERT_EQ(port.status, 0) << port.err;
    for (const std::string &line : FrameLines(port.out)) {
        EXPECT_EQ(line.find(" off "), std::string::npos) << "a later fragment passed a port filter: " << line;
    }
    EXPECT_EQ(StatisticsRow(port.out, "datagrams reassembled"), "0") << port.out;
    EXPECT_EQ(StatisticsRow(RunIpdecode({"--stats", "samples/frag-mixed.pcap"}).out, "  filtered out"), "");
}

// --only changes the lines shown, never what is decoded: the statistics
// stay those of the whole capture.
TEST(EndToEnd, OnlyShowsTheSelectedKindsOfFrame)
{
    struct Case {
        const char *sample;
        const char *only;
        std::vector<std::string> marks;  // a line is shown when it holds any of these
    };
    const Case cases[] = {
        {"samples/frag-ping.pcap", "reassembled", {"reassembled from"}},
        {"samples/frag-ping.pcap", "fragments", {"reassembled from", "fragment held"}},
        {"samples/corner-cases.pcapng", "rejected", {"rejected: "}},
        {"samples/corner-cases.pcapng", "truncated,duplicate", {", truncated", ", suspected duplicate"}},
        {"samples/corner-cases.pcapng", "gre", {"GRE payload of"}},
    };
    for (const Case &c : cases) {
        const RunResult all = RunIpdecode({"--stats", c.sample});
        ASSERT_EQ(all.status, 0) << all.err;
        std::vector<std::string> expected;
        for (const std::string &line : FrameLines(all.out)) {
            if (std::any_of(c.marks.begin(), c.marks.end(),
                            [&](const std::string &mark) { return line.find(mark) != std::string::npos; })) {
                expected.push_back(line);
            }
        }
        ASSERT_FALSE(expected.empty()) << c.only;
        const RunResult only = RunIpdecode({"--stats", "--only", c.only, c.sample});
        ASSERT_EQ(only.status, 0) << only.err;
        EXPECT_EQ(FrameLines(only.out), expected) << c.only;
        for (const char *row : {"frames read", "IPv4 messages", "datagrams reassembled", "suspected duplicates"}) {
            EXPECT_EQ(StatisticsRow(only.out, row), StatisticsRow(all.out, row)) << c.only << ": " << row;
        }
    }
}

// -w: the frames shown, byte for byte with their lengths and time stamps,
// in a pcap of the capture's link type and snap length.
TEST(EndToEnd, WriteShownHoldsTheShownFramesUnchanged)
{
    for (const char *sample : {"samples/frag-ping.pcap", "samples/frag-mixed.pcap"}) {
        const std::string out = TempPath("shown.pcap");
        const RunResult run = RunIpdecode({"-w", out, "--only=reassembled", sample, "icmp"});
        ASSERT_EQ(run.status, 0) << run.err;
        int linkType = -1;
        int snapLength = -1;
        const std::vector<PcapFrame> original = ReadPcap(std::string(TSP_SOURCE_DIR) + "/" + sample, linkType, &snapLength);
        int writtenLinkType = -1;
        int writtenSnapLength = -1;
        const std::vector<PcapFrame> written = ReadPcap(out, writtenLinkType, &writtenSnapLength);
        EXPECT_EQ(writtenLinkType, linkType) << sample;
        EXPECT_EQ(writtenSnapLength, snapLength) << sample;
        const std::vector<std::string> shown = Lines(run.out);
        ASSERT_EQ(written.size(), shown.size()) << sample;
        ASSERT_FALSE(shown.empty()) << sample;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_NE(shown[i].find("ICMP"), std::string::npos) << shown[i];
            const PcapFrame &frame = original.at(FrameOf(shown[i]) - 1);
            EXPECT_EQ(written[i].bytes, frame.bytes) << shown[i];
            EXPECT_EQ(written[i].wireLength, frame.wireLength) << shown[i];
            EXPECT_EQ(written[i].timeMicros, frame.timeMicros) << shown[i];
        }
    }
    // Without a selection, every frame that passes the filter, skipped ones included.
    const std::string out = TempPath("all.pcap");
    ASSERT_EQ(RunIpdecode({"-q", "-w", out, "samples/frag-ping.pcap"}).status, 0);
    int linkType = -1;
    const std::vector<PcapFrame> original = ReadPcap(std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap", linkType);
    const std::vector<PcapFrame> written = ReadPcap(out, linkType);
    ASSERT_EQ(written.size(), original.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].bytes, original[i].bytes) << "frame " << i + 1;
    }
}

// ---- Memory that runs out ----

// Frame index (from 0) of an endless raw-IPv4 capture of first fragments,
// each of a datagram of its own that never completes.
std::vector<std::uint8_t> NeverCompletingFragment(std::uint64_t index)
{
    tsp::test::Ipv4Fields fields;
    fields.protocol = 17;
    fields.identification = static_cast<std::uint16_t>(index);
    fields.moreFragments = true;
    fields.source = 0x0A000000u | static_cast<std::uint32_t>(index >> 16);
    fields.destination = 0x0B000001u;
    fields.payload = tsp::test::PatternBytes(8, static_cast<std::uint8_t>(index));
    return tsp::test::BuildIpv4(fields);
}

// ipdecode reading that capture from standard input with its address space
// limited to limitBytes, until it stops reading (or after mostFrames);
// standard output and error in files.
RunResult RunOnEndlessFragments(const std::vector<std::string> &arguments, rlim_t limitBytes,
                                std::uint64_t mostFrames)
{
    const std::string outPath = TempPath("oom-stdout");
    const std::string errPath = TempPath("oom-stderr");
    tsp::test::IpdecodeArgv argv(arguments);
    RunResult result;
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls a forked child may make, up to the program.
        const rlimit limit{limitBytes, limitBytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0 || dup2(in[0], 0) < 0 || chdir(TSP_SOURCE_DIR) != 0) {
            _exit(126);
        }
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        execv(TSP_IPDECODE, argv.Data());
        _exit(127);
    }
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    // A reader that went away refuses the next write with EPIPE.
    void (*const before)(int) = signal(SIGPIPE, SIG_IGN);
    std::vector<std::uint8_t> batch;
    tsp::test::AppendPcapFileHeader(batch, false, 65535, tsp::capture::kLinkIpv4);
    bool reading = true;
    for (std::uint64_t frame = 0; reading && frame < mostFrames;) {
        for (const std::uint64_t end = frame + 4096; frame < end; ++frame) {
            const std::vector<std::uint8_t> bytes = NeverCompletingFragment(frame);
            const auto length = static_cast<std::uint32_t>(bytes.size());
            tsp::test::AppendPcapRecordHeader(
                batch, false, {static_cast<std::uint32_t>(frame / 1000), static_cast<std::uint32_t>(frame % 1000), length, length});
            batch.insert(batch.end(), bytes.begin(), bytes.end());
        }
        for (std::size_t sent = 0; reading && sent < batch.size();) {
            const ssize_t n = write(in[1], batch.data() + sent, batch.size() - sent);
            reading = n > 0 || errno == EINTR;
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        batch.clear();
    }
    close(in[1]);
    signal(SIGPIPE, before);
    int wait = 0;
    waitpid(pid, &wait, 0);
    result.exited = WIFEXITED(wait);
    result.status = result.exited ? WEXITSTATUS(wait) : -1;
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

// The frames of a pcap file in the writer's byte order; false when the
// file does not end where its last record does.
bool WholeRecords(const std::string &file, std::vector<std::string> &frames)
{
    if (file.size() < 24) {
        return false;
    }
    std::size_t at = 24;
    while (at + 16 <= file.size()) {
        std::uint32_t captured = 0;
        std::memcpy(&captured, file.data() + at + 8, 4);
        if (file.size() - at - 16 < captured) {
            return false;
        }
        frames.push_back(file.substr(at + 16, captured));
        at += 16 + captured;
    }
    return at == file.size();
}

// An address space too small for the datagrams the capture leaves pending:
// one line that says so and names the frame, the outputs closed on their
// last whole record, exit status 1.
TEST(EndToEnd, MemoryThatRunsOutEndsTheRunWithOneLineAndWholeOutputs)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit in a small address space";
#endif
    if (UnderMemcheck()) {
        GTEST_SKIP() << "valgrind keeps an address space of its own";
    }
    // Several times what ipdecode needs to start; the datagrams fill the rest.
    constexpr rlim_t kLimit = rlim_t{96} << 20;
    constexpr std::uint64_t kMostFrames = 20'000'000;
    const std::regex said("ipdecode: out of memory at frame ([0-9]+) \\(([0-9]+) pending datagrams\\)\n");
    // Quiet, the module is what runs out; otherwise ipdecode's own record
    // of the pending fragments may be first. Only that record counts them.
    struct Case {
        std::vector<std::string> options;
        bool shows;
        bool json;
    };
    for (const Case &c : {Case{{"-q"}, false, false}, Case{{}, true, false}, Case{{"--json"}, true, true}}) {
        SCOPED_TRACE(c.options.empty() ? "summary" : c.options[0]);
        const std::string shown = TempPath("oom-shown.pcap");
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-w", shown, "-"});
        const RunResult run = RunOnEndlessFragments(arguments, kLimit, kMostFrames);
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        std::smatch found;
        ASSERT_TRUE(std::regex_match(run.err, found, said)) << run.err;
        const std::uint64_t frame = std::stoull(found[1]);
        const std::uint64_t pending = std::stoull(found[2]);
        ASSERT_GT(frame, 1u);
        // The frame that ran out may have been taken in part.
        const auto shownOrNot = [frame](std::uint64_t count) { return count == frame - 1 || count == frame; };
        if (c.shows) {
            EXPECT_PRED1(shownOrNot, pending);
        }

        std::vector<std::string> written;
        EXPECT_TRUE(WholeRecords(ReadFile(shown), written)) << "cut inside a record";
        EXPECT_PRED1(shownOrNot, written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            const std::vector<std::uint8_t> sent = NeverCompletingFragment(i);
            ASSERT_EQ(written[i], std::string(sent.begin(), sent.end())) << "frame " << i + 1;
        }
        std::remove(shown.c_str());

        ASSERT_TRUE(run.out.empty() || run.out.back() == '\n');
        const std::vector<std::string> lines = Lines(run.out);
        EXPECT_EQ(lines.size(), c.shows ? written.size() : 0u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(FrameOf(lines[i]), i + 1) << lines[i];
            if (c.json) {
                ASSERT_TRUE(tsp::test::IsJsonObject(lines[i])) << lines[i];
            }
        }
    }
    // With workers, the one that runs out fails the run. Only the first
    // worker's standard error is kept, so the line may not be there.
    const RunResult workers = RunOnEndlessFragments({"-j", "2", "-q", "-"}, kLimit, kMostFrames);
    ASSERT_TRUE(workers.exited) << workers.err;
    EXPECT_EQ(workers.status, 1) << workers.err;
    EXPECT_TRUE(workers.err.empty() || std::regex_match(workers.err, said)) << workers.err;
}

// Told by its first bytes, not its name: a gzip-compressed sample, from a
// file or from standard input, reads as the plain one.
TEST(EndToEnd, CompressedCaptureDecodesLikeThePlainOne)
{
    for (const char *sample : {"samples/frag-ping.pcap", "samples/corner-cases.pcapng"}) {
        const std::string compressed = TempPath("sample.capture");
        ASSERT_EQ(std::system(("gzip -c " + std::string(TSP_SOURCE_DIR) + "/" + sample + " > " + compressed).c_str()), 0);
        const RunResult plain = RunIpdecode({"--json", sample});
        ASSERT_EQ(plain.status, 0) << plain.err;
        const RunResult fromFile = RunIpdecode({"--json", compressed});
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_EQ(fromFile.out, plain.out) << sample;
        const RunResult fromStdin = RunIpdecode({"--json", "-"}, compressed);
        EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
        EXPECT_EQ(fromStdin.out, plain.out) << sample;
        // Read through the decompressor, it is still the file that -w would overwrite.
        const std::string before = ReadFile(compressed);
        const RunResult overwrite = RunIpdecode({"-q", "-w", compressed, compressed});
        EXPECT_EQ(overwrite.status, 2) << overwrite.err;
        EXPECT_EQ(ReadFile(compressed), before);
    }
}

// A capture over the progress threshold: one frame of a sample repeated.
std::string LargeCapture()
{
    int linkType = -1;
    const std::vector<PcapFrame> frames = ReadPcap(std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap", linkType);
    const std::string path = TempPath("large.pcap");
    tsp::capture::CaptureWriter writer;
    EXPECT_TRUE(writer.Open(path, linkType, 65535)) << writer.Error();
    const std::vector<std::uint8_t> &frame = frames.at(2).bytes;
    // The size of a pcap record header in the file.
    constexpr std::size_t kRecordHeader = 16;
    const std::size_t count = 5 * 1024 * 1024 / (frame.size() + kRecordHeader) + 1;
    for (std::size_t i = 0; i < count; ++i) {
        writer.Write(static_cast<std::int64_t>(i) * 1000000, frame);
    }
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return path;
}

// What ipdecode writes to a terminal standing in for standard error.
std::string TerminalErrors(const std::vector<std::string> &arguments, RunResult &run)
{
    int terminal = -1;
    int program = -1;
    if (openpty(&terminal, &program, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    run = RunIpdecode(arguments, "/dev/null", program);
    close(program);
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Once every writer has closed its side, the terminal reads end with EIO.
    while ((n = read(terminal, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(terminal);
    return text;
}

// The report is written beside the normal run, which it leaves as it was;
// what the page shows is checked in a browser (report_browser_test.py).
TEST(EndToEnd, ReportIsWrittenBesideTheNormalOutput)
{
    const std::string page = TempPath("report.html");
    const RunResult plain = RunIpdecode({"--stats", "samples/corner-cases.pcapng"});
    const RunResult reported = RunIpdecode({"--stats", "--report", page, "samples/corner-cases.pcapng"});
    ASSERT_EQ(reported.status, 0) << reported.err;
    EXPECT_EQ(MaskTimings(reported.out), MaskTimings(plain.out));
    EXPECT_EQ(reported.err, plain.err);
    const std::string html = ReadFile(page);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<h1>IPv4 report: samples/corner-cases.pcapng</h1>"), std::string::npos);
    EXPECT_NE(html.find("<dt>decoder module</dt><dd>IP 1.0</dd>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"#rejects\">5</a>"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    std::remove(page.c_str());
}

TEST(EndToEnd, ProgressOnATerminalIsClearedAtTheEnd)
{
    const std::string capture = LargeCapture();
    RunResult run;
    // With workers, the parent reads and shows the progress.
    for (const std::vector<std::string> &jobs : std::vector<std::vector<std::string>>{{}, {"-j", "3"}}) {
        std::vector<std::string> arguments = jobs;
        arguments.insert(arguments.end(), {"-q", "--stats", capture});
        const std::string shown = TerminalErrors(arguments, run);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(shown.rfind("\r", 0), 0u) << shown;
        EXPECT_NE(shown.find("% read, "), std::string::npos) << shown;
        EXPECT_NE(shown.find(" frames/s"), std::string::npos) << shown;
        // One process follows the datagrams it holds (with --stats); the
        // parent of workers holds none.
        EXPECT_EQ(shown.find(" pending datagrams (about ") != std::string::npos, jobs.empty()) << shown;
        const std::string clear = "\r\033[K";
        EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), clear.size())), clear) << shown;
        // The table on standard output has none of it.
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
    }

    // JSON output never carries progress, nor does a run on a small capture.
    EXPECT_EQ(TerminalErrors({"--json", "-c", "5000", capture}, run), "");
    EXPECT_EQ(TerminalErrors({"-q", "--stats", "samples/frag-mixed.pcap"}, run), "");
}

TEST(EndToEnd, OutputThatIsTheInputCaptureIsRefusedBeforeAnythingIsWritten)
{
    const std::string input = TempPath("input.pcap");
    const std::string symbolic = TempPath("input-symlink.pcap");
    const std::string hard = TempPath("input-hardlink.pcap");
    const std::string original = ReadFile(std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap");
    std::ofstream(input, std::ios::binary) << original;
    std::remove(symbolic.c_str());
    std::remove(hard.c_str());
    ASSERT_EQ(symlink(input.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(link(input.c_str(), hard.c_str()), 0);
    for (const std::string option : {"--write-reassembled", "--report"}) {
        for (const std::string &output : {input, symbolic, hard}) {
            for (const std::string &read : {input, symbolic}) {
                SCOPED_TRACE(option + " " + output + " from " + read);
                const RunResult run = RunIpdecode({"-q", option, output, read});
                EXPECT_EQ(run.status, 2);
                EXPECT_EQ(run.err, "ipdecode: " + option + " " + output + " is the input capture " + read +
                                       "; it would be overwritten\n");
                EXPECT_EQ(ReadFile(input), original);
            }
        }
    }
    // Read from standard input, the same check.
    const RunResult run = RunIpdecode({"-q", "--write-reassembled", hard, "-"}, input);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(ReadFile(input), original);
    for (const std::string &path : {input, symbolic, hard}) {
        std::remove(path.c_str());
    }
}

// Two outputs that are one file, under any names, are refused before either
// is opened, as an output that is the input is; outputs of their own are
// written as ever.
TEST(EndToEnd, TwoOutputsThatAreOneFileAreRefusedBeforeAnythingIsWritten)
{
    const std::string folder = TempPath("outputs");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/real");
    const std::string existing = folder + "/existing.pcap";
    std::ofstream(existing) << "kept";
    ASSERT_EQ(link(existing.c_str(), (folder + "/hard.pcap").c_str()), 0);
    ASSERT_EQ(symlink(existing.c_str(), (folder + "/soft.pcap").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/real").c_str(), (folder + "/linked").c_str()), 0);
    ASSERT_EQ(symlink("real/later.pcap", (folder + "/dangling.pcap").c_str()), 0);
    const std::string text = tsp::test::StandardOutputPath();

    struct Case {
        const char *name;
        std::string firstOption, firstPath;
        std::string secondOption, secondPath;  // no option: the text on standard output
    };
    const Case cases[] = {
        {"same name", "-w", folder + "/real/out.pcap", "--write-reassembled", folder + "/real/out.pcap"},
        {"./ in one", "-w", folder + "/real/out.pcap", "--write-reassembled", folder + "/real/./out.pcap"},
        {"symbolic link to the file", "-w", folder + "/soft.pcap", "--write-reassembled", existing},
        {"hard link", "-w", existing, "--report", folder + "/hard.pcap"},
        {"linked folder", "--write-reassembled", folder + "/real/out.pcap", "--report", folder + "/linked/out.pcap"},
        {"link to a file yet to be made", "-w", folder + "/dangling.pcap", "--report", folder + "/real/later.pcap"},
        {"the file standard output goes to", "-w", text, "", "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{c.firstOption, c.firstPath};
        if (!c.secondOption.empty()) {
            arguments.insert(arguments.begin(), {"-q", c.secondOption, c.secondPath});
        }
        arguments.push_back("samples/frag-ping.pcap");
        const RunResult run = RunIpdecode(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "ipdecode: " + c.firstOption + " " + c.firstPath + " and " +
                               (c.secondOption.empty() ? "standard output" : c.secondOption + " " + c.secondPath) +
                               " are the same file; each would spoil the other\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(ReadFile(existing) == "kept") << "written to " << existing;
        EXPECT_FALSE(std::filesystem::exists(folder + "/real/out.pcap"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/real/later.pcap"));
    }

    // Three files of their own, one of them through the linked folder.
    const RunResult run = RunIpdecode({"--stats", "-w", folder + "/real/shown.pcap", "--write-reassembled",
                                       folder + "/linked/rebuilt.pcap", "--report", folder + "/real/report.html",
                                       "samples/frag-ping.pcap"});
    EXPECT_EQ(run.status, 0) << run.err;
    int linkType = -1;
    EXPECT_EQ(ReadPcap(folder + "/real/shown.pcap", linkType).size(),
              ReadPcap(std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap", linkType).size());
    EXPECT_EQ(ReadPcap(folder + "/real/rebuilt.pcap", linkType).size(),
              std::stoull(StatisticsRow(run.out, "datagrams reassembled")));
    EXPECT_EQ(ReadFile(folder + "/real/report.html").rfind("<!DOCTYPE html>", 0), 0u);
    std::filesystem::remove_all(folder);
}

// Started without standard input or output (`ipdecode - <&-`): nothing the
// run opens takes their place, so it neither reads its own pipes as the
// capture nor writes its lines into a file it opened; a stream that is
// not asked for is not missed.
TEST(EndToEnd, AClosedStandardStreamIsSaidWhenItIsAskedFor)
{
    struct Case {
        int closed;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    const std::string ping = "samples/frag-ping.pcap";
    const Case cases[] = {
        {0, {"-"}, 1, "ipdecode: standard input is closed\n"},
        {0, {"-j", "3", "-"}, 1, "ipdecode: standard input is closed\n"},
        {0, {"--stats", ping}, 0, ""},
        {0, {"-j", "3", "--stats", ping}, 0, ""},
        {1, {ping}, 1, "ipdecode: standard output is closed\n"},
        {1, {"-j", "3", "--stats", ping}, 1, "ipdecode: standard output is closed\n"},
        {1, {"-q", "--write-reassembled", "-", ping}, 1, "ipdecode: standard output is closed\n"},
        {1, {"-q", ping}, 0, ""},
    };
    if (UnderMemcheck()) {
        GTEST_SKIP() << "valgrind keeps closed descriptors for itself";
    }
    const std::string whole = MaskTimings(RunIpdecode({"--stats", ping}).out);
    for (const Case &c : cases) {
        SCOPED_TRACE("closed " + std::to_string(c.closed) + ": " + c.arguments.front() + " " + c.arguments.back());
        const RunResult run = tsp::test::RunIpdecodeWithout({c.closed}, c.arguments);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.error);
        if (c.closed == 0) {
            EXPECT_EQ(MaskTimings(run.out), c.status == 0 ? whole : "");
        }
    }
}

// Without /proc, from a working folder whose ../lib/ARCH/tsp-ipv4 holds a planted module
// that would fail the run: the script runs ipdecode in a mount namespace
// with an empty /proc, started by an absolute and by a relative path.
TEST(EndToEnd, WithoutProcTheDefaultModuleIsStillTheOneBesideTheProgram)
{
    const std::string command = std::string("sh '") + TSP_SOURCE_DIR + "/tests/tools/default_module_without_proc.sh' '" +
                                TSP_IPDECODE + "' '" + TSP_STUB_WITHOUT_DECODER + "' '" + TSP_SOURCE_DIR +
                                "/samples/frag-ping.pcap' >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "user and mount namespaces are not available here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Live use: a capture that arrives through a pipe frame by frame, a run
// stopped by a signal while it waits for more, and an output pipe closed
// by its reader (`ipdecode ... | head`).

// A capture file cut where its records start: the file header, then one
// piece per frame, to be sent one by one.
struct CapturePieces {
    std::string header;
    std::vector<std::string> frames;
};

CapturePieces Pieces(const std::string &path)
{
    const std::string bytes = ReadFile(path);
    CapturePieces pieces;
    pieces.header = bytes.substr(0, 24);
    // The samples are little-endian pcap, as tcpdump writes them here.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xD4u);
    std::size_t at = 24;
    while (at + 16 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
        const std::uint32_t captured = byte(at + 8) | byte(at + 9) << 8 | byte(at + 10) << 16 | byte(at + 11) << 24;
        pieces.frames.push_back(bytes.substr(at, 16 + captured));
        at += 16 + captured;
    }
    return pieces;
}

// ipdecode with its standard input and output on pipes held by the test,
// and its standard error in a file; started with the signals in ignored
// ignored.
class LiveRun {
public:
    explicit LiveRun(const std::vector<std::string> &arguments, const std::vector<int> &ignored = {})
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, TSP_SOURCE_DIR);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = SpawnIpdecode(arguments, actions, ignored);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~LiveRun()
    {
        CloseInput();
        CloseOutput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }

    void Send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = write(in_, bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(n, 0) << std::strerror(errno);
            sent += static_cast<std::size_t>(n);
        }
    }
    void CloseInput()
    {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
    }
    void CloseOutput()
    {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    // Reads standard output until what was read holds lines complete
    // lines, or the output ends, or limit passes.
    std::string ReadLines(std::size_t lines, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::count(shown_.begin(), shown_.end(), '\n') < static_cast<std::ptrdiff_t>(lines)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            shown_.append(chunk, static_cast<std::size_t>(n));
        }
        return shown_;
    }
    std::string ReadAll(std::chrono::seconds limit = std::chrono::seconds(10))
    {
        return ReadLines(static_cast<std::size_t>(-1) / 2, limit);
    }
    // Whether, within limit, the pipe of standard output fills to within a
    // page of what it holds, nothing of it read: ipdecode then waits to
    // write, at most its output buffer's worth of frames further on.
    bool OutputFills(std::chrono::seconds limit)
    {
        const int capacity = fcntl(out_, F_GETPIPE_SZ);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int held = 0;
        while (ioctl(out_, FIONREAD, &held) == 0 && held < capacity - 4096) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return held >= capacity - 4096;
    }
    int OutputCapacity() const { return fcntl(out_, F_GETPIPE_SZ); }

    void Signal(int signal) { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }
    // Whether ipdecode ends within limit, with its exit status (-1 when
    // killed by a signal) in status; one that does not is killed later.
    bool EndsWithin(std::chrono::milliseconds limit, int &status)
    {
        int wait = 0;
        if (!tsp::test::EndsWithin(pid_, limit, wait)) {
            return false;
        }
        pid_ = -1;
        status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
        return true;
    }
    // The exit status, or -1 when ipdecode was killed by a signal.
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return ReadFile(errPath_); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string shown_;
    std::string errPath_ = TempPath("live-stderr-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
};

const std::string kPing = std::string(TSP_SOURCE_DIR) + "/samples/frag-ping.pcap";

TEST(EndToEndLive, EachFrameIsShownBeforeTheNextArrives)
{
    const CapturePieces capture = Pieces(kPing);
    ASSERT_GE(capture.frames.size(), 3u);
    LiveRun run({"-"});
    run.Send(capture.header + capture.frames[0]);
    // The writer is still open and has sent one frame.
    const std::string first = run.ReadLines(1);
    EXPECT_EQ(first.rfind("     1 ", 0), 0u) << first;
    run.Send(capture.frames[1]);
    const std::string second = run.ReadLines(2);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
    run.Send(capture.frames[2]);
    run.CloseInput();
    const std::string all = run.ReadAll();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3) << all;
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Errors(), "");
}

struct StopSignalCase {
    int signal;
    const char *name;
};
const StopSignalCase kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

// Stopped while it waits for frame 8, with frames 1-7 decoded (frame 7
// completes a datagram): every line so far, the statistics, and a whole
// reassembled capture, as if the capture had ended there; exit status 0,
// and the stop said on standard error and in the table.
TEST(EndToEndLive, AStopSignalEndsTheRunAsTheCapturesEndWould)
{
    const CapturePieces capture = Pieces(kPing);
    ASSERT_GE(capture.frames.size(), 8u);
    for (const auto &[signal, name] : kStopSignals) {
        const std::string reassembled = TempPath("stopped.pcap");
        const std::string page = TempPath("stopped.html");
        LiveRun run({"--stats", "--write-reassembled", reassembled, "--report", page, "-"});
        std::string sent = capture.header;
        for (std::size_t i = 0; i < 7; ++i) {
            sent += capture.frames[i];
        }
        run.Send(sent);
        const std::string before = run.ReadLines(7);
        ASSERT_NE(before.find("reassembled from 3 fragments"), std::string::npos) << before;
        // Live, the datagram is in the file as soon as its line is shown.
        int liveLinkType = -1;
        EXPECT_EQ(ReadPcap(reassembled, liveLinkType).size(), 1u) << "before " << strsignal(signal);
        run.Signal(signal);
        const std::string shown = run.ReadAll();
        EXPECT_EQ(run.Wait(), 0) << strsignal(signal);
        const std::string stop = std::string("stopped by ") + name + " after frame 7";
        EXPECT_EQ(run.Errors(), "ipdecode: " + stop + "\n");
        const std::vector<std::string> lines = Lines(shown);
        EXPECT_NE(std::find(lines.begin(), lines.end(), stop), lines.end()) << shown;
        EXPECT_EQ(StatisticsRow(shown, "frames read"), "7") << shown;
        EXPECT_EQ(StatisticsRow(shown, "datagrams reassembled"), "1") << shown;
        EXPECT_NE(ReadFile(page).find("<dt>run</dt><dd>" + stop + "</dd>"), std::string::npos);
        std::remove(page.c_str());
        int linkType = -1;
        EXPECT_EQ(ReadPcap(reassembled, linkType).size(), 1u) << strsignal(signal);
        EXPECT_EQ(linkType, DLT_EN10MB);
        std::remove(reassembled.c_str());
    }
}

// The JSON statistics of a stopped run name the signal, for a whole run
// and for one shard of it (shard 1 of 2 holds frames 3 to 7 of the ping
// capture, ARP frames 1 and 2 are shard 0's).
TEST(EndToEndLive, TheJsonStatisticsOfAStoppedRunNameTheSignal)
{
    const CapturePieces capture = Pieces(kPing);
    struct Case {
        StopSignalCase stop;
        std::vector<std::string> arguments;
        std::size_t lines;  // shown for frames 1-7
    };
    const Case cases[] = {
        {kStopSignals[0], {"--json", "--stats", "-"}, 7},
        {kStopSignals[1], {"--json", "--stats", "-"}, 7},
        {kStopSignals[0], {"--shard", "1/2", "--json", "--stats", "-"}, 5},
        {kStopSignals[1], {"--shard", "1/2", "--json", "--stats", "-"}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stop.name) + " " + c.arguments.front());
        LiveRun run(c.arguments);
        std::string sent = capture.header;
        for (std::size_t i = 0; i < 7; ++i) {
            sent += capture.frames[i];
        }
        run.Send(sent);
        ASSERT_EQ(Lines(run.ReadLines(c.lines)).size(), c.lines);
        run.Signal(c.stop.signal);
        const std::vector<std::string> lines = Lines(run.ReadAll());
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.Errors(), std::string("ipdecode: stopped by ") + c.stop.name + " after frame 7\n");
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(tsp::test::IsJsonObject(lines.back())) << lines.back();
        EXPECT_EQ(lines.back().rfind("{\"statistics\":{\"frames_read\":" + std::to_string(c.lines) +
                                         ",\"stopped\":\"" + c.stop.name + "\",\"stopped_after_frame\":7,",
                                     0),
                  0u)
            << lines.back();
    }
    // Read to its end, the same run has no such key.
    const RunResult whole = RunIpdecode({"--shard", "1/2", "--json", "--stats", "samples/frag-ping.pcap"});
    EXPECT_EQ(whole.out.find("\"stopped"), std::string::npos);
    EXPECT_EQ(whole.err, "");
}

TEST(EndToEndLive, AClosedOutputPipeEndsTheRunQuietly)
{
    // Far more output than a pipe holds, so ipdecode is still writing when
    // its reader goes away.
    LiveRun run({"-V", "samples/frag-mixed.pcap"});
    EXPECT_FALSE(run.ReadLines(1).empty());
    run.CloseOutput();
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Errors(), "");
}

// A plain pcap file changed while one process reads it: cut shorter, the
// run shows every frame the file still holds whole, the statistics, and
// the frame it broke off at (exit 1), whether the cut is ahead of the part
// of the file it has mapped or takes the pages it is reading; grown, it is
// read as it was when opened, and the run says so. The run is held where
// it is by its output: once the pipe to the test is full, it reads no
// further than its output buffer's worth of frames, far short of the cut
// ahead and far past the one behind.
TEST(EndToEndLive, ACaptureChangedWhileItIsReadIsReadAsFarAsItHeldThroughout)
{
    const CapturePieces capture = Pieces(kPing);
    std::string bytes = capture.header;
    std::vector<std::size_t> ends;  // of each record
    while (bytes.size() < (8u << 20)) {
        for (const std::string &frame : capture.frames) {
            bytes += frame;
            ends.push_back(bytes.size());
        }
    }
    std::string appended;
    for (const std::string &frame : capture.frames) {
        appended += frame;
    }
    // Its lines are about a tenth of the frames' bytes, and it maps 2 MiB
    // of the file at a time.
    const std::size_t ahead = ends[ends.size() * 5 / 8] + 100;  // inside a record
    const struct {
        const char *name;
        bool grows;
        std::size_t cutAt;
        bool faults;  // may, on the mapped pages the cut takes
    } cases[] = {{"cut ahead", false, ahead, false}, {"cut behind", false, 1000, true}, {"grown", true, 0, false}};
    const auto limit = std::chrono::seconds(UnderMemcheck() ? 600 : 60);
    for (const auto &c : cases) {
        // valgrind resumes a read after its fault's handler with registers
        // it did not keep (unless --vex-iropt-register-updates=allregs-at-mem-access).
        if (c.faults && UnderMemcheck()) {
            continue;
        }
        const std::string path = TempPath("changed-while-read.pcap");
        std::ofstream(path, std::ios::binary) << bytes;
        LiveRun run({"--stats", path});
        ASSERT_LE(run.OutputCapacity(), 256 << 10) << c.name;
        ASSERT_TRUE(run.OutputFills(limit)) << c.name << ": " << run.Errors();
        if (c.grows) {
            std::ofstream(path, std::ios::binary | std::ios::app) << appended;
        } else {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.cutAt)), 0);
        }
        const std::string shown = run.ReadAll(limit);
        int status = -1;
        ASSERT_TRUE(run.EndsWithin(limit, status)) << c.name;
        EXPECT_EQ(status, c.grows ? 0 : 1) << c.name << ": " << run.Errors();

        std::size_t frames = ends.size();
        if (c.grows) {
            EXPECT_EQ(run.Errors(), "ipdecode: " + path + ": grew while it was read; read up to its size when opened, " +
                                        std::to_string(bytes.size()) + " bytes\n");
        } else {
            const std::string said = "ipdecode: " + path + ": frame ";
            const std::string cut = ": capture cut off while it was read\n";
            const std::string errors = run.Errors();
            ASSERT_TRUE(errors.starts_with(said) && errors.ends_with(cut)) << c.name << ": " << errors;
            frames = std::stoul(errors.substr(said.size())) - 1;
            const auto wholeBeforeCut =
                static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), c.cutAt) - ends.begin());
            if (c.faults) {
                EXPECT_GT(frames, wholeBeforeCut) << c.name;  // all it had read
            } else {
                EXPECT_EQ(frames, wholeBeforeCut) << c.name;  // all it still holds
            }
        }
        // Just what a run of those frames alone shows.
        const std::string asItWas = TempPath("as-it-was.pcap");
        std::ofstream(asItWas, std::ios::binary) << bytes.substr(0, ends[frames - 1]);
        const RunResult expected = RunIpdecode({"--stats", asItWas});
        ASSERT_TRUE(expected.exited && expected.status == 0) << expected.err;
        EXPECT_EQ(MaskTimings(shown), MaskTimings(expected.out)) << c.name;
        std::filesystem::remove(path);
        std::filesystem::remove(asItWas);
    }
}

// ---- Shards: N runs over the flows of one capture ----

// A copy of a sample whose datagrams are spread over many flows: the low
// byte of each source address takes the identification's low three bits,
// so that the fragments of a datagram and the repeats of a packet stay in
// one flow. A checksum that verified still does (one that did not stays
// off by as much), and checksum 0 stays 0.
std::string ManyFlowCopy(const std::string &sample)
{
    int linkType = -1;
    int snapLength = 0;
    std::vector<PcapFrame> frames = ReadPcap(std::string(TSP_SOURCE_DIR) + "/" + sample, linkType, &snapLength);
    for (PcapFrame &frame : frames) {
        const tsp::capture::Ipv4Location at = tsp::capture::LocateIpv4(linkType, frame.bytes.data(), frame.bytes.size());
        if (at.cause != tsp::capture::SkipCause::None || frame.bytes.size() < at.offset + 20) {
            continue;
        }
        std::uint8_t *h = frame.bytes.data() + at.offset;
        const auto word = [h](std::size_t i) { return static_cast<std::uint32_t>(h[i] << 8 | h[i + 1]); };
        const std::uint32_t before = word(14);
        h[15] = static_cast<std::uint8_t>((h[15] & 0xF8) | (h[5] & 0x07));
        const std::uint32_t checksum = word(10);
        if (checksum != 0) {
            // The one's-complement update of a changed header word.
            std::uint32_t sum = (~checksum & 0xFFFF) + (~before & 0xFFFF) + word(14);
            sum = (sum & 0xFFFF) + (sum >> 16);
            sum = (sum & 0xFFFF) + (sum >> 16);
            const std::uint32_t updated = ~sum & 0xFFFF;
            h[10] = static_cast<std::uint8_t>(updated >> 8);
            h[11] = static_cast<std::uint8_t>(updated);
        }
    }
    std::string name = sample;
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string path = TempPath("many-flows-" + name + ".pcap");
    tsp::capture::CaptureWriter writer;
    EXPECT_TRUE(writer.Open(path, linkType, snapLength > 0 ? snapLength : 65535)) << writer.Error();
    for (const PcapFrame &frame : frames) {
        writer.Write(frame.timeMicros, frame.bytes, frame.wireLength);
    }
    EXPECT_TRUE(writer.Close()) << writer.Error();
    return path;
}

enum class FrameFormat { Summary, Verbose, Json };

// The frame whose output a line starts, if it starts one.
std::optional<std::size_t> FrameStartedBy(const std::string &line, FrameFormat format)
{
    std::string_view rest = line;
    if (format == FrameFormat::Verbose) {
        if (rest.rfind("frame ", 0) != 0) {
            return std::nullopt;
        }
        rest.remove_prefix(6);
    } else if (format == FrameFormat::Json) {
        if (rest.rfind("{\"frame\":", 0) != 0) {
            return std::nullopt;
        }
        rest.remove_prefix(9);
    } else {
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    }
    std::size_t frame = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), frame);
    if (error != std::errc() || end == rest.data()) {
        return std::nullopt;
    }
    return frame;
}

// A run's output cut into each frame's part (its lines up to the next
// frame's) and what follows the last frame.
struct FrameParts {
    std::map<std::size_t, std::string> frames;
    std::vector<std::string> tail;
};

FrameParts SplitByFrame(const std::string &text, FrameFormat format)
{
    FrameParts parts;
    std::string *current = nullptr;
    for (const std::string &line : Lines(text)) {
        const bool tailStarts = line == "statistics" || line == "incomplete at the end" ||
                                line.rfind("{\"statistics\"", 0) == 0 || line.rfind("{\"incomplete\"", 0) == 0;
        if (tailStarts || !parts.tail.empty()) {
            parts.tail.push_back(line);
            continue;
        }
        if (const std::optional<std::size_t> frame = FrameStartedBy(line, format)) {
            EXPECT_EQ(parts.frames.count(*frame), 0u) << "frame " << *frame << " shown twice";
            current = &parts.frames[*frame];
        }
        if (current == nullptr) {
            ADD_FAILURE() << "a line before the first frame: " << line;
            continue;
        }
        *current += line + '\n';
    }
    return parts;
}

// The statistics table as numbers by "section/label", summed over runs,
// and its other lines (the incomplete datagrams) as they come. Timings and
// the count of other shards' frames are left out.
struct StatisticsSums {
    std::map<std::string, std::uint64_t> rows;
    std::vector<std::string> items;

    void Add(const std::vector<std::string> &tail)
    {
        std::string section;
        for (const std::string &line : tail) {
            const std::size_t gap = line.rfind("  ");
            const std::string value = gap == std::string::npos ? "" : line.substr(line.find_last_of(' ') + 1);
            const bool numeric = !value.empty() && std::all_of(value.begin(), value.end(), ::isdigit);
            if (numeric) {
                const std::string label = line.substr(0, line.find_last_not_of(' ', gap) + 1);
                if (label != "frames per second" && label != "frames of other shards") {
                    rows[section + "/" + label] += std::stoull(value);
                }
            } else if (line.rfind("  ", 0) == 0) {
                items.push_back(section + "/" + line);
            } else if (line.rfind("elapsed", 0) != 0) {
                section = line;
            }
        }
        std::sort(items.begin(), items.end());
    }
};

struct ShardCase {
    const char *name;
    std::string capture;  // relative to the source folder, or a path of ManyFlowCopy
    bool manyFlows;
};

// Under memcheck these tables make some hundreds of runs: there one
// sample spread over many flows stands for them all, which the plain and
// sanitizer builds run whole.
std::vector<ShardCase> ShardCases()
{
    std::vector<ShardCase> cases;
    if (UnderMemcheck()) {
        cases.push_back({"samples/anomalies.pcap", "samples/anomalies.pcap", true});
        return cases;
    }
    for (const char *sample : {"samples/frag-ping.pcap", "samples/frag-mixed.pcap", "samples/corner-cases.pcapng",
                               "samples/anomalies.pcap", "samples/linktypes/raw.pcap", "samples/linktypes/ipv4.pcap",
                               "samples/linktypes/null.pcap", "samples/linktypes/loop.pcap",
                               "samples/linktypes/sll.pcap", "samples/linktypes/sll2.pcap"}) {
        cases.push_back({sample, sample, false});
    }
    for (const char *sample : {"samples/frag-mixed.pcap", "samples/anomalies.pcap", "samples/corner-cases.pcapng"}) {
        cases.push_back({sample, sample, true});
    }
    return cases;
}

// For every sample, in every per-frame format and for 1 to 5 shards: each
// frame is shown by exactly one shard, as the whole run shows it, and the
// shards' statistics and incomplete datagrams add up to the whole run's.
TEST(EndToEndShards, TogetherTheShardsShowTheWholeRun)
{
    const std::pair<FrameFormat, std::vector<std::string>> formats[] = {
        {FrameFormat::Summary, {"--stats"}},
        {FrameFormat::Verbose, {"-V", "--redecode"}},
        {FrameFormat::Json, {"--json", "--stats"}},
    };
    for (const ShardCase &c : ShardCases()) {
        const std::string capture = c.manyFlows ? ManyFlowCopy(c.capture) : c.capture;
        for (const auto &[format, options] : formats) {
            std::vector<std::string> arguments = options;
            arguments.push_back(capture);
            const RunResult whole = RunIpdecode(arguments);
            ASSERT_EQ(whole.status, 0) << whole.err;
            const FrameParts expected = SplitByFrame(whole.out, format);
            StatisticsSums expectedSums;
            expectedSums.Add(expected.tail);
            std::size_t shardsWithFrames = 0;
            for (std::uint32_t count = 1; count <= 5; ++count) {
                SCOPED_TRACE(std::string(c.name) + (c.manyFlows ? " (many flows) " : " ") + options.front() +
                             " in " + std::to_string(count) + " shards");
                FrameParts merged;
                StatisticsSums sums;
                std::string errors;
                for (std::uint32_t shard = 0; shard < count; ++shard) {
                    std::vector<std::string> sharded = arguments;
                    sharded.insert(sharded.begin(), {"--shard", std::to_string(shard) + "/" + std::to_string(count)});
                    const RunResult run = RunIpdecode(sharded);
                    ASSERT_EQ(run.status, 0) << run.err;
                    errors += run.err;
                    const FrameParts parts = SplitByFrame(run.out, format);
                    shardsWithFrames += count == 5 && !parts.frames.empty() ? 1 : 0;
                    for (const auto &[frame, text] : parts.frames) {
                        EXPECT_TRUE(merged.frames.emplace(frame, text).second) << "frame " << frame << " in two shards";
                    }
                    sums.Add(parts.tail);
                    if (count > 1 && format == FrameFormat::Summary) {
                        EXPECT_EQ(std::stoull(StatisticsRow(run.out, "frames read")) +
                                      std::stoull(StatisticsRow(run.out, "frames of other shards")),
                                  std::stoull(StatisticsRow(whole.out, "frames read")));
                    }
                }
                EXPECT_EQ(merged.frames, expected.frames);
                EXPECT_EQ(sums.rows, expectedSums.rows);
                EXPECT_EQ(sums.items, expectedSums.items);
                EXPECT_EQ(errors, whole.err);
            }
            if (c.manyFlows) {
                EXPECT_GT(shardsWithFrames, 1u) << c.name << ": the copy's flows all fell in one shard";
            }
        }
    }
}

// -j 3 shows and writes what one process does, byte for byte, in every
// output mode, from a file and from standard input; only the timings of
// the statistics differ.
TEST(EndToEndShards, WorkerProcessesShowWhatOneProcessShows)
{
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-V", "--redecode"}, {"--json"}, {"--json", "-V"}, {"--stats"}, {"--json", "--stats"},
        {"-q", "--stats", "-f", "udp or icmp"}, {"-c", "17", "--only", "fragments,duplicate"},
    };
    for (const ShardCase &c : ShardCases()) {
        const std::string capture = c.manyFlows ? ManyFlowCopy(c.capture) : c.capture;
        for (const std::vector<std::string> &mode : modes) {
            std::vector<std::string> arguments = mode;
            arguments.push_back(capture);
            std::vector<std::string> parallel = arguments;
            parallel.insert(parallel.begin(), {"-j", "3"});
            SCOPED_TRACE(std::string(c.name) + (c.manyFlows ? " (many flows)" : "") + " with " +
                         (mode.empty() ? std::string("no options") : mode.front()));
            const RunResult one = RunIpdecode(arguments);
            const RunResult three = RunIpdecode(parallel);
            EXPECT_EQ(three.status, one.status) << three.err;
            EXPECT_EQ(MaskTimings(three.out), MaskTimings(one.out));
            EXPECT_EQ(three.err, one.err);
        }
        const std::string written[] = {TempPath("reassembled-one.pcap"), TempPath("reassembled-three.pcap")};
        const RunResult one = RunIpdecode({"-q", "--write-reassembled", written[0], capture});
        const RunResult three = RunIpdecode({"-j", "3", "-q", "--write-reassembled", written[1], capture});
        EXPECT_EQ(three.status, 0) << three.err;
        EXPECT_EQ(ReadFile(written[1]), ReadFile(written[0])) << c.name;
        if (!c.manyFlows && c.capture.find("linktypes") == std::string::npos) {
            const RunResult piped = RunIpdecode({"-j", "3", "--json", "-"}, capture);
            const RunResult file = RunIpdecode({"--json", capture});
            EXPECT_EQ(piped.out, file.out) << c.name << " from standard input";
        }
    }
}

TEST(EndToEndShards, FrameLimitCountsTheWholeCapture)
{
    const RunResult whole = RunIpdecode({"-c", "20", "--json", ManyFlowCopy("samples/frag-mixed.pcap")});
    FrameParts merged;
    for (int shard = 0; shard < 3; ++shard) {
        const RunResult run =
            RunIpdecode({"--shard", std::to_string(shard) + "/3", "-c", "20", "--json", ManyFlowCopy("samples/frag-mixed.pcap")});
        for (const auto &[frame, text] : SplitByFrame(run.out, FrameFormat::Json).frames) {
            merged.frames.emplace(frame, text);
        }
    }
    EXPECT_EQ(merged.frames, SplitByFrame(whole.out, FrameFormat::Json).frames);
    EXPECT_EQ(merged.frames.size(), 20u);
}

// The parent alone reads the capture: what is wrong with it, or with the
// command line, is said once and as one process says it, with the same
// frames shown before it and the same exit status.
TEST(EndToEndShards, WorkersSayWhatIsWrongWithTheInputOnce)
{
    std::vector<std::string> captures = {"samples/bad/cut-off.pcap", "samples/bad/missing.pcap"};
    // Under memcheck these two stand for the rest.
    if (!UnderMemcheck()) {
        captures.insert(captures.end(), {"samples/bad/not-a-capture.pcap", "samples/bad/cut-file-header.pcap",
                                         "samples/bad/unsupported-link-type.pcap", "samples/bad/short-frames.pcap",
                                         "samples/bad/mixed-link-types.pcapng", "samples/bad/empty.pcap"});
    }
    for (const std::string &capture : captures) {
        for (const std::vector<std::string> &mode :
             std::vector<std::vector<std::string>>{{"--stats"}, {"-f", "no such filter"}, {"--module", "/no/such.so"}}) {
            std::vector<std::string> arguments = mode;
            arguments.push_back(capture);
            std::vector<std::string> parallel = arguments;
            parallel.insert(parallel.begin(), {"-j", "3"});
            const RunResult one = RunIpdecode(arguments);
            const RunResult three = RunIpdecode(parallel);
            EXPECT_EQ(three.status, one.status) << capture << " " << mode.front();
            EXPECT_EQ(MaskTimings(three.out), MaskTimings(one.out)) << capture << " " << mode.front();
            EXPECT_EQ(three.err, one.err) << capture << " " << mode.front();
        }
    }
}

// With workers the parent reads standard input: a frame limit ends the run
// though the input stays open, with what one process shows.
TEST(EndToEndShards, WorkersStopAtTheFrameLimitOfAnInputThatNeverEnds)
{
    const CapturePieces capture = Pieces(kPing);
    ASSERT_GE(capture.frames.size(), 6u);
    LiveRun run({"-j", "3", "-c", "5", "--json", "-"});
    std::string sent = capture.header;
    for (const std::string &frame : capture.frames) {
        sent += frame;
    }
    run.Send(sent);
    const std::string shown = run.ReadAll();
    int status = -1;
    ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(20), status)) << "still running with its input open";
    EXPECT_EQ(status, 0) << run.Errors();
    EXPECT_EQ(shown, RunIpdecode({"-c", "5", "--json", "samples/frag-ping.pcap"}).out);
    EXPECT_EQ(run.Errors(), "");
}

// The processes whose parent is pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...: comm may hold spaces, so read after its ')'.
        const std::size_t close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? std::string() : line.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        if (rest >> state >> parent && parent == pid) {
            children.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// Sends run (a -j run on standard input) the ping capture and gives the
// parent time to wait for more input; its workers, by process id, once at
// least count have started.
std::vector<pid_t> WorkersWaitingForInput(LiveRun &run, std::size_t count = 3)
{
    const CapturePieces capture = Pieces(kPing);
    std::string sent = capture.header;
    for (const std::string &frame : capture.frames) {
        sent += frame;
    }
    run.Send(sent);
    std::vector<pid_t> workers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (workers.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        workers = ChildrenOf(run.Pid());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(UnderMemcheck() ? 3000 : 300));
    return ChildrenOf(run.Pid());
}

// -j 0 starts a worker for each CPU the run may use, not for each the
// machine has: here two of the test's, the last two.
TEST(EndToEndShards, JobsZeroStartsAWorkerPerCpuOfTheAffinityMask)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    std::size_t kept = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && kept < 2; --cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    // ipdecode inherits the mask of the thread that starts it.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    // A cgroup quota may allow fewer still.
    const std::size_t usable = tsp::ipdecode::UsableCpus();
    LiveRun run({"-j", "0", "-q", "--stats", "-"});
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    const std::vector<pid_t> workers = WorkersWaitingForInput(run, usable);
    EXPECT_LE(usable, kept);
    EXPECT_EQ(workers.size(), usable);
    run.CloseInput();
    run.ReadAll();
    EXPECT_EQ(run.Wait(), 0) << run.Errors();
}

// Whether the process has ended: gone, or a zombie its new parent has not
// reaped yet.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const std::size_t close = line.rfind(')');
    const char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
    return state == 'Z' || state == 'X';
}

// A worker ends with its parent: one killed leaves its workers waiting for
// the next chunk of the shared feed, which nobody will hand them.
TEST(EndToEndShards, WorkersEndWhenTheirParentIsKilled)
{
    const std::string capture = LargeCapture();
    // Standard error is a terminal whose output is suspended: the parent's
    // first progress line, drawn as it hands the workers the first chunk,
    // holds it there, while the workers wait for the next.
    int terminal = -1;
    int program = -1;
    ASSERT_EQ(openpty(&terminal, &program, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcflow(program, TCOOFF), 0);
    const std::string out = TempPath("killed-parent-stdout");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, program, 2);
    const pid_t parent = SpawnIpdecode({"-j", "4", "-q", "--stats", capture}, actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(parent, 0);
    std::vector<pid_t> workers;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (workers.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = ChildrenOf(parent);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(UnderMemcheck() ? 3000 : 300));
    int wait = 0;
    EXPECT_EQ(waitpid(parent, &wait, WNOHANG), 0) << "the run ended: nothing held it up";
    EXPECT_EQ(workers.size(), 4u);
    kill(parent, SIGKILL);
    waitpid(parent, &wait, 0);
    // Within a second in practice; the bound is generous for loaded machines.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(UnderMemcheck() ? 60 : 10);
    while (std::chrono::steady_clock::now() < deadline &&
           !std::all_of(workers.begin(), workers.end(), Ended)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const pid_t worker : workers) {
        EXPECT_TRUE(Ended(worker)) << "worker " << worker << " outlived its parent";
        if (!Ended(worker)) {
            kill(worker, SIGKILL);
        }
    }
    tcflow(program, TCOON);
    close(program);
    close(terminal);
    std::remove(out.c_str());
    std::remove(capture.c_str());
}

// The run's end once one of its workers got signal and the input closed.
int StatusAfterAWorkerGets(LiveRun &run, pid_t worker, int signal)
{
    kill(worker, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(UnderMemcheck() ? 3000 : 300));
    run.CloseInput();
    run.ReadAll();
    int status = -1;
    EXPECT_TRUE(run.EndsWithin(std::chrono::seconds(60), status));
    return status;
}

// A worker asked to stop must not wake the parent's own reading of
// standard input: the parent would take the interrupted read for a damaged
// capture.
TEST(EndToEndShards, AWorkersStopIsNotTakenForDamageInTheParentsInput)
{
    LiveRun run({"-j", "3", "-q", "--stats", "-"});
    const std::vector<pid_t> workers = WorkersWaitingForInput(run);
    ASSERT_EQ(workers.size(), 3u);
    StatusAfterAWorkerGets(run, workers.front(), SIGTERM);
    EXPECT_EQ(run.Errors().find("damaged"), std::string::npos) << run.Errors();
}

// A worker that dies says no status: the parent waits for it, says how it
// ended and fails, and the others still finish.
TEST(EndToEndShards, AWorkerThatDiesIsSaidAndFailsTheRun)
{
    LiveRun run({"-j", "3", "-q", "--stats", "-"});
    const std::vector<pid_t> workers = WorkersWaitingForInput(run);
    ASSERT_EQ(workers.size(), 3u);
    EXPECT_EQ(StatusAfterAWorkerGets(run, workers.back(), SIGKILL), 1);
    EXPECT_NE(run.Errors().find("ended by signal 9"), std::string::npos) << run.Errors();
}

// A capture cut while the workers still have its frames to show: the run
// fails and says so, whether the cut was met by a read, by a worker on a
// vanished page of the mapped file, or only by the file's size at the end.
TEST(EndToEndShards, ACaptureCutWhileItIsReadFailsTheRun)
{
    const CapturePieces capture = Pieces(kPing);
    std::string bytes = capture.header;
    // Far more lines than the pipes hold: the run waits for them to be read.
    while (bytes.size() < (4u << 20)) {
        for (const std::string &frame : capture.frames) {
            bytes += frame;
        }
    }
    const std::string path = TempPath("cut-while-read.pcap");
    std::ofstream(path, std::ios::binary) << bytes;
    LiveRun run({"-j", "2", path});
    std::this_thread::sleep_for(std::chrono::milliseconds(UnderMemcheck() ? 3000 : 300));
    ASSERT_EQ(truncate(path.c_str(), 100000), 0);
    run.ReadAll();
    int status = -1;
    ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(30), status));
    EXPECT_EQ(status, 1) << run.Errors();
    EXPECT_NE(run.Errors().find("cut off"), std::string::npos) << run.Errors();
    std::filesystem::remove(path);
}

// A stop request while the parent waits for more input ends the run as the
// input's end would: the frames read so far decoded, the statistics summed,
// and the stop, of the signal the parent got, said on standard error and in
// the merged statistics.
TEST(EndToEndShards, AStopEndsWorkersWaitingForMoreInput)
{
    const CapturePieces capture = Pieces(kPing);
    for (const auto &[signal, name] : kStopSignals) {
        for (const bool json : {false, true}) {
            std::vector<std::string> arguments = {"-j", "3", "-q", "--stats", "-"};
            if (json) {
                arguments.insert(arguments.begin(), "--json");
            }
            LiveRun run(arguments);
            std::string sent = capture.header;
            for (const std::string &frame : capture.frames) {
                sent += frame;
            }
            run.Send(sent);
            // Nothing shows when the frames are read; a stop before then ends
            // the run with fewer frames, which the checks below allow.
            std::this_thread::sleep_for(std::chrono::milliseconds(UnderMemcheck() ? 3000 : 300));
            run.Signal(signal);
            const std::string shown = run.ReadAll();
            int status = -1;
            ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(20), status)) << strsignal(signal);
            EXPECT_EQ(status, 0) << strsignal(signal) << ": " << run.Errors();
            // After the last frame read, or before the first if the stop came
            // before any: the table's line is the one said.
            const std::string said = run.Errors();
            const std::string prefix = std::string("ipdecode: stopped by ") + name + " ";
            ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
            ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            if (json) {
                EXPECT_NE(shown.find(std::string(",\"stopped\":\"") + name + "\","), std::string::npos) << shown;
                continue;
            }
            const std::string stop = Lines(said).front().substr(std::string("ipdecode: ").size());
            const std::vector<std::string> lines = Lines(shown);
            EXPECT_NE(std::find(lines.begin(), lines.end(), stop), lines.end()) << shown;
            const std::string frames = StatisticsRow(shown, "frames read");
            ASSERT_FALSE(frames.empty()) << shown;
            EXPECT_LE(std::stoull(frames), capture.frames.size()) << shown;
        }
    }
}

// Whether pid has a handler for signal, from its /proc status: its stop
// handlers are installed once it catches SIGTERM.
bool Catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// A shell starts a job in the background with SIGINT ignored, so that a
// Ctrl-C meant for the job in the foreground (which reaches the job's
// workers too) leaves it running; not ignored, SIGINT stops it.
TEST(EndToEndLive, ASigintIgnoredAtTheStartLeavesTheRunGoing)
{
    if (UnderMemcheck()) {
        GTEST_SKIP() << "valgrind catches every signal itself, so nothing tells when ipdecode is ready";
    }
    const CapturePieces capture = Pieces(kPing);
    std::string sent = capture.header;
    for (const std::string &frame : capture.frames) {
        sent += frame;
    }
    for (const std::vector<std::string> &jobs : std::vector<std::vector<std::string>>{{}, {"-j", "3"}}) {
        for (const bool ignored : {true, false}) {
            SCOPED_TRACE(std::string(jobs.empty() ? "one process" : "-j 3") + (ignored ? ", ignored" : ""));
            std::vector<std::string> arguments = jobs;
            arguments.insert(arguments.end(), {"-q", "--stats", "-"});
            LiveRun run(arguments, ignored ? std::vector<int>{SIGINT} : std::vector<int>{});
            run.Send(sent);
            const std::size_t processes = jobs.empty() ? 1 : 4;
            std::vector<pid_t> reached{run.Pid()};
            for (int i = 0; i < 2000 && (reached.size() < processes || !Catches(run.Pid(), SIGTERM)); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                reached = ChildrenOf(run.Pid());
                reached.push_back(run.Pid());
            }
            ASSERT_EQ(reached.size(), processes);
            ASSERT_TRUE(Catches(run.Pid(), SIGTERM));
            for (const pid_t pid : reached) {
                kill(pid, SIGINT);
            }
            int status = -1;
            const bool ended = run.EndsWithin(std::chrono::seconds(ignored ? (UnderMemcheck() ? 3 : 1) : 20), status);
            ASSERT_EQ(ended, !ignored) << run.Errors();
            if (ignored) {
                // It ends at its input's end, with every frame read.
                run.CloseInput();
                ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(20), status));
            }
            EXPECT_EQ(status, 0) << run.Errors();
            if (ignored) {
                EXPECT_EQ(run.Errors(), "");
            } else {
                // Before the first frame when the signal beat the capture's header.
                EXPECT_EQ(run.Errors().rfind("ipdecode: stopped by SIGINT ", 0), 0u) << run.Errors();
            }
            const std::string shown = run.ReadAll();
            if (ignored) {
                EXPECT_EQ(StatisticsRow(shown, "frames read"), std::to_string(capture.frames.size())) << shown;
            }
        }
    }
}

// A stop while ipdecode still waits for the capture's header is a stop,
// not a capture it cannot read.
TEST(EndToEndLive, AStopBeforeTheCapturesHeaderIsAStop)
{
    if (UnderMemcheck()) {
        GTEST_SKIP() << "valgrind catches every signal itself, so nothing tells when ipdecode is ready";
    }
    for (const std::vector<std::string> &jobs : std::vector<std::vector<std::string>>{{}, {"-j", "3"}}) {
        SCOPED_TRACE(jobs.empty() ? "one process" : "-j 3");
        std::vector<std::string> arguments = jobs;
        arguments.insert(arguments.end(), {"-q", "--stats", "-"});
        LiveRun run(arguments);
        for (int i = 0; i < 2000 && !Catches(run.Pid(), SIGINT); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(Catches(run.Pid(), SIGINT));
        kill(run.Pid(), SIGINT);
        int status = -1;
        ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(20), status));
        EXPECT_EQ(status, 0) << run.Errors();
        EXPECT_EQ(run.Errors(), "ipdecode: stopped by SIGINT before the first frame\n");
    }
}

// The parent stops its workers with SIGTERM, which they catch though the
// run was started with it ignored: a closed output pipe still ends a run
// whose input stays open.
TEST(EndToEndShards, WorkersStopForTheirParentWhateverItIgnores)
{
    LiveRun run({"-j", "3", "-V", "-"}, {SIGINT, SIGTERM});
    // Far more output than the pipes hold, and every worker's frames all
    // along, so that the merge goes on while the input stays open.
    run.Send(ReadFile(ManyFlowCopy("samples/frag-mixed.pcap")));
    EXPECT_FALSE(run.ReadLines(1).empty());
    run.CloseOutput();
    int status = -1;
    ASSERT_TRUE(run.EndsWithin(std::chrono::seconds(20), status)) << "still running with its input open";
    EXPECT_EQ(status, 0) << run.Errors();
    EXPECT_EQ(run.Errors(), "");
}

TEST(EndToEnd, HelpPrintsTheUsageAndSucceeds)
{
    const RunResult run = RunIpdecode({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, tsp::ipdecode::HelpText());
    EXPECT_EQ(run.err, "");
}

// What a bad input must produce: its exit status, the frames decoded
// before it, and one line on standard error that names the file and the
// cause (exactly, or its beginning where libpcap or the loader words the
// cause).
struct BadInputCase {
    const char *name;
    std::vector<std::string> arguments;
    int status;
    std::size_t outputLines;
    std::string error;
    bool errorIsPrefix;
};

void PrintTo(const BadInputCase &c, std::ostream *out) { *out << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, RefusedWithOneLineAndItsStatus)
{
    const BadInputCase &c = GetParam();
    const RunResult run = RunIpdecode(c.arguments);
    ASSERT_TRUE(run.exited) << "ipdecode was killed by a signal";
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Lines(run.out).size(), c.outputLines) << run.out;
    if (c.errorIsPrefix) {
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.back(), '\n');
    } else {
        EXPECT_EQ(run.err, c.error);
    }
}

const std::string kUsageHint = "Try 'ipdecode --help' for more information.\n";

const BadInputCase kBadInputs[] = {
    {"missing_file", {"samples/bad/missing.pcap"}, 1, 0,
     "ipdecode: cannot open samples/bad/missing.pcap: No such file or directory\n", false},
    {"folder_instead_of_a_file", {"samples/bad"}, 1, 0, "ipdecode: cannot open samples/bad: Is a directory\n", false},
    {"not_a_capture", {"samples/bad/not-a-capture.pcap"}, 1, 0,
     "ipdecode: samples/bad/not-a-capture.pcap: not a readable pcap or pcapng capture (unknown file format)\n", false},
    {"file_header_cut_off", {"samples/bad/cut-file-header.pcap"}, 1, 0,
     "ipdecode: samples/bad/cut-file-header.pcap: not a readable pcap or pcapng capture (truncated dump file", true},
    {"unsupported_link_type", {"samples/bad/unsupported-link-type.pcap"}, 1, 0,
     "ipdecode: samples/bad/unsupported-link-type.pcap: unsupported link type 105 (IEEE802_11: 802.11)\n", false},
    // Cut off in the third record: the two before it are decoded and shown.
    {"capture_cut_off_mid_record", {"samples/bad/cut-off.pcap"}, 1, 2,
     "ipdecode: samples/bad/cut-off.pcap: frame 3: capture cut off or damaged (truncated dump file; tried to read "
     "142 captured bytes, only got 50)\n",
     false},
    {"capture_cut_off_in_json", {"--json", "samples/bad/cut-off.pcap"}, 1, 2,
     "ipdecode: samples/bad/cut-off.pcap: frame 3: capture cut off or damaged (", true},
    {"capture_cut_off_quiet_with_stats", {"-q", "--stats", "samples/bad/cut-off.pcap"}, 1, 21,
     "ipdecode: samples/bad/cut-off.pcap: frame 3: capture cut off or damaged (", true},
    // Frames shorter than their link header are skipped, each named up to
    // twenty, the rest counted; the capture itself is fine.
    {"frames_shorter_than_their_link_header",
     {"samples/bad/short-frames.pcap"},
     0,
     23,
     [] {
         std::string lines;
         for (int frame = 1; frame <= 20; ++frame) {
             lines += "ipdecode: samples/bad/short-frames.pcap: frame " + std::to_string(frame) + ": " +
                      std::to_string((frame - 1) % 14) +
                      " bytes, shorter than its link header (14 bytes), skipped\n";
         }
         return lines + "ipdecode: samples/bad/short-frames.pcap: 2 more frames shorter than their link header, "
                        "skipped\n";
     }(),
     false},
    {"empty_capture", {"samples/bad/empty.pcap"}, 0, 0, "", false},
    {"module_missing", {"--module", "samples/bad/missing.so", "samples/frag-ping.pcap"}, 1, 0,
     "ipdecode: cannot load decoder module samples/bad/missing.so: samples/bad/missing.so: cannot open shared "
     "object file: No such file or directory\n",
     false},
    {"module_not_a_library", {"--module", "samples/bad/not-a-capture.pcap", "samples/frag-ping.pcap"}, 1, 0,
     "ipdecode: cannot load decoder module samples/bad/not-a-capture.pcap: ", true},
    {"module_without_the_decoder_export", {"--module", TSP_STUB_WITHOUT_DECODER, "samples/frag-ping.pcap"}, 1, 0,
     std::string("ipdecode: decoder module ") + TSP_STUB_WITHOUT_DECODER +
         " does not export TslProtocolModuleGetDecoder\n",
     false},
    {"module_whose_decoder_fails", {"--module", TSP_STUB_FAILING_DECODER, "samples/frag-ping.pcap"}, 1, 0,
     std::string("ipdecode: decoder module ") + TSP_STUB_FAILING_DECODER +
         ": TslProtocolModuleGetDecoder failed (0x8007000E)\n",
     false},
    {"reassembled_output_not_writable",
     {"--write-reassembled", "samples/bad/no-such-folder/out.pcap", "samples/frag-ping.pcap"}, 1, 0,
     "ipdecode: samples/bad/no-such-folder/out.pcap: cannot write: ", true},
    {"reassembled_output_full", {"-q", "--write-reassembled", "/dev/full", "samples/frag-ping.pcap"}, 1, 0,
     "ipdecode: /dev/full: cannot write: No space left on device\n", false},
    {"module_name_without_a_folder_is_a_file_here", {"--module", "Tsp_RFC_791_IP.so", "samples/frag-ping.pcap"}, 1,
     0, "ipdecode: cannot load decoder module ./Tsp_RFC_791_IP.so: ", true},
    // Read until the second interface, of another link type, comes.
    {"interfaces_of_different_link_types", {"samples/bad/mixed-link-types.pcapng"}, 1, 1,
     "ipdecode: samples/bad/mixed-link-types.pcapng: frame 2: interfaces of different link types are not "
     "supported (",
     true},
    {"time_stamp_beyond_the_microsecond_range", {"--json", "samples/bad/time-stamp-at-the-top.pcapng"}, 0, 2, "",
     false},
    {"usage_capture_and_frame_lines_on_standard_output",
     {"--write-reassembled", "-", "samples/frag-ping.pcap"}, 2, 0,
     "ipdecode: --write-reassembled - puts the capture on standard output, so it needs -q\n" + kUsageHint, false},
    {"report_not_writable", {"--report", "samples/bad/no-such-folder/report.html", "samples/frag-ping.pcap"}, 1, 0,
     "ipdecode: samples/bad/no-such-folder/report.html: cannot write: No such file or directory\n", false},
    {"usage_unknown_option", {"--bogus", "samples/frag-ping.pcap"}, 2, 0,
     "ipdecode: unknown option --bogus\n" + kUsageHint, false},
    {"usage_no_capture", {}, 2, 0, "ipdecode: no capture file given\n" + kUsageHint, false},
    {"usage_filter_that_does_not_compile", {"samples/frag-ping.pcap", "host", "and"}, 2, 0,
     "ipdecode: cannot compile the filter 'host and': can't parse filter expression: syntax error\n" + kUsageHint,
     false},
    {"usage_filter_not_for_the_link_type", {"samples/linktypes/raw.pcap", "ether", "host", "0:1:2:3:4:5"}, 2, 0,
     "ipdecode: cannot compile the filter 'ether host 0:1:2:3:4:5': ethernet addresses supported only on "
     "ethernet/FDDI/token ring/802.11/ATM LANE/Fibre Channel\n" + kUsageHint,
     false},
    {"usage_bad_count", {"-c", "x", "samples/frag-ping.pcap"}, 2, 0,
     "ipdecode: -c needs a frame count of 1 or more, not 'x'\n" + kUsageHint, false},
};

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const ::testing::TestParamInfo<BadInputCase> &param) { return std::string(param.param.name); });

} // namespace
