// ipdecode's marks on reassembly, run end to end over captures made here:
// the Sturges/Novak fragment set and the clean datagram with its key that
// follows it (target policies, the leftover fragment the module splices
// in, and no false overlap on the clean one), and a datagram sent twice
// (marked, counted, and left out of --write-reassembled unless asked).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CaptureInMemory.h"
#include "Ipv4Builder.h"
#include "IpdecodeRun.h"
#include "PcapFileBytes.h"

namespace {

using namespace tsp::test;

constexpr std::uint32_t kLinkRawFile = 101;
constexpr std::uint32_t kSnapLength = 262144;

struct Piece {
    char fill;
    std::uint16_t offset;  // bytes
    std::uint16_t length;
    bool more;
};

// Frames 1-17, in arrival order; the last nine overlap the first eight.
constexpr Piece kSturgesNovak[] = {
    {'A', 0, 24, true},   {'B', 32, 16, true},  {'C', 48, 24, true},  {'D', 80, 8, true},   {'E', 104, 16, true},
    {'F', 120, 24, true}, {'G', 144, 16, true}, {'H', 160, 16, true}, {'I', 176, 8, true},  {'J', 8, 32, true},
    {'K', 48, 24, true},  {'L', 72, 24, true},  {'M', 96, 24, true},  {'N', 128, 8, true},  {'O', 152, 8, true},
    {'P', 160, 8, true},  {'Q', 176, 16, false}};

// One letter for each 8 bytes.
std::string Expand(const std::string &blocks)
{
    std::string bytes;
    for (const char block : blocks) {
        bytes.append(8, block);
    }
    return bytes;
}

class Capture {
public:
    Capture() { AppendPcapFileHeader(file_, false, kSnapLength, kLinkRawFile); }

    void Add(std::uint16_t identification, const Piece &piece)
    {
        const std::vector<std::uint8_t> payload(piece.length, static_cast<std::uint8_t>(piece.fill));
        const std::vector<std::uint8_t> datagram = MakeIpv4(
            tsp::datagrams::kProtocolIcmp, identification, static_cast<std::uint16_t>(piece.offset / 8), piece.more, payload);
        const auto length = static_cast<std::uint32_t>(datagram.size());
        ++frames_;
        AppendPcapRecordHeader(file_, false, {1700000000, frames_ * 1000, length, length});
        file_.insert(file_.end(), datagram.begin(), datagram.end());
    }

    std::string Write(const std::string &name) const
    {
        const std::string path = TempPath(name);
        std::FILE *out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr) << path;
        if (out != nullptr) {
            EXPECT_EQ(std::fwrite(file_.data(), 1, file_.size(), out), file_.size());
            std::fclose(out);
        }
        return path;
    }

private:
    std::vector<std::uint8_t> file_;
    std::uint32_t frames_ = 0;
};

// The summary line of a frame.
std::string LineOf(const std::string &out, int frame)
{
    for (const std::string &line : Lines(out)) {
        if (line.size() > 6 && line.find_first_not_of(' ') < 6 && std::stoi(line) == frame) {
            return line;
        }
    }
    return "";
}

// The payloads of the datagrams a --write-reassembled capture holds.
std::vector<std::string> WrittenPayloads(const std::string &path)
{
    const tsp::capture::CaptureInMemory capture = tsp::capture::ReadCaptureFile(path);
    EXPECT_EQ(capture.error, "");
    std::vector<std::string> payloads;
    for (const tsp::capture::StoredFrame &frame : capture.frames) {
        payloads.emplace_back(frame.bytes.begin() + 20, frame.bytes.end());
    }
    return payloads;
}

// The Sturges/Novak set, then a clean datagram of the same key in eight
// 24-byte fragments (frames 18-25, 'c' at offset 48 in frame 20).
std::string SturgesNovakThenClean()
{
    Capture capture;
    for (const Piece &piece : kSturgesNovak) {
        capture.Add(1, piece);
    }
    for (std::uint16_t i = 0; i < 8; ++i) {
        capture.Add(1, {static_cast<char>('a' + i), static_cast<std::uint16_t>(i * 24), 24, i != 7});
    }
    return capture.Write("sturges-novak.pcap");
}

