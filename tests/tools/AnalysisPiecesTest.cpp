// The small pieces of ipdecode's own analysis: frame ranges, ISO 8601
// times, the host's reading of an IPv4 header, the options decoder, the
// type-of-service names, the record of recent packets that names the frame
// a duplicate repeats, and the per-flow counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FlowTable.h"
#include "FrameRanges.h"
#include "HeaderView.h"
#include "Ipv4Options.h"
#include "RecentPackets.h"
#include "TypeOfService.h"
#include "UtcTime.h"

namespace {

using namespace tsp::ipdecode;

TEST(FrameRanges, RunsOfThreeOrMoreBecomeRanges)
{
    struct Case {
        std::vector<std::int32_t> frames;
        const char *shown;
    };
    const Case cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{29, 30}, "29,30"},
        {{22, 23, 24}, "22-24"},
        {{3, 5, 6, 7, 8, 9, 12}, "3,5-9,12"},
        {{21, 20, 19}, "21,20,19"},  // the order given is kept: no descending runs
        {{1, 2, 3, 3, 4, 5}, "1-3,3-5"},
        {{INT32_MAX - 1, INT32_MAX}, "2147483646,2147483647"},
        {{INT32_MAX, INT32_MIN, INT32_MIN + 1}, "2147483647,-2147483648,-2147483647"},
    };
    for (const Case &c : cases) {
        std::string out;
        AppendFrameRanges(out, c.frames);
        EXPECT_EQ(out, c.shown);
    }
    std::vector<std::int32_t> many;
    for (std::int32_t i = 1; i <= 45; ++i) {
        many.push_back(i);
    }
    std::string out = "frames ";
    AppendFrameRanges(out, many);
    EXPECT_EQ(out, "frames 1-45");
}

TEST(UtcTime, Iso8601WithMicroseconds)
{
    struct Case {
        std::int64_t micros;
        const char *shown;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000000Z"},
        {1704067200LL * 1000000, "2024-01-01T00:00:00.000000Z"},
        {1709210096LL * 1000000 + 123456, "2024-02-29T12:34:56.123456Z"},
        {-1, "1969-12-31T23:59:59.999999Z"},
        {253402300799LL * 1000000 + 999999, "9999-12-31T23:59:59.999999Z"},
    };
    for (const Case &c : cases) {
        std::string out;
        AppendIsoUtc(out, c.micros);
        EXPECT_EQ(out, c.shown) << c.micros;
    }
}

// A 20-byte header, checksum filled in unless told otherwise.
std::vector<std::uint8_t> Header(const std::vector<std::uint8_t> &options = {})
{
    const std::uint8_t fixed[20] = {0x40, 0x00, 0x00, 0x3c, 0x12, 0x34, 0x20, 0x00, 0x40, 0x11,
                                    0x00, 0x00, 192,  0,    2,    1,    192,  0,    2,    2};
    std::vector<std::uint8_t> h(sizeof fixed + options.size());
    std::copy(std::begin(fixed), std::end(fixed), h.begin());
    std::copy(options.begin(), options.end(), h.begin() + sizeof fixed);
    h[0] = static_cast<std::uint8_t>(0x40 | (5 + options.size() / 4));
    const std::uint16_t sum = ComputeHeaderChecksum(h);
    h[10] = static_cast<std::uint8_t>(sum >> 8);
    h[11] = static_cast<std::uint8_t>(sum);
    return h;
}

TEST(HeaderView, ChecksumIsWhatTheFieldShouldHold)
{
    // The example header of RFC 1071's usual worked case.
    const std::vector<std::uint8_t> known = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                             0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    EXPECT_EQ(ComputeHeaderChecksum(known), 0xb861);
    // The stored field takes no part: any value there gives the same sum.
    std::vector<std::uint8_t> other = known;
    other[10] = 0xfe;
    other[11] = 0x3e;
    EXPECT_EQ(ComputeHeaderChecksum(other), 0xb861);
    const HeaderView view = ReadHeaderView(other.data(), other.size());
    EXPECT_TRUE(view.wholeHeader);
    EXPECT_EQ(view.fields.checksum, 0xfe3e);
    EXPECT_EQ(view.ComputedChecksum(), 0xb861);
}

