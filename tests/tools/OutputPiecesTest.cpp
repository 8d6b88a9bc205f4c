// The pieces the writers are made of: number and text formatting, the
// grouping of records by attribute, the reading of one pass, the counting
// of fragments that no datagram used, the fields of -T fields and -x's
// hex dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AnalysisText.h"
#include "AttributeCatalog.h"
#include "FieldTable.h"
#include "FrameWriter.h"
#include "HexDump.h"
#include "OutputBuffer.h"
#include "PassDigest.h"
#include "Progress.h"
#include "Statistics.h"
#include "UnusedFragmentCount.h"

namespace {

using tsl::local::AttributeRecord;
using tsl::local::AttributeType;

// What an OutputBuffer writes, read back through a pipe.
class Captured {
public:
    Captured()
    {
        if (pipe(fds_) != 0) {
            ADD_FAILURE() << "pipe failed";
        }
    }
    ~Captured()
    {
        close(fds_[0]);
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
    }
    int Fd() const { return fds_[1]; }
    std::string Text()
    {
        close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

template <class Fill>
std::string Format(Fill fill)
{
    Captured captured;
    {
        tsp::ipdecode::OutputBuffer out(captured.Fd());
        fill(out);
    }
    return captured.Text();
}

TEST(OutputBuffer, Numbers)
{
    EXPECT_EQ(Format([](auto &o) { o.Int(-42).Put(' ').Unsigned(18446744073709551615u); }),
              "-42 18446744073709551615");
    EXPECT_EQ(Format([](auto &o) { o.Int(std::numeric_limits<std::int64_t>::min()); }), "-9223372036854775808");
    EXPECT_EQ(Format([](auto &o) { o.Padded(42, 5).Put('|').Padded(123456, 3); }), "   42|123456");
    EXPECT_EQ(Format([](auto &o) { o.Hex(0x800, 4).Put(' ').Hex(0, 1).Put(' ').Hex(0xABCDE, 4); }),
              "0800 0 abcde");
    EXPECT_EQ(Format([](auto &o) { o.Dotted(0xC0A80001).Put(' ').Dotted(0xFFFFFFFF); }),
              "192.168.0.1 255.255.255.255");
    EXPECT_EQ(Format([](auto &o) { o.Column("ab", 4).Put('|').Column("abcdef", 4).Put('|'); }), "ab  |abcdef|");
}

TEST(OutputBuffer, SecondsKeepSixDecimalsAndTheSign)
{
    EXPECT_EQ(Format([](auto &o) { o.Seconds(1704067200000001); }), "1704067200.000001");
    EXPECT_EQ(Format([](auto &o) { o.Seconds(0); }), "0.000000");
    EXPECT_EQ(Format([](auto &o) { o.Seconds(-1500000); }), "-1.500000");
    EXPECT_EQ(Format([](auto &o) { o.Seconds(std::numeric_limits<std::int64_t>::min()); }),
              "-9223372036854.775808");
}

TEST(OutputBuffer, JsonStringsEscapeWhatJsonForbids)
{
    EXPECT_EQ(Format([](auto &o) { o.JsonString("a\"b\\c\nd\te\rf"); }), R"("a\"b\\c\nd\te\rf")");
    EXPECT_EQ(Format([](auto &o) { o.JsonString(std::string("\x01\x1f\x7f\xff", 4)); }),
              R"("\u0001\u001f\u007f\u00ff")");
    EXPECT_EQ(Format([](auto &o) { o.JsonString(""); }), R"("")");
}

TEST(OutputBuffer, WritesOnlyAtRecordEnds)
{
    Captured captured;
    tsp::ipdecode::OutputBuffer out(captured.Fd());
    out.Put("partial");
    out.EndRecord();  // far below the threshold: nothing leaves yet
    EXPECT_EQ(out.Pending(), 7u);
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(out.Pending(), 0u);
    EXPECT_EQ(captured.Text(), "partial");
}

// What an error leaves of a record it cut short goes nowhere: the buffer
// goes back to where the last record ended, or drops the open parcel whole.
TEST(OutputBuffer, AnUnfinishedRecordIsDropped)
{
    EXPECT_EQ(Format([](auto &o) {
                  o.Put("one\n").EndRecord();
                  o.Flush();
                  o.Put("two\n").EndRecord();
                  o.Put("cut");
                  o.DropUnfinished();
                  o.Put("three\n").EndRecord();
              }),
              "one\ntwo\nthree\n");
    const std::string parcelled = Format([](auto &o) {
        o.Put("one\n").EndRecord();
        o.BeginParcel(1, 7);
        o.Put("two\n").EndRecord();
        o.Put("cut");
        o.DropUnfinished();
        o.Put("three\n").EndRecord();
    });
    EXPECT_EQ(parcelled, "one\nthree\n");
    // Left by an exception, the buffer writes its whole records only.
    Captured captured;
    try {
        tsp::ipdecode::OutputBuffer out(captured.Fd());
        out.Put("one\n").EndRecord();
        out.Put("cut");
        throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
    }
    EXPECT_EQ(captured.Text(), "one\n");
}

TEST(OutputBuffer, ReportsARefusedWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // With the reading end gone the write fails (SIGPIPE is ignored here).
    signal(SIGPIPE, SIG_IGN);
    tsp::ipdecode::OutputBuffer out(fds[1]);
    out.Put("lost");
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.Failed());
    close(fds[1]);
    signal(SIGPIPE, SIG_DFL);
}

AttributeRecord Record(std::int32_t id, std::int32_t instance, AttributeType type, std::int64_t value)
{
    AttributeRecord r;
    r.id = id;
    r.instance = instance;
    r.type = type;
    r.value = value;
    return r;
}

TEST(RecordGroups, FirstReportOrderInstancesAscendingLastWins)
{
    const std::vector<AttributeRecord> records = {
        Record(7, 1, AttributeType::Integer, 71),  Record(3, 0, AttributeType::UInt8, 30),
        Record(7, 0, AttributeType::Integer, 70),  Record(3, 0, AttributeType::UInt8, 31),
        Record(9, 0, AttributeType::Absent, 0),    Record(7, 2, AttributeType::Integer, 72),
    };
    tsp::ipdecode::RecordGroups groups;
    groups.Gather(records);
    const auto &slots = groups.Slots();
    ASSERT_EQ(slots.size(), 5u);
    const std::int32_t expected[][3] = {{7, 0, 2}, {7, 1, 0}, {7, 2, 5}, {3, 0, 3}, {9, 0, 4}};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].id, expected[i][0]) << i;
        EXPECT_EQ(slots[i].instance, expected[i][1]) << i;
        EXPECT_EQ(slots[i].record, static_cast<std::uint32_t>(expected[i][2])) << i;
    }
    EXPECT_TRUE(groups.HasInstancesBeyondZero(7));
    EXPECT_FALSE(groups.HasInstancesBeyondZero(3));
    EXPECT_FALSE(groups.HasInstancesBeyondZero(42));
}

