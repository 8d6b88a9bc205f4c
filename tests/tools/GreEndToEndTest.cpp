// ipdecode on IPv4 inside GRE, end to end: the GRE header read after the
// payload the module hands on, the inner datagram decoded as one more
// message of the frame (its fragments rebuilt across frames), shown in
// every output mode, counted, and the same with -j as in one process.
// The captures are made here, one frame a case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "IpdecodeRun.h"
#include "Ipv4Builder.h"
#include "JsonCheck.h"
#include "PcapFileBytes.h"

namespace {

using tsp::datagrams::Bytes;
using tsp::test::GreFields;
using tsp::test::Ipv4Fields;
using tsp::test::Lines;
using tsp::test::MaskTimings;
using tsp::test::ReadFile;
using tsp::test::RunIpdecode;
using tsp::test::RunResult;
using tsp::test::StatisticsRow;
using tsp::test::TempPath;

constexpr std::uint32_t kTunnelA = 0x0A000001;  // 10.0.0.1
constexpr std::uint32_t kTunnelB = 0x0A000002;
constexpr std::uint32_t kInnerA = 0xAC100001;   // 172.16.0.1
constexpr std::uint32_t kInnerB = 0xAC100002;

Ipv4Fields Header(std::uint16_t id, std::uint8_t protocol, std::uint32_t source, std::uint32_t destination)
{
    Ipv4Fields fields;
    fields.identification = id;
    fields.protocol = protocol;
    fields.source = source;
    fields.destination = destination;
    return fields;
}

Bytes Ethernet(const Bytes &ipv4)
{
    constexpr std::uint8_t kHeader[] = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1, 0x08, 0x00};
    Bytes frame(sizeof kHeader + ipv4.size());
    std::copy(std::begin(kHeader), std::end(kHeader), frame.begin());
    std::copy(ipv4.begin(), ipv4.end(), frame.begin() + sizeof kHeader);
    return frame;
}

// A frame of the tunnel from source to destination carrying packet.
Bytes Tunnelled(const GreFields &gre, const Bytes &packet, std::uint16_t id, std::uint32_t source = kTunnelA,
                std::uint32_t destination = kTunnelB)
{
    const Ipv4Fields outer = Header(id, tsp::datagrams::kProtocolGre, source, destination);
    return Ethernet(tsp::test::BuildIpv4(outer, tsp::test::MakeGre(gre, packet)));
}

Bytes InnerUdp(std::uint16_t id, std::size_t bytes)
{
    const Ipv4Fields inner = Header(id, tsp::datagrams::kProtocolUdp, kInnerA, kInnerB);
    return tsp::test::BuildIpv4(inner, tsp::datagrams::MakeUdp(inner, 4000, 53, tsp::test::PatternBytes(bytes, 5)));
}