TEST(HeaderView, FieldsAsFarAsTheBytesGo)
{
    const std::vector<std::uint8_t> h = Header();
    struct Case {
        std::size_t present;
        bool length, identification, checksum, addresses, whole;
    };
    const Case cases[] = {
        {0, false, false, false, false, false},  {3, false, false, false, false, false},
        {4, true, false, false, false, false},   {6, true, true, false, false, false},
        {12, true, true, true, false, false},    {19, true, true, true, false, false},
        {20, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        const HeaderView view = ReadHeaderView(h.data(), c.present);
        EXPECT_EQ(view.hasTotalLength, c.length) << c.present;
        EXPECT_EQ(view.hasIdentification, c.identification) << c.present;
        EXPECT_EQ(view.hasChecksum, c.checksum) << c.present;
        EXPECT_EQ(view.hasAddresses, c.addresses) << c.present;
        EXPECT_EQ(view.wholeHeader, c.whole) << c.present;
        EXPECT_EQ(view.headerBytes.size(), c.present);
    }
    const HeaderView whole = ReadHeaderView(h.data(), h.size());
    EXPECT_EQ(whole.fields.identification, 0x1234);
    EXPECT_EQ(whole.fields.source, 0xC0000201u);
    EXPECT_TRUE(whole.options.empty());
    // Total length 60 with 20 bytes present: no payload is there.
    EXPECT_EQ(whole.PayloadPresent(), 0u);
    std::vector<std::uint8_t> withPayload = h;
    withPayload.resize(50, 0xAA);
    EXPECT_EQ(ReadHeaderView(withPayload.data(), withPayload.size()).PayloadPresent(), 30u);
    withPayload.resize(90, 0xAA);
    EXPECT_EQ(ReadHeaderView(withPayload.data(), withPayload.size()).PayloadPresent(), 40u);
}

TEST(HeaderView, OptionsAndAHeaderLongerThanTheBytes)
{
    const std::vector<std::uint8_t> h = Header({1, 1, 1, 0});
    const HeaderView view = ReadHeaderView(h.data(), h.size());
    ASSERT_EQ(view.options.size(), 4u);
    EXPECT_EQ(view.options[0], 1);
    // IHL 6 over 22 bytes: the header cannot be summed, two option bytes are there.
    const HeaderView cut = ReadHeaderView(h.data(), 22);
    EXPECT_FALSE(cut.wholeHeader);
    EXPECT_EQ(cut.options.size(), 2u);
}

std::vector<std::string> Described(const std::vector<std::uint8_t> &options)
{
    std::vector<std::string> lines;
    for (const Ipv4Option &option : DecodeIpv4Options(options)) {
        lines.push_back(DescribeIpv4Option(option));
    }
    return lines;
}

TEST(Ipv4Options, EveryKindDecoded)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::vector<std::uint8_t> bytes;
        Lines lines;
    };
    const Case cases[] = {
        {{1, 1, 1, 0}, {"no operation", "no operation", "no operation", "end of option list"}},
        // Bytes after the end of the list are padding.
        {{0, 7, 0, 0}, {"end of option list"}},
        {{7, 11, 8, 10, 0, 0, 1, 0, 0, 0, 0, 0},
         {"record route (length 11), pointer 8: 10.0.0.1, 0.0.0.0", "end of option list"}},
        {{68, 12, 9, 0, 0, 0, 3, 232, 0, 0, 0, 0}, {"time stamp (length 12), pointer 9, overflow 0, time stamps only: 1000, 0"}},
        {{68, 12, 13, 0x21, 10, 0, 0, 1, 0, 0, 0, 5},
         {"time stamp (length 12), pointer 13, overflow 2, addresses and time stamps: 10.0.0.1 at 5"}},
        {{131, 7, 4, 198, 51, 100, 7, 0}, {"loose source route (length 7), pointer 4: 198.51.100.7", "end of option list"}},
        {{137, 7, 8, 198, 51, 100, 9, 1}, {"strict source route (length 7), pointer 8: 198.51.100.9", "no operation"}},
        {{148, 4, 0, 0}, {"router alert (length 4), value 0"}},
        {{30, 4, 1, 2}, {"option 30 (length 4)"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Described(c.bytes), c.lines);
    }
}