// A catalog over the names as a module would ask for them.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *name : {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS", "ATTR_ID_GPRS_IP_MOREFRAGMENT",
                                 "ATTR_ID_GPRS_IP_FRAGMENTOFFSET", "ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM",
                                 "ATTR_ID_FRAGMENT_MESSAGE_NUMBER", "ATTR_ID_NUM_FRAGMENTS_IN_PACKET",
                                 "ATTR_ID_PACKET_CORRUPTED", "ATTR_ID_IP_PACKET_DUPLICATED",
                                 "ATTR_ID_NW_SOURCE_ADDRESS", "ATTR_ID_GPRS_IP_PACKET_TRUNCATED",
                                 "ATTR_ID_SOMETHING_NEW"}) {
            std::string copy(name);
            std::int32_t id = -1;
            resolver.ResolveAttributeId(copy.data(), &id);
        }
        resolver.Refuse("ATTR_ID_REFUSED");
        std::string refused("ATTR_ID_REFUSED");
        std::int32_t id = -1;
        resolver.ResolveAttributeId(refused.data(), &id);
        catalog.Build(resolver);
    }
    std::int32_t Id(const char *name) const { return resolver.IdOf(name); }

    tsl::local::LocalResolver resolver{500};
    tsp::ipdecode::AttributeCatalog catalog;
};