std::string WriteCapture(const std::string &name, const std::vector<Bytes> &frames)
{
    std::vector<std::uint8_t> file;
    tsp::test::AppendPcapFileHeader(file, false, 65535, 1);
    std::uint32_t micros = 0;
    for (const Bytes &frame : frames) {
        const auto length = static_cast<std::uint32_t>(frame.size());
        tsp::test::AppendPcapRecordHeader(file, false, {1700000000, micros += 1000, length, length});
        file.insert(file.end(), frame.begin(), frame.end());
    }
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

// One frame a case: the GRE flags with and without their fields, a bad
// checksum, an inner datagram in three fragments, a protocol type other
// than IPv4, a header cut short, and version 1.
std::string CraftedCapture()
{
    const GreFields all{.checksum = true, .hasKey = true, .key = 0xA1B2C3D4, .hasSequence = true, .sequence = 1};
    GreFields wrong = all;
    wrong.wrongChecksum = true;
    std::vector<Bytes> frames = {
        Tunnelled({}, InnerUdp(0x0100, 17), 1),
        Tunnelled(all, InnerUdp(0x0101, 17), 2),
        Tunnelled({.hasKey = true, .key = 7}, InnerUdp(0x0102, 17), 3),
        Tunnelled(wrong, InnerUdp(0x0103, 17), 4),
    };
    const Ipv4Fields inner = Header(0x0200, tsp::datagrams::kProtocolUdp, kInnerA, kInnerB);
    const Bytes udp = tsp::datagrams::MakeUdp(inner, 4000, 53, tsp::test::PatternBytes(2992, 9));
    std::uint32_t sequence = 2;
    for (const Bytes &fragment : tsp::datagrams::Fragment(inner, udp, 1456)) {
        frames.push_back(Tunnelled({.hasKey = true, .key = 7, .hasSequence = true, .sequence = sequence++}, fragment,
                                   static_cast<std::uint16_t>(3 + sequence)));
    }
    frames.push_back(Tunnelled({.protocolType = 0x86DD}, tsp::test::PatternBytes(40), 9));
    Bytes cut = Tunnelled({.checksum = true, .hasKey = true}, {}, 10);
    cut.resize(cut.size() - 6);  // 6 of the 12 header bytes, the IPv4 header made to agree
    cut[14 + 3] = 26;
    cut[14 + 10] = 0;
    cut[14 + 11] = 0;
    const std::uint16_t sum = tsp::datagrams::InternetChecksum({cut.data() + 14, 20});
    cut[14 + 10] = static_cast<std::uint8_t>(sum >> 8);
    cut[14 + 11] = static_cast<std::uint8_t>(sum);
    frames.push_back(cut);
    frames.push_back(Tunnelled({.protocolType = 0x880B, .extraFlags = 0x0001}, tsp::test::PatternBytes(12), 11));
    return WriteCapture("gre-crafted.pcap", frames);
}

// As a Linux GRE tunnel of MTU 1476 carries `ping -s 3000` both ways: each
// echo fragmented to fit the tunnel, each fragment in a full-sized frame,
// and a second tunnel's pings interleaved with the first's.
std::string TunnelMtu1476Capture()
{
    std::vector<Bytes> frames;
    std::uint16_t outerId = 1;
    for (std::uint16_t echo = 0; echo < 6; ++echo) {
        for (const bool reply : {false, true}) {
            for (const std::uint32_t tunnel : {0u, 1u}) {
                const Ipv4Fields inner = Header(static_cast<std::uint16_t>(0x4000 + echo * 2 + (reply ? 1 : 0)),
                                                tsp::datagrams::kProtocolIcmp,
                                                (reply ? kInnerB : kInnerA) + tunnel * 0x100,
                                                (reply ? kInnerA : kInnerB) + tunnel * 0x100);
                Bytes icmp = {static_cast<std::uint8_t>(reply ? 0 : 8), 0, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(echo)};
                const Bytes data = tsp::test::PatternBytes(3000, static_cast<std::uint8_t>(echo));
                icmp.insert(icmp.end(), data.begin(), data.end());
                const std::uint16_t sum = tsp::datagrams::InternetChecksum(icmp);
                icmp[2] = static_cast<std::uint8_t>(sum >> 8);
                icmp[3] = static_cast<std::uint8_t>(sum);
                // Two far ends of one near end, which the shard hash of -j 4
                // puts apart.
                const std::uint32_t a = kTunnelA;
                const std::uint32_t b = kTunnelB + tunnel;
                for (const Bytes &fragment : tsp::datagrams::Fragment(inner, icmp, 1456)) {
                    frames.push_back(Tunnelled({}, fragment, outerId++, reply ? b : a, reply ? a : b));
                }
            }
        }
    }
    return WriteCapture("gre-mtu1476.pcap", frames);
}

std::string LineOf(const std::vector<std::string> &lines, int frame)
{
    const std::string start = std::to_string(frame) + " ";
    for (const std::string &line : lines) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) {
            return line;
        }
    }
    return "";
}