TEST(Ipv4Options, MalformedOptionsAreMarked)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::vector<std::uint8_t> bytes;
        Lines lines;
    };
    const Case cases[] = {
        // A length byte past the header, a length past the header, lengths
        // below 2: nothing after them can be read.
        {{1, 7}, {"no operation", "record route, malformed: its length byte runs past the header"}},
        {{7, 39, 4, 0}, {"record route (length 39), malformed: runs past the header"}},
        {{148, 1, 1, 1}, {"router alert (length 1), malformed: length below 2"}},
        {{68, 0, 0, 0}, {"time stamp (length 0), malformed: length below 2"}},
        // A usable length with bad fields: the next option is still read.
        {{7, 6, 4, 0, 0, 0, 1, 0}, {"record route (length 6), malformed: route data not a whole number of addresses",
                                    "no operation", "end of option list"}},
        {{131, 7, 3, 0, 0, 0, 0, 0}, {"loose source route (length 7), malformed: pointer below 4", "end of option list"}},
        {{68, 8, 4, 0, 0, 0, 0, 0}, {"time stamp (length 8), malformed: pointer below 5"}},
        {{68, 8, 5, 2, 0, 0, 0, 0}, {"time stamp (length 8), malformed: unknown flag"}},
        {{68, 8, 5, 1, 0, 0, 0, 0}, {"time stamp (length 8), malformed: data not a whole number of entries"}},
        {{148, 3, 0, 0}, {"router alert (length 3), malformed: length not 4", "end of option list"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Described(c.bytes), c.lines);
    }
    const std::vector<std::uint8_t> past = {1, 7, 39, 4};
    const std::vector<Ipv4Option> options = DecodeIpv4Options(past);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1].offset, 1u);
    EXPECT_EQ(options[1].bytes.size(), 3u);  // only what is present
}

TEST(TypeOfService, EveryCodepointNamedAsTheRfcsName)
{
    // Written out codepoint by codepoint: the standard names, none elsewhere.
    std::vector<std::string> expected(64);
    const std::pair<int, const char *> named[] = {
        {0, "CS0"},   {8, "CS1"},   {16, "CS2"},  {24, "CS3"},  {32, "CS4"},  {40, "CS5"},  {48, "CS6"},
        {56, "CS7"},  {10, "AF11"}, {12, "AF12"}, {14, "AF13"}, {18, "AF21"}, {20, "AF22"}, {22, "AF23"},
        {26, "AF31"}, {28, "AF32"}, {30, "AF33"}, {34, "AF41"}, {36, "AF42"}, {38, "AF43"}, {46, "EF"},
        {44, "VOICE-ADMIT"},        {1, "LE"},
    };
    for (const auto &[dscp, name] : named) {
        expected[static_cast<std::size_t>(dscp)] = name;
    }
    for (int dscp = 0; dscp < 64; ++dscp) {
        EXPECT_EQ(DscpName(static_cast<std::uint8_t>(dscp)), expected[static_cast<std::size_t>(dscp)]) << dscp;
    }
    EXPECT_EQ(EcnName(0), "Not-ECT");
    EXPECT_EQ(EcnName(1), "ECT(1)");
    EXPECT_EQ(EcnName(2), "ECT(0)");
    EXPECT_EQ(EcnName(3), "CE");
}

TEST(TypeOfService, ByteShownWithItsCodepoints)
{
    const std::pair<std::uint8_t, const char *> cases[] = {
        {0x00, "0x00 (DSCP: CS0, ECN: Not-ECT)"},
        {0xb8, "0xb8 (DSCP: EF, ECN: Not-ECT)"},
        {0x06, "0x06 (DSCP: LE, ECN: ECT(0))"},
        {0xb1, "0xb1 (DSCP: VOICE-ADMIT, ECN: ECT(1))"},
        {0x9b, "0x9b (DSCP: AF43, ECN: CE)"},
        {0x35, "0x35 (DSCP: 13, ECN: ECT(1))"},  // no standard name: its number
        {0xff, "0xff (DSCP: 63, ECN: CE)"},
    };
    for (const auto &[tos, shown] : cases) {
        std::string text = "x";
        AppendTypeOfService(text, tos);
        EXPECT_EQ(text, std::string("x") + shown);
    }
}

PacketFields Fields(std::uint16_t id, std::uint16_t length = 60)
{
    return {0xC0000201, 0xC0000202, id, length, 17};
}

TEST(Ipv4Options, RandomBytesDecodeWithinThemselves)
{
    // Every option stays inside the bytes it was read from, and the
    // descriptions read no byte past them (the sanitizers would say).
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> bytes(random() % 41);
        for (std::uint8_t &b : bytes) {
            // Known types often, so that their fields get read.
            const std::uint8_t known[] = {0, 1, 7, 68, 131, 137, 148};
            b = random() % 3 == 0 ? known[random() % 7] : static_cast<std::uint8_t>(random());
        }
        for (const Ipv4Option &option : DecodeIpv4Options(bytes)) {
            ASSERT_GE(option.bytes.data(), bytes.data());
            ASSERT_LE(option.bytes.data() + option.bytes.size(), bytes.data() + bytes.size());
            EXPECT_FALSE(DescribeIpv4Option(option).empty());
        }
    }
}

RecordedPacket Packet(std::int32_t frame, std::int64_t stamp) { return {stamp, stamp * 1000, frame}; }