TEST_F(CatalogTest, NamesRolesAndDisplay)
{
    EXPECT_EQ(catalog.NameOf(Id("ATTR_ID_SOMETHING_NEW")), "ATTR_ID_SOMETHING_NEW");
    EXPECT_EQ(catalog.RoleOf(Id("ATTR_ID_SOMETHING_NEW")), tsp::ipdecode::Role::Other);
    EXPECT_EQ(catalog.RoleOf(Id("ATTR_ID_PACKET_CORRUPTED")), tsp::ipdecode::Role::Corrupted);
    EXPECT_TRUE(catalog.IsAddress(Id("ATTR_ID_GPRS_IP_SOURCE_ADDRESS")));
    EXPECT_TRUE(catalog.IsAddress(Id("ATTR_ID_NW_SOURCE_ADDRESS")));
    EXPECT_FALSE(catalog.IsAddress(Id("ATTR_ID_PACKET_CORRUPTED")));
    EXPECT_TRUE(catalog.IsIndexed(Id("ATTR_ID_FRAGMENT_MESSAGE_NUMBER")));
    EXPECT_FALSE(catalog.IsIndexed(Id("ATTR_ID_NUM_FRAGMENTS_IN_PACKET")));
    // Identifiers never handed out, on either side of the range.
    for (std::int32_t id : {-1, 0, 499, 600, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_TRUE(catalog.NameOf(id).empty()) << id;
        EXPECT_EQ(catalog.RoleOf(id), tsp::ipdecode::Role::Other) << id;
    }
}

TEST_F(CatalogTest, DigestOfAReassembledDatagram)
{
    const std::vector<AttributeRecord> records = {
        Record(Id("ATTR_ID_GPRS_IP_SOURCE_ADDRESS"), 0, AttributeType::UInt32, 0x0A000001),
        Record(Id("ATTR_ID_GPRS_IP_MOREFRAGMENT"), 0, AttributeType::UInt8, 0),
        Record(Id("ATTR_ID_GPRS_IP_FRAGMENTOFFSET"), 0, AttributeType::UInt16, 185),
        Record(Id("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), 1, AttributeType::Integer, 9),
        Record(Id("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), 0, AttributeType::Integer, 4),
        Record(Id("ATTR_ID_NUM_FRAGMENTS_IN_PACKET"), 0, AttributeType::Integer, 2),
        Record(Id("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM"), 0, AttributeType::Flag, 1),
    };
    tsp::ipdecode::PassDigest digest;
    digest.Read(catalog, records);
    EXPECT_EQ(digest.fragment, tsp::ipdecode::PassDigest::Fragment::Reassembled);
    EXPECT_TRUE(digest.IsFragment());
    EXPECT_EQ(digest.fragmentCount, 2);
    EXPECT_EQ(digest.fragmentFrames, (std::vector<std::int32_t>{4, 9}));
    EXPECT_EQ(digest.fragmentOffsetUnits, 185);
    EXPECT_TRUE(digest.hasAddresses);
    EXPECT_EQ(digest.source, 0x0A000001u);

    // Reading the next pass forgets everything of this one.
    digest.Read(catalog, {Record(Id("ATTR_ID_PACKET_CORRUPTED"), 0, AttributeType::Integer, 15)});
    EXPECT_EQ(digest.corruptedCode, 15);
    EXPECT_EQ(digest.fragment, tsp::ipdecode::PassDigest::Fragment::No);
    EXPECT_TRUE(digest.fragmentFrames.empty());
    EXPECT_FALSE(digest.hasAddresses);
    EXPECT_FALSE(digest.IsFragment());
}

TEST_F(CatalogTest, StatisticsCountFragmentsNoDatagramUsed)
{
    tsp::ipdecode::Statistics stats;
    tsp::ipdecode::PassDigest digest;
    const tsp::ipdecode::PassOutcome ok;
    auto message = [&](std::uint64_t frame, std::vector<AttributeRecord> records) {
        stats.FrameRead();
        digest.Read(catalog, records);
        stats.Message(frame, ok, digest);
    };
    const AttributeRecord held = Record(Id("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM"), 0, AttributeType::Absent, 0);
    // Frames 1 and 2 make a datagram, 3 waits for ever, 4 is whole, and
    // frame 200 is a fragment far beyond the others.
    message(1, {held});
    message(2, {Record(Id("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), 0, AttributeType::Integer, 1),
                Record(Id("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), 1, AttributeType::Integer, 2),
                Record(Id("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM"), 0, AttributeType::Flag, 1)});
    message(3, {held});
    message(4, {Record(Id("ATTR_ID_IP_PACKET_DUPLICATED"), 0, AttributeType::Integer, 1)});
    message(200, {Record(Id("ATTR_ID_GPRS_IP_MOREFRAGMENT"), 0, AttributeType::UInt8, 1)});
    EXPECT_EQ(stats.Ipv4Messages(), 5u);
    EXPECT_EQ(stats.Fragments(), 4u);
    EXPECT_EQ(stats.Reassembled(), 1u);
    EXPECT_EQ(stats.UnusedFragments(), 2u);  // frames 3 and 200
}

// What the count holds follows the fragments still waiting for a datagram,
// not the frames read: a long run whose datagrams complete holds next to
// nothing, and one that leaves fragments unused holds those.
TEST(UnusedFragmentCount, HoldOnlyTheFragmentsNoDatagramUsedYet)
{
    tsp::ipdecode::UnusedFragmentCount unused;
    constexpr std::uint64_t kPairs = 500'000;
    for (std::uint64_t pair = 0; pair < kPairs; ++pair) {
        const std::uint64_t first = 2 * pair + 1;
        unused.Fragment(first);
        unused.Fragment(first + 1);
        // Every thousandth datagram never completes.
        if (pair % 1000 != 0) {
            unused.Used(first);
            unused.Used(first + 1);
        }
        // Used ones linger until they are half of what is held.
        ASSERT_LE(unused.Held(), 2 * unused.Count() + 64) << "after frame " << first + 1;
    }
    EXPECT_EQ(unused.Count(), 2 * kPairs / 1000);
}

TEST(UnusedFragmentCount, CountsEachFragmentOnceWhateverTheOrderAndNumber)
{
    tsp::ipdecode::UnusedFragmentCount unused;
    unused.Fragment(10);
    unused.Fragment(5);   // out of order
    unused.Fragment(10);  // twice
    unused.Used(7);       // not a fragment
    unused.Used(5);
    unused.Used(5);
    EXPECT_EQ(unused.Count(), 1u);  // frame 10
    // Beyond the 32-bit message numbers no datagram can name a frame.
    unused.Fragment(std::uint64_t{1} << 40);
    unused.Used(std::uint64_t{1} << 40);
    EXPECT_EQ(unused.Count(), 2u);
}

// A stopped run says so in its table and its JSON statistics; a whole run
// says nothing of it. The workers of -j carry it to the parent's sums.
TEST(Statistics, AStopIsShownAndCarriedThroughTheWorkersCounts)
{
    using tsp::ipdecode::Statistics;
    const auto table = [](const Statistics &stats) { return Format([&](auto &out) { stats.Print(out); }); };
    const auto json = [](const Statistics &stats) { return Format([&](auto &out) { stats.PrintJson(out); }); };

    Statistics whole;
    whole.Ended(18, 0);
    EXPECT_EQ(whole.StopText(), "");
    EXPECT_EQ(table(whole).find("stopped"), std::string::npos);
    EXPECT_EQ(json(whole).find("stopped"), std::string::npos);

    Statistics stopped;
    stopped.Ended(7, SIGINT);
    EXPECT_EQ(stopped.StopText(), "stopped by SIGINT after frame 7");
    EXPECT_NE(table(stopped).find("\nstopped by SIGINT after frame 7\nIPv4 messages "), std::string::npos)
        << table(stopped);
    EXPECT_NE(json(stopped).find("{\"frames_read\":0,\"stopped\":\"SIGINT\",\"stopped_after_frame\":7,"),
              std::string::npos)
        << json(stopped);
    Statistics early;
    early.Ended(0, SIGTERM);
    EXPECT_EQ(early.StopText(), "stopped by SIGTERM before the first frame");

    // The furthest worker's last frame, and the stop of any worker.
    std::string finished;
    std::string interrupted;
    Statistics first;
    first.Ended(12, 0);
    first.Save(finished, {});
    Statistics second;
    second.Ended(9, SIGTERM);
    second.Save(interrupted, {});
    Statistics parent;
    tsp::ipdecode::AnalysisSums sums;
    ASSERT_TRUE(parent.AddSaved(finished, sums));
    ASSERT_TRUE(parent.AddSaved(interrupted, sums));
    EXPECT_EQ(parent.StopText(), "stopped by SIGTERM after frame 12");
}

// The datagrams still held at the end, and the memory behind them: two
// rows of the table when there are any, two keys of the JSON always, and
// summed over the workers of -j.
TEST(Statistics, DatagramsPendingAtTheEnd)
{
    using tsp::ipdecode::Statistics;
    tsp::ipdecode::AnalysisCounts counts;
    const std::string none = Format([&](auto &out) { Statistics().Print(out, counts); });
    EXPECT_EQ(none.find("pending"), std::string::npos) << none;
    EXPECT_NE(Format([&](auto &out) { Statistics().PrintJson(out, counts); })
                  .find(",\"datagrams_pending\":0,\"datagrams_pending_memory_bytes\":0,"),
              std::string::npos);

    counts.held = {3, 5000};
    std::string blob;
    Statistics().Save(blob, counts);
    Statistics parent;
    tsp::ipdecode::AnalysisSums sums;
    ASSERT_TRUE(parent.AddSaved(blob, sums));
    ASSERT_TRUE(parent.AddSaved(blob, sums));
    const std::string text = Format([&](auto &out) { parent.Print(out, sums.Counts()); });
    EXPECT_NE(text.find("datagrams pending at the end                           6\n"
                        "  memory they hold, estimated (bytes)              10000\n"),
              std::string::npos)
        << text;
    EXPECT_NE(Format([&](auto &out) { parent.PrintJson(out, sums.Counts()); })
                  .find(",\"datagrams_pending\":6,\"datagrams_pending_memory_bytes\":10000,"),
              std::string::npos);
}

TEST(Progress, LineShowsTheDatagramsHeldAndFitsTheTerminal)
{
    using tsp::ipdecode::Progress;
    EXPECT_EQ(Progress::Line(12.5, 1000, 2000, nullptr, 0), " 12.5% read, 1000 frames, 2000 frames/s");
    const tsp::ipdecode::HeldDatagrams held{1234, 734003};
    const std::string line = Progress::Line(12.5, 1000, 2000, &held, 0);
    EXPECT_EQ(line, " 12.5% read, 1000 frames, 2000 frames/s, 1234 pending datagrams (about 716.8 KiB held)");
    // One column short of the terminal's width, so that it never wraps.
    EXPECT_EQ(Progress::Line(12.5, 1000, 2000, &held, 80), line.substr(0, 79));
    EXPECT_EQ(Progress::Line(12.5, 1000, 2000, &held, 200), line);
}

TEST(MemoryText, BytesThenBinaryUnitsWithOneDecimal)
{
    using tsp::ipdecode::MemoryText;
    EXPECT_EQ(MemoryText(0), "0 B");
    EXPECT_EQ(MemoryText(1023), "1023 B");
    EXPECT_EQ(MemoryText(1024), "1.0 KiB");
    EXPECT_EQ(MemoryText(1536), "1.5 KiB");
    EXPECT_EQ(MemoryText(1024 * 1024 - 1), "1.0 MiB");
    EXPECT_EQ(MemoryText(2'700'000'000), "2.5 GiB");
}

// A header as ipdecode reads it: ICMP from 192.0.2.1 to 198.51.100.7,
// type of service 0xb9 (EF, ECT(1)), DF, TTL 64, its checksum right.
std::vector<std::uint8_t> FieldsHeader()
{
    std::vector<std::uint8_t> header = {0x45, 0xb9, 0x00, 0x54, 0x1c, 0x46, 0x40, 0x00, 0x40, 0x01,
                                        0x00, 0x00, 192,  0,    2,    1,    198,  51,   100,  7};
    const std::uint16_t checksum = tsp::ipdecode::ComputeHeaderChecksum(header);
    header[10] = static_cast<std::uint8_t>(checksum >> 8);
    header[11] = static_cast<std::uint8_t>(checksum);
    return header;
}

struct FieldCase {
    const char *name;
    const char *value;
};

TEST(FieldTable, EachFieldAsTsharkPrintsIt)
{
    using namespace tsp::ipdecode;
    const std::vector<std::uint8_t> bytes = FieldsHeader();
    FrameFindings findings;
    findings.header = ReadHeaderView(bytes.data(), bytes.size());
    findings.duplicateNamed = true;
    findings.duplicateOf = 17;
    PassOutcome outcome;
    PassDigest digest;
    digest.duplicated = true;
    digest.direction = 2;
    FieldFrame frame;
    frame.number = 42;
    frame.timeMicros = 1'700'000'000'123'456;
    frame.sinceFirstMicros = 1'500'000;
    frame.wireLength = 98;
    frame.capturedLength = 96;
    frame.outcome = &outcome;
    frame.digest = &digest;
    frame.findings = &findings;
    const std::uint16_t checksum = static_cast<std::uint16_t>(bytes[10] << 8 | bytes[11]);
    char checksumText[8];
    std::snprintf(checksumText, sizeof checksumText, "0x%04x", checksum);

    const FieldCase cases[] = {
        {"frame.number", "42"},
        {"frame.time_epoch", "1700000000.123456000"},
        {"frame.time_relative", "1.500000000"},
        {"frame.len", "98"},
        {"frame.cap_len", "96"},
        {"ip.version", "4"},
        {"ip.hdr_len", "20"},
        {"ip.dsfield", "0xb9"},
        {"ip.dsfield.dscp", "46"},
        {"ip.dsfield.ecn", "1"},
        {"ip.len", "84"},
        {"ip.id", "0x1c46"},
        {"ip.flags", "0x02"},
        {"ip.flags.rb", "0"},
        {"ip.flags.df", "1"},
        {"ip.flags.mf", "0"},
        {"ip.frag_offset", "0"},
        {"ip.ttl", "64"},
        {"ip.proto", "1"},
        {"ip.checksum", checksumText},
        {"ip.checksum.status", "1"},
        {"ip.src", "192.0.2.1"},
        {"ip.dst", "198.51.100.7"},
        {"ip.fragment", ""},
        {"ip.reassembled_in", ""},
        {"ipdecode.skipped", ""},
        {"ipdecode.status", "S_OK"},
        {"ipdecode.rejected", "0"},
        {"ipdecode.reject_code", ""},
        {"ipdecode.duplicate", "1"},
        {"ipdecode.duplicate_of", "17"},
        {"ipdecode.fragment", "0"},
        {"ipdecode.direction", "uplink"},
        {"ipdecode.marks", "duplicate"},
    };
    for (const FieldCase &c : cases) {
        FieldsLayout layout;
        ASSERT_EQ(layout.Add(c.name), std::nullopt) << c.name;
        std::string line;
        layout.AppendLine(line, frame);
        EXPECT_EQ(line, std::string(c.value) + "\n") << c.name;
    }
    // Every field the table lists has a case here or in the tests below.
    EXPECT_EQ(FieldNamed("ip.source"), std::nullopt);
    for (const FieldInfo &info : AllFields()) {
        EXPECT_EQ(FieldNamed(info.name), info.field);
        EXPECT_NE(FieldsHelpText().find("  " + std::string(info.name) + " "), std::string::npos) << info.name;
    }
}

TEST(FieldTable, FramesWithoutTheFieldLeaveItEmpty)
{
    using namespace tsp::ipdecode;
    FieldsLayout layout;
    for (const char *name : {"frame.number", "ip.src", "ip.id", "ip.checksum", "ip.checksum.status", "ipdecode.skipped",
                             "ipdecode.rejected"}) {
        ASSERT_EQ(layout.Add(name), std::nullopt) << name;
    }
    FieldFrame arp;
    arp.number = 1;
    arp.skipped = "ARP";
    std::string line;
    layout.AppendLine(line, arp);
    EXPECT_EQ(line, "1\t\t\t\t\tARP\t\n");

    // A header cut short after its identification: what its bytes hold.
    const std::vector<std::uint8_t> bytes = FieldsHeader();
    FrameFindings findings;
    findings.header = ReadHeaderView(bytes.data(), 8);
    PassOutcome outcome;
    outcome.status = E_FAIL;
    PassDigest digest;
    digest.corruptedCode = 2;
    FieldFrame cut;
    cut.number = 2;
    cut.outcome = &outcome;
    cut.digest = &digest;
    cut.findings = &findings;
    line.clear();
    layout.AppendLine(line, cut);
    EXPECT_EQ(line, "2\t\t0x1c46\t\t\t\t1\n");
}

TEST(FieldTable, LayoutAsTsharkTakesIt)
{
    using namespace tsp::ipdecode;
    PassOutcome outcome;
    outcome.payloadLength = 4008;
    PassDigest digest;
    digest.fragment = PassDigest::Fragment::Reassembled;
    digest.fragmentFrames = {5, 6, 7};
    digest.fragmentOffsetUnits = 370;
    FrameFindings findings;
    FieldFrame frame;
    frame.number = 7;
    frame.outcome = &outcome;
    frame.digest = &digest;
    frame.findings = &findings;

    struct LayoutCase {
        std::vector<const char *> options;
        const char *header;
        const char *line;
    };
    const LayoutCase cases[] = {
        {{}, "", "7\t5,6,7\t3\t7\t4008\tfragment,reassembled\t\n"},
        {{"header=y", "separator=,", "aggregator=;"}, "frame.number,ip.fragment,ip.fragment.count,ip.reassembled_in,"
                                                       "ip.reassembled.length,ipdecode.marks,ip.src\n",
         "7,5;6;7,3,7,4008,fragment;reassembled,\n"},
        {{"occurrence=f", "separator=/s"}, "", "7 5 3 7 4008 fragment \n"},
        {{"occurrence=l", "aggregator=/s"}, "", "7\t7\t3\t7\t4008\treassembled\t\n"},
        // The quotes go around a field's whole value, and not around an empty one.
        {{"quote=d", "header=y", "separator=/t"},
         "\"frame.number\"\t\"ip.fragment\"\t\"ip.fragment.count\"\t\"ip.reassembled_in\"\t"
         "\"ip.reassembled.length\"\t\"ipdecode.marks\"\t\"ip.src\"\n",
         "\"7\"\t\"5,6,7\"\t\"3\"\t\"7\"\t\"4008\"\t\"fragment,reassembled\"\t\n"},
        {{"quote=s"}, "", "'7'\t'5,6,7'\t'3'\t'7'\t'4008'\t'fragment,reassembled'\t\n"},
    };
    for (const LayoutCase &c : cases) {
        FieldsLayout layout;
        for (const char *name : {"frame.number", "ip.fragment", "ip.fragment.count", "ip.reassembled_in",
                                 "ip.reassembled.length", "ipdecode.marks", "ip.src"}) {
            ASSERT_EQ(layout.Add(name), std::nullopt);
        }
        std::string options;
        for (const char *option : c.options) {
            ASSERT_EQ(layout.Set(option), std::nullopt) << option;
            options += std::string(option) + " ";
        }
        std::string header;
        if (layout.Header()) {
            layout.AppendHeader(header);
        }
        EXPECT_EQ(header, c.header) << options;
        std::string line;
        layout.AppendLine(line, frame);
        EXPECT_EQ(line, c.line) << options;
    }
}

TEST(FieldTable, FragmentsAndGreInnerDatagramsAsTsharkListsThem)
{
    using namespace tsp::ipdecode;
    // The outer header: the last fragment of a GRE packet at byte 1480
    // (offset field 185), which completes it; the module moved over the
    // 1632-byte GRE payload it handed on.
    std::vector<std::uint8_t> outerBytes = FieldsHeader();
    outerBytes[6] = 0x00;
    outerBytes[7] = 185;
    outerBytes[9] = 47;
    FrameFindings outerFindings;
    outerFindings.header = ReadHeaderView(outerBytes.data(), outerBytes.size());
    PassOutcome outerOutcome;
    outerOutcome.offsetBefore = 34;
    outerOutcome.offsetAfter = 34 + 1632;
    PassDigest outerDigest;
    outerDigest.fragment = PassDigest::Fragment::Reassembled;
    outerDigest.fragmentFrames = {29, 30};
    outerDigest.networkAddresses = true;
    FieldFrame outer;
    outer.number = 30;
    outer.outcome = &outerOutcome;
    outer.digest = &outerDigest;
    outer.findings = &outerFindings;

    // The datagram inside: a first fragment (MF) of its own.
    std::vector<std::uint8_t> innerBytes = FieldsHeader();
    innerBytes[6] = 0x20;
    innerBytes[7] = 0x00;
    innerBytes[12] = 10;
    FrameFindings innerFindings;
    innerFindings.header = ReadHeaderView(innerBytes.data(), innerBytes.size());
    PassOutcome innerOutcome;
    PassDigest innerDigest;
    innerDigest.fragment = PassDigest::Fragment::Held;
    FieldFrame inner;
    inner.number = 30;
    inner.carried = true;
    inner.outcome = &innerOutcome;
    inner.digest = &innerDigest;
    inner.findings = &innerFindings;

    const FieldCase cases[] = {
        {"frame.number", "30"},
        {"frame.len", "0"},
        {"ip.src", "192.0.2.1,10.0.2.1"},
        {"ip.proto", "47,1"},
        {"ip.flags", "0x00,0x01"},
        {"ip.flags.mf", "0,1"},
        {"ip.frag_offset", "185,0"},
        {"ip.fragment", "29,30"},
        {"ip.reassembled.length", "1632"},
        {"ipdecode.fragment", "1,1"},
    };
    for (const FieldCase &c : cases) {
        FieldsLayout layout;
        ASSERT_EQ(layout.Add(c.name), std::nullopt) << c.name;
        layout.Begin(outer);
        layout.Also(inner);
        std::string line;
        layout.AppendGathered(line);
        EXPECT_EQ(line, std::string(c.value) + "\n") << c.name;
    }
}

TEST(FieldTable, DatagramsTsharkRebuildsAndTheModuleDoesNotAreNamed)
{
    using namespace tsp::ipdecode;
    struct MarkCase {
        void (*mark)(FrameFindings &);
        const char *line;  // rebuilt_by_ipdecode, illegal_length, retransmission_of, marks
    };
    const MarkCase cases[] = {
        {[](FrameFindings &f) {
             f.tooLargeBytes = 65535;
             f.rebuiltByHost = true;
         },
         "1\t\t\tfragment,too-large,rebuilt-by-ipdecode\n"},
        {[](FrameFindings &f) {
             f.illegalLength = 65640;
             f.oversize = true;
         },
         "0\t65640\t\tfragment,oversize,illegal\n"},
        {[](FrameFindings &f) { f.retransmissionOf = 8; }, "0\t\t8\tfragment,retransmission\n"},
    };
    for (const MarkCase &c : cases) {
        FrameFindings findings;
        c.mark(findings);
        PassOutcome outcome;
        PassDigest digest;
        digest.fragment = PassDigest::Fragment::Held;
        FieldFrame frame;
        frame.outcome = &outcome;
        frame.digest = &digest;
        frame.findings = &findings;
        FieldsLayout layout;
        for (const char *name : {"ipdecode.rebuilt_by_ipdecode", "ipdecode.illegal_length",
                                 "ipdecode.retransmission_of", "ipdecode.marks"}) {
            ASSERT_EQ(layout.Add(name), std::nullopt) << name;
        }
        std::string line;
        layout.AppendLine(line, frame);
        EXPECT_EQ(line, c.line);
    }
}

TEST(FieldTable, TimesKeepNineDecimalsAndTheSign)
{
    for (const auto &[micros, text] : {std::pair{std::int64_t{0}, "0.000000000"}, std::pair{std::int64_t{1}, "0.000001000"},
                                       std::pair{std::int64_t{-1'500'000}, "-1.500000000"},
                                       std::pair{std::numeric_limits<std::int64_t>::min(), "-9223372036854.775808000"}}) {
        std::string out;
        tsp::ipdecode::AppendNanoSeconds(out, micros);
        EXPECT_EQ(out, text) << micros;
    }
}

TEST(HexDump, OffsetHexAndAsciiSixteenBytesALine)
{
    std::vector<std::uint8_t> bytes = {0x45, 0x00, 0x00, 0x54, 0xe6, 0x03, 0x00, 0x00, 0x40, 0x01,
                                       0x80, 0x05, 0x0a, 0x4f, 0x00, 0x01, 0x7e, 0x7f, 0x20};
    std::string out;
    tsp::ipdecode::AppendHexDump(out, bytes);
    EXPECT_EQ(out, "0000  45 00 00 54 e6 03 00 00 40 01 80 05 0a 4f 00 01   E..T....@....O..\n"
                   "0010  7e 7f 20                                          ~. \n");
    out.clear();
    tsp::ipdecode::AppendHexDump(out, {});
    EXPECT_EQ(out, "");
    // Past 64 KiB the offsets take the digits they need.
    bytes.assign(0x10001, 'A');
    out.clear();
    tsp::ipdecode::AppendHexDump(out, bytes);
    EXPECT_EQ(out.substr(0, 7), "00000  ");
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "10000  41" + std::string(48, ' ') + "A\n");
}

TEST(HexDump, HexTextOfTheModule)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(tsp::ipdecode::AppendHexText(bytes, "0800D614abff"));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x08, 0x00, 0xd6, 0x14, 0xab, 0xff}));
    for (const char *bad : {"0800D", "08 00", "0G"}) {
        bytes.clear();
        EXPECT_FALSE(tsp::ipdecode::AppendHexText(bytes, bad)) << bad;
    }
}

// The reassembly marks ipdecode adds of its own, as the line and -V say
// them, each also a named kind for lists of marks.
TEST(AnalysisText, ReassemblyMarksAndTheirKinds)
{
    using tsp::ipdecode::FrameFindings;
    using tsp::ipdecode::FrameMark;
    struct Case {
        void (*set)(FrameFindings &);
        const char *text;
        FrameMark kind;
    };
    const Case cases[] = {
        {[](FrameFindings &f) { f.tooLargeBytes = 65535, f.rebuiltByHost = true; },
         ", datagram of 65535 bytes too large to rebuild behind its headers, rebuilt by ipdecode (beyond the module's "
         "message limit)",
         FrameMark::RebuiltByHost},
        {[](FrameFindings &f) { f.tooLargeBytes = 65640, f.illegalLength = 65640; },
         ", illegal: reassembled length 65640 > 65535", FrameMark::IllegalLength},
        {[](FrameFindings &f) {
             f.otherPolicies = tsp::ipdecode::PolicyBit(tsp::ipdecode::TargetPolicy::Linux) |
                               tsp::ipdecode::PolicyBit(tsp::ipdecode::TargetPolicy::Solaris);
         },
         ", overlap: linux, solaris rebuild other bytes", FrameMark::OtherPolicies},
        {[](FrameFindings &f) { f.leftover = {11, 48, 71, 20}; },
         ", rebuilt with fragment of frame 11, held from an earlier datagram with this key (bytes 48-71 differ from "
         "frame 20's)",
         FrameMark::LeftoverSpliced},
        {[](FrameFindings &f) { f.retransmissionOf = 3; }, ", retransmission of the datagram rebuilt at frame 3",
         FrameMark::Retransmission},
    };
    for (const Case &c : cases) {
        FrameFindings findings;
        c.set(findings);
        std::string text;
        tsp::ipdecode::AppendMarks(text, findings, true);
        EXPECT_EQ(text, c.text);
        for (const FrameMark kind : tsp::ipdecode::kFrameMarks) {
            EXPECT_EQ(tsp::ipdecode::HasMark(findings, kind), kind == c.kind) << c.text << ": "
                                                                              << tsp::ipdecode::FrameMarkName(kind);
        }
    }
    std::set<std::string_view> names;
    for (const FrameMark kind : tsp::ipdecode::kFrameMarks) {
        EXPECT_NE(tsp::ipdecode::FrameMarkName(kind), "?");
        names.insert(tsp::ipdecode::FrameMarkName(kind));
    }
    EXPECT_EQ(names.size(), std::size(tsp::ipdecode::kFrameMarks));
}

} // namespace