TEST(EndToEndGre, SummaryShowsTheGreHeaderAndTheDatagramInside)
{
    const RunResult run = RunIpdecode({"--stats", CraftedCapture()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    const std::pair<int, std::string> expected[] = {
        {1, "GRE payload of 49 bytes handed on | GRE IPv4 | 172.16.0.1 -> 172.16.0.2  UDP  id 0x0100 len 45, payload 25"},
        {2, "| GRE IPv4 key 0xa1b2c3d4 seq 1 checksum 0x"},
        {3, "| GRE IPv4 key 0x00000007 | 172.16.0.1 -> 172.16.0.2  UDP  id 0x0102"},
        {4, " bad (should be 0x"},
        {5, "| GRE IPv4 key 0x00000007 seq 2 | 172.16.0.1 -> 172.16.0.2  UDP  id 0x0200 len 1476 MF, fragment held"},
        {6, "seq 3 | 172.16.0.1 -> 172.16.0.2  UDP  id 0x0200 len 1476 MF off 1456, fragment held"},
        {7, "seq 4 | 172.16.0.1 -> 172.16.0.2  UDP  id 0x0200 len 108 off 2912, reassembled from 3 fragments "
            "(frames 5-7): 3000 bytes"},
        {8, "| GRE 0x86dd, 40 bytes not decoded"},
        {9, "| GRE header truncated (6 of 12 bytes)"},
        {10, "| GRE version 1 (0x880b), not decoded"},
    };
    for (const auto &[frame, text] : expected) {
        EXPECT_NE(LineOf(lines, frame).find(text), std::string::npos) << "frame " << frame << ": " << LineOf(lines, frame);
    }
    EXPECT_EQ(LineOf(lines, 2).find("bad"), std::string::npos);
    EXPECT_EQ(StatisticsRow(run.out, "IPv4 messages"), "17");
    EXPECT_EQ(StatisticsRow(run.out, "datagrams reassembled"), "1");
    EXPECT_EQ(StatisticsRow(run.out, "  GRE headers read by ipdecode"), "10");
    EXPECT_EQ(StatisticsRow(run.out, "    IPv4 inside, decoded as messages"), "7");
    EXPECT_EQ(StatisticsRow(run.out, "    other protocol types, not decoded"), "1");
    EXPECT_EQ(StatisticsRow(run.out, "    truncated, reserved bits or version"), "2");
    EXPECT_EQ(StatisticsRow(run.out, "    bad GRE checksums"), "1");
}

TEST(EndToEndGre, NoGreInnerKeepsThePayloadHandedOn)
{
    const RunResult run = RunIpdecode({"--no-gre-inner", "--stats", CraftedCapture()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    for (int frame = 1; frame <= 10; ++frame) {
        const std::string line = LineOf(lines, frame);
        EXPECT_EQ(line.find(" | "), std::string::npos) << line;
        if (frame != 5 && frame != 6) {
            EXPECT_EQ(line.substr(line.size() - 9), "handed on") << line;
        }
    }
    EXPECT_EQ(StatisticsRow(run.out, "IPv4 messages"), "10");
    EXPECT_EQ(StatisticsRow(run.out, "datagrams reassembled"), "0");
    EXPECT_EQ(StatisticsRow(run.out, "  GRE headers read by ipdecode"), "");
}

// --only selects a frame by the datagram inside its GRE packet as well,
// in one process and with workers, and -w writes the frames it selects.
TEST(EndToEndGre, OnlySelectsByTheDatagramInsideToo)
{
    const std::string capture = CraftedCapture();
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"reassembled", {7}}, {"fragments", {5, 6, 7}}, {"rejected", {}}, {"gre", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
    for (const auto &[only, frames] : cases) {
        SCOPED_TRACE(only);
        for (const std::vector<std::string> &mode : std::vector<std::vector<std::string>>{{}, {"--json"}, {"-V"}}) {
            std::vector<std::string> arguments = mode;
            arguments.insert(arguments.end(), {"--only", only, capture});
            const RunResult run = RunIpdecode(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            std::vector<std::string> parallel = arguments;
            parallel.insert(parallel.begin(), {"-j", "4"});
            EXPECT_EQ(MaskTimings(RunIpdecode(parallel).out), MaskTimings(run.out));
            if (!mode.empty() && mode.front() == "-V") {
                continue;
            }
            const std::vector<std::string> lines = Lines(run.out);
            ASSERT_EQ(lines.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const std::string start = mode.empty() ? "    " + std::string(frames[i] < 10 ? " " : "") +
                                                             std::to_string(frames[i]) + " "
                                                       : "{\"frame\":" + std::to_string(frames[i]) + ",";
                EXPECT_EQ(lines[i].rfind(start, 0), 0u) << lines[i];
                if (mode.empty()) {
                    EXPECT_NE(lines[i].find(" | GRE"), std::string::npos) << lines[i];
                }
            }
        }
    }
    const std::string written = TempPath("gre-only-reassembled.pcap");
    ASSERT_EQ(RunIpdecode({"-q", "--only", "reassembled", "-w", written, capture}).status, 0);
    // The file header, then frame 7 alone: 14 + 20 + 12 + 108 bytes.
    EXPECT_EQ(ReadFile(written).size(), 24u + 16u + 154u);
}

TEST(EndToEndGre, VerboseAndJsonNestTheInnerDatagram)
{
    const std::string capture = CraftedCapture();
    const RunResult verbose = RunIpdecode({"-V", "-c", "2", capture});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    // A GRE field's value starts where an attribute's does.
    const auto field = [](std::string name, const std::string &value) {
        name.resize(38, ' ');
        return "    " + name + value + "\n";
    };
    for (const std::string &text : {std::string("  GRE header, read by ipdecode: ok\n"),
                                    field("key", "0xa1b2c3d4 (2712847316)"), field("sequence number", "1"),
                                    field("checksum", "0x3ac5 good"),
                                    std::string("  IPv4 inside GRE, decoded as one more message of the frame:\n"),
                                    std::string("  ATTR_ID_GPRS_IP_SOURCE_ADDRESS          uint32  172.16.0.1\n")}) {
        EXPECT_NE(verbose.out.find(text), std::string::npos) << text;
    }
    const RunResult json = RunIpdecode({"--json", "--redecode", capture});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> frames = Lines(json.out);
    ASSERT_EQ(frames.size(), 10u);
    for (const std::string &frame : frames) {
        EXPECT_TRUE(tsp::test::IsJsonObject(frame)) << frame;
    }
    EXPECT_NE(frames[1].find("\"gre\":{\"status\":\"ok\",\"bytes\":61,\"flags_version\":45056,\"version\":0,"
                             "\"protocol_type\":2048,\"header_length\":16,\"checksum\":"),
              std::string::npos)
        << frames[1];
    EXPECT_NE(frames[1].find(",\"key\":2712847316,\"sequence\":1,\"payload_length\":45,\"inner\":{\"result\":\"S_OK\""),
              std::string::npos)
        << frames[1];
    EXPECT_NE(frames[3].find("\"checksum_status\":\"bad\",\"checksum_expected\":"), std::string::npos) << frames[3];
    EXPECT_NE(frames[6].find("\"ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM\":true"), std::string::npos) << frames[6];
    EXPECT_NE(frames[7].find("\"gre\":{\"status\":\"ok\""), std::string::npos) << frames[7];
    EXPECT_EQ(frames[7].find("\"inner\""), std::string::npos) << frames[7];
    EXPECT_NE(frames[8].find("\"gre\":{\"status\":\"header truncated\",\"bytes\":6,"), std::string::npos) << frames[8];
}

TEST(EndToEndGre, InnerFragmentsOfEachTunnelAreRebuiltAlikeByWorkers)
{
    const std::string capture = TunnelMtu1476Capture();
    const RunResult stats = RunIpdecode({"-q", "--stats", capture});
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_EQ(StatisticsRow(stats.out, "frames read"), "72");
    EXPECT_EQ(StatisticsRow(stats.out, "datagrams reassembled"), "24");
    EXPECT_EQ(StatisticsRow(stats.out, "fragments in no reassembled datagram"), "0");
    // Each tunnel direction is one shard's: the shards rebuild every inner
    // datagram between them, none split, and more than one shard has some.
    int rebuilt = 0;
    int shardsRebuilding = 0;
    for (int shard = 0; shard < 4; ++shard) {
        const RunResult part = RunIpdecode({"--shard", std::to_string(shard) + "/4", "-q", "--stats", capture});
        const int count = std::stoi("0" + StatisticsRow(part.out, "datagrams reassembled"));
        EXPECT_EQ(StatisticsRow(part.out, "fragments in no reassembled datagram"), "0") << "shard " << shard;
        rebuilt += count;
        shardsRebuilding += count > 0 ? 1 : 0;
    }
    EXPECT_EQ(rebuilt, 24);
    EXPECT_GT(shardsRebuilding, 1);
    const std::vector<std::vector<std::string>> modes = {{"--stats"}, {"-V", "--redecode"}, {"--json", "--stats"}};
    for (const std::vector<std::string> &mode : modes) {
        SCOPED_TRACE(mode.front());
        std::vector<std::string> one = mode;
        one.push_back(capture);
        std::vector<std::string> four = one;
        four.insert(four.begin(), {"-j", "4"});
        const RunResult single = RunIpdecode(one);
        const RunResult workers = RunIpdecode(four);
        EXPECT_EQ(workers.status, 0) << workers.err;
        EXPECT_EQ(MaskTimings(workers.out), MaskTimings(single.out));
    }
    const std::string written[] = {TempPath("gre-one.pcap"), TempPath("gre-four.pcap")};
    ASSERT_EQ(RunIpdecode({"-q", "--write-reassembled", written[0], capture}).status, 0);
    ASSERT_EQ(RunIpdecode({"-j", "4", "-q", "--write-reassembled", written[1], capture}).status, 0);
    // 24 frames of an Ethernet header and a rebuilt 3028-byte datagram.
    EXPECT_EQ(ReadFile(written[0]).size(), 24u + 24u * (16u + 14u + 3028u));
    EXPECT_EQ(ReadFile(written[1]), ReadFile(written[0]));
}

} // namespace