TEST(RecentPackets, NamesTheNewestRecordedPacketWithinTheWindow)
{
    RecentPackets recent;
    recent.Record(Fields(7), Packet(1, 1000));
    recent.Record(Fields(8), Packet(2, 1010));
    recent.Record(Fields(7), Packet(3, 1020));
    const std::optional<RecordedPacket> earlier = recent.DuplicateOf(Fields(7), 1050);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->frame, 3);
    EXPECT_EQ(earlier->timeMicros, 1020000);
    // Any other field: another packet.
    EXPECT_FALSE(recent.DuplicateOf(Fields(7, 61), 1050).has_value());
    EXPECT_FALSE(recent.DuplicateOf(Fields(9), 1050).has_value());
    for (int field = 0; field < 3; ++field) {
        PacketFields other = Fields(7);
        switch (field) {
        case 0: other.source ^= 1; break;
        case 1: other.destination ^= 1; break;
        default: other.protocol ^= 1; break;
        }
        EXPECT_FALSE(recent.DuplicateOf(other, 1050).has_value()) << field;
    }
    // Window of 100 units: 99 is inside, 100 is not; a stamp going back never is.
    EXPECT_TRUE(recent.DuplicateOf(Fields(8), 1109).has_value());
    EXPECT_FALSE(recent.DuplicateOf(Fields(8), 1110).has_value());
    EXPECT_FALSE(recent.DuplicateOf(Fields(8), 1000).has_value());
}

TEST(RecentPackets, StampsCountAsTheModuleCountsThem)
{
    RecentPackets recent;
    // Only the low 32 bits count.
    recent.Record(Fields(3), Packet(1, 5));
    EXPECT_TRUE(recent.DuplicateOf(Fields(3), 0x100000005LL).has_value());
    // Negative stamps count as 0.
    recent.Record(Fields(4), Packet(2, -50));
    EXPECT_TRUE(recent.DuplicateOf(Fields(4), -7).has_value());
}

TEST(RecentPackets, ManyPacketsNeverNameAWrongFrame)
{
    // Far more packets than slots: a duplicate is named only with the frame
    // that really carried its fields, or not at all.
    RecentPackets recent;
    const std::int32_t count = static_cast<std::int32_t>(RecentPackets::kSlots) * 4;
    for (std::int32_t i = 0; i < count; ++i) {
        recent.Record(Fields(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(60 + i / 65536)),
                      Packet(i + 1, 0));
    }
    std::int32_t named = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::optional<RecordedPacket> p =
            recent.DuplicateOf(Fields(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(60 + i / 65536)), 0);
        if (p.has_value()) {
            EXPECT_EQ(p->frame, i + 1);
            ++named;
        }
    }
    // The most recent ones are mostly still there.
    EXPECT_GT(named, count / 8);
}

TEST(RecentPackets, WhatOtherFlowsRecordNeverHidesAPacketInsideTheWindow)
{
    // A run over some of the flows names what the whole run names: the
    // packets of other flows, however many, take no entry still inside
    // the window away.
    RecentPackets recent;
    recent.Record(Fields(1), Packet(1, 0));
    const std::int32_t count = static_cast<std::int32_t>(RecentPackets::kSlots) * 8;
    for (std::int32_t i = 0; i < count; ++i) {
        PacketFields other = Fields(static_cast<std::uint16_t>(i));
        other.source = 0x0A000000 + static_cast<std::uint32_t>(i % 251);
        recent.Record(other, Packet(i + 2, 10 + i / (count / 80)));
    }
    const std::optional<RecordedPacket> earlier = recent.DuplicateOf(Fields(1), 99);
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->frame, 1);
    EXPECT_FALSE(recent.DuplicateOf(Fields(1), 100).has_value());
}

TEST(FlowTable, TopFlowsByEachCount)
{
    FlowTable flows;
    const FlowKey a{1, 2, 17}, b{3, 4, 6}, c{5, 6, 1};
    flows.Of(a) = {5, 0, 1};
    flows.Of(b) = {5, 2, 0};
    flows.Of(c) = {9, 0, 0};
    const std::vector<RankedFlow> byFragments = flows.Top(2, &FlowCounts::fragments);
    ASSERT_EQ(byFragments.size(), 2u);
    EXPECT_EQ(byFragments[0].key, c);
    // 5 and 5: the tie goes by protocol first.
    EXPECT_EQ(byFragments[1].key, b);
    const std::vector<RankedFlow> byDuplicates = flows.Top(10, &FlowCounts::duplicates);
    ASSERT_EQ(byDuplicates.size(), 1u);  // flows with none are left out
    EXPECT_EQ(byDuplicates[0].key, b);
    EXPECT_EQ(flows.Top(10, &FlowCounts::rejected).size(), 1u);
    EXPECT_EQ(flows.Size(), 3u);
}

} // namespace