TEST(FragmentMarks, SturgesNovakSetNamesThePoliciesThatRebuildOtherBytes)
{
    const std::string capture = SturgesNovakThenClean();
    const std::string written = TempPath("sturges-novak-reassembled.pcap");
    const RunResult run = RunIpdecode({"--stats", "--write-reassembled", written, capture});
    ASSERT_EQ(run.status, 0) << run.err;
    // Every fragment but K, which repeats C's offset and length and so
    // waits as a second candidate.
    EXPECT_NE(LineOf(run.out, 17).find("reassembled from 16 fragments (frames 1,10,2,3,12,4,13,5,6,14,7,15,8,16,9,17): 192 bytes"),
              std::string::npos)
        << run.out;
    EXPECT_NE(LineOf(run.out, 17).find(", overlap: bsd-right, linux, first, last, windows, solaris rebuild other bytes"),
              std::string::npos)
        << LineOf(run.out, 17);
    EXPECT_EQ(StatisticsRow(run.out, "    other target policies differ"), "1") << run.out;
    // The module rebuilds the bsd policy's payload.
    const std::vector<std::string> payloads = WrittenPayloads(written);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], Expand("AAAJJBCCCLLLMMMFFFGGHHIQ"));

    const RunResult json = RunIpdecode({"--json", capture});
    EXPECT_NE(json.out.find("\"other_policies\":[\"bsd-right\",\"linux\",\"first\",\"last\",\"windows\",\"solaris\"]"),
              std::string::npos);
    const RunResult verbose = RunIpdecode({"-V", capture});
    EXPECT_NE(verbose.out.find("analysis: overlap, conflicting, 7 fragments overlapping (7 conflicting), overlap: "
                               "bsd-right, linux, first, last, windows, solaris rebuild other bytes"),
              std::string::npos);
    std::remove(written.c_str());
    std::remove(capture.c_str());
}

TEST(FragmentMarks, LeftoverFragmentSplicedIntoTheCleanDatagramIsNamed)
{
    const std::string capture = SturgesNovakThenClean();
    const std::string written = TempPath("leftover-reassembled.pcap");
    const RunResult run = RunIpdecode({"--stats", "--write-reassembled", written, capture});
    ASSERT_EQ(run.status, 0) << run.err;
    // The module's rule: K, held as a second candidate, joins the clean
    // datagram in place of its 'c', which waits as a candidate of its own.
    const std::vector<std::string> payloads = WrittenPayloads(written);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[1], Expand("aaabbbKKKdddeeefffggghhh"));
    EXPECT_NE(LineOf(run.out, 25).find(", rebuilt with fragment of frame 11, held from an earlier datagram with this "
                                       "key (bytes 48-71 differ from frame 20's)"),
              std::string::npos)
        << LineOf(run.out, 25);
    EXPECT_EQ(StatisticsRow(run.out, "  with a fragment left from an earlier one"), "1") << run.out;
    // Worker processes say the same.
    const RunResult parallel = RunIpdecode({"-j", "3", "--stats", capture});
    EXPECT_EQ(MaskTimings(parallel.out), MaskTimings(run.out));
    // The delivered datagram's bytes left the record: only frame 20
    // overlaps what is still held (K).
    for (int frame = 18; frame <= 25; ++frame) {
        const bool overlaps = LineOf(run.out, frame).find("overlap, conflicting") != std::string::npos;
        EXPECT_EQ(overlaps, frame == 20) << LineOf(run.out, frame);
    }
    std::remove(written.c_str());
    std::remove(capture.c_str());
}

TEST(FragmentMarks, DatagramSentTwiceIsARetransmissionLeftOutOfTheWrittenCapture)
{
    // Each fragment twice in a row, as a duplicating link delivers them,
    // then the whole datagram once more.
    Capture capture;
    const Piece first{'x', 0, 64, true};
    const Piece last{'y', 64, 40, false};
    for (const Piece &piece : {first, first, last, last, first, last}) {
        capture.Add(7, piece);
    }
    const std::string path = capture.Write("sent-twice.pcap");
    const RunResult run = RunIpdecode({"--stats", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LineOf(run.out, 3).find("retransmission"), std::string::npos) << LineOf(run.out, 3);
    for (const int frame : {4, 6}) {
        EXPECT_NE(LineOf(run.out, frame).find(", retransmission of the datagram rebuilt at frame 3"), std::string::npos)
            << LineOf(run.out, frame);
    }
    EXPECT_EQ(StatisticsRow(run.out, "datagrams reassembled"), "3") << run.out;
    EXPECT_EQ(StatisticsRow(run.out, "  retransmitted (same key, same bytes)"), "2") << run.out;

    const std::string written = TempPath("sent-twice-reassembled.pcap");
    for (const bool keep : {false, true}) {
        std::vector<std::string> arguments = {"-q", "--write-reassembled", written, path};
        if (keep) {
            arguments.insert(arguments.begin(), "--write-retransmissions");
        }
        ASSERT_EQ(RunIpdecode(arguments).status, 0);
        const std::vector<std::string> payloads = WrittenPayloads(written);
        ASSERT_EQ(payloads.size(), keep ? 3u : 1u) << keep;
        EXPECT_EQ(payloads[0], std::string(64, 'x') + std::string(40, 'y'));
    }
    std::remove(written.c_str());
    std::remove(path.c_str());
}

} // namespace
