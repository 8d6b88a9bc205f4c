// Suspected duplicates through the module: each case is a run of whole
// datagrams with their stamps and whether each one must be marked.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "Ipv4Builder.h"
#include "LoadedModule.h"

namespace tsp::test {
namespace {

constexpr const char *kDuplicateLine = "\nSuspected duplicated IP packet\n";

struct Packet {
    std::int64_t stamp;
    bool duplicate;
    std::uint16_t identification = 0x1234;
    std::size_t payload = 80;
    std::uint8_t protocol = 17;
    std::uint32_t source = 0xC0A80001;
    std::uint32_t destination = 0xC0A80002;
};

std::vector<std::uint8_t> Datagram(const Packet &p)
{
    Ipv4Fields fields;
    fields.identification = p.identification;
    fields.protocol = p.protocol;
    fields.source = p.source;
    fields.destination = p.destination;
    fields.payload = PatternBytes(p.payload);
    return BuildIpv4(fields);
}

class DuplicateCheck : public LoadedModuleTest {
protected:
    HRESULT Send(std::int32_t number, const Packet &p, bool text = true)
    {
        return DecodeMessage(number, Datagram(p), 0, text, p.stamp);
    }

    bool Marked() const
    {
        const tsl::local::AttributeRecord *r = Attr("ATTR_ID_IP_PACKET_DUPLICATED");
        if (r == nullptr) {
            return false;
        }
        EXPECT_EQ(r->type, tsl::local::AttributeType::Integer);
        EXPECT_EQ(r->value, 1);
        return true;
    }
};

struct Scenario {
    const char *name;
    std::vector<Packet> packets;
};

void PrintTo(const Scenario &scenario, std::ostream *out) { *out << scenario.name; }

Packet OtherLength(Packet p)
{
    p.payload += 1;
    return p;
}

const Scenario kScenarios[] = {
    {"first packet of a flow", {{0, false}}},
    {"99 units later", {{0, false}, {99, true}}},
    // The copy 100 units later is recorded: the third matches it.
    {"100 units later", {{0, false}, {100, false}, {150, true}}},
    // The marked copy is not recorded; the third is 150 from the first.
    {"marked copy is not recorded", {{0, false}, {90, true}, {150, false}, {200, true}}},
    {"other total length", {{0, false}, OtherLength({10, false}), OtherLength({20, true}), {30, true}}},
    {"other identification", {{0, false}, {10, false, 0x1235}, {20, true}, {30, true, 0x1235}}},
    {"other protocol is another flow", {{0, false}, {10, false, 0x1234, 80, 6}, {20, true}, {30, true, 0x1234, 80, 6}}},
    {"other source is another flow", {{0, false}, {10, false, 0x1234, 80, 17, 0x0A000001}, {20, true}}},
    {"other destination is another flow", {{0, false}, {10, false, 0x1234, 80, 17, 0xC0A80001, 0x0A000002}, {20, true}}},
    // Backwards is a huge unsigned distance; that copy is recorded.
    {"stamps going backwards", {{1000, false}, {900, false}, {950, true}}},
    {"negative stamps count as 0", {{-5, false}, {-1000, true}}},
    {"negative then positive", {{-5, false}, {99, true}, {100, false}}},
    {"only the low 32 bits count", {{0x100000005LL, false}, {5, true}}},
    {"high bits alone do not separate", {{5, false}, {0x100000005LL, true}, {0x300000050LL, true}}},
    // Identification 0 is neither recorded nor compared.
    {"identification 0", {{0, false, 0}, {1, false, 0}, {2, false, 0}}},
};

class DuplicateScenario : public DuplicateCheck, public ::testing::WithParamInterface<Scenario> {};

TEST_P(DuplicateScenario, MarksExactlyTheExpectedPackets)
{
    std::int32_t number = 1;
    for (const Packet &p : GetParam().packets) {
        SCOPED_TRACE("packet at stamp " + std::to_string(p.stamp));
        EXPECT_EQ(Send(number++, p), S_OK);
        EXPECT_EQ(Marked(), p.duplicate);
        // The mark never stops the datagram from being handed on.
        EXPECT_EQ(session.next.protocol, p.protocol);
        EXPECT_EQ(session.next.continueCalls, 1);
        // Its text line belongs to the re-decode.
        EXPECT_EQ(session.text.text.find(kDuplicateLine), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, DuplicateScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &param) {
                             std::string name = param.param.name;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST_F(DuplicateCheck, IdentificationZeroOnlyLooksForAStoredMark)
{
    EXPECT_EQ(Send(1, {0, false, 0}), S_OK);
    EXPECT_EQ(session.sink.ReadBackCalls(), 1);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(session.text.text.find(kDuplicateLine), std::string::npos);

    // A flow's packets are recorded with a non-zero identification only.
    EXPECT_EQ(Send(2, {1, false, 7}), S_OK);
    EXPECT_EQ(session.sink.ReadBackCalls(), 0);
}

struct HistoryCase {
    int recorded;
    bool firstStillMatches;
};

TEST_F(DuplicateCheck, HistoryHoldsTheNinetyNineNewestPackets)
{
    const HistoryCase cases[] = {{99, true}, {100, false}};
    std::uint32_t source = 1;
    for (const HistoryCase &c : cases) {
        SCOPED_TRACE(c.recorded);
        // A flow of its own, packets 1..n at stamps 0..n-1.
        for (int i = 0; i < c.recorded; ++i) {
            EXPECT_EQ(Send(i + 1, {i, false, static_cast<std::uint16_t>(i + 1), 80, 17, source}), S_OK);
            ASSERT_FALSE(Marked());
        }
        // The first packet again, 99 units after it was recorded.
        EXPECT_EQ(Send(1000, {99, false, 1, 80, 17, source}), S_OK);
        EXPECT_EQ(Marked(), c.firstStillMatches);
        ++source;
    }
}

TEST_F(DuplicateCheck, FragmentsAreNeitherRecordedNorChecked)
{
    Ipv4Fields fragment;
    fragment.moreFragments = true;
    fragment.protocol = 17;
    fragment.payload = PatternBytes(80);
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fragment), 0, true, 0), S_OK);
    EXPECT_FALSE(Marked());
    // Same flow, identification and total length as the fragment.
    EXPECT_EQ(Send(2, {1, false}), S_OK);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(DecodeMessage(3, BuildIpv4(fragment), 0, true, 2), S_OK);
    EXPECT_FALSE(Marked());
}

TEST_F(DuplicateCheck, RedecodeShowsTheStoredMarkAsText)
{
    ASSERT_EQ(Send(1, {0, false}), S_OK);
    ASSERT_EQ(Send(2, {10, true}), S_OK);
    ASSERT_TRUE(Marked());

    ASSERT_EQ(RedecodeMessage(true, 10), S_OK);
    EXPECT_NE(session.text.text.find(kDuplicateLine), std::string::npos);
    // The check does not run again, so nothing is marked a second time.
    EXPECT_FALSE(Marked());
    EXPECT_EQ(session.next.protocol, 17);

    ASSERT_EQ(RedecodeMessage(false, 10), S_OK);
    EXPECT_TRUE(session.text.text.empty());
}

TEST_F(DuplicateCheck, RedecodeWithoutAStoredMarkWritesNothingAndRecordsNothing)
{
    ASSERT_EQ(Send(1, {0, false}), S_OK);
    ASSERT_EQ(RedecodeMessage(true, 200), S_OK);
    EXPECT_EQ(session.text.text.find(kDuplicateLine), std::string::npos);
    EXPECT_FALSE(Marked());

    // Recorded at 200 by the re-decode, the packet would make this one a
    // duplicate; the only entry is the live one at 0.
    ASSERT_EQ(Send(2, {250, false}), S_OK);
    EXPECT_FALSE(Marked());
}

TEST_F(DuplicateCheck, LowBitsWrapBackToAnEntryAfterLongSteps)
{
    // A packet, 98 others of its flow each step units apart, then the first
    // again 10 units past 2^32 after it: still in the ring, so a duplicate.
    const std::int64_t steps[] = {1000, 0x7FFF00, 0x800000, 0x1FFFF00, 0x10000000, 0x2A000000};
    std::uint32_t source = 1;
    std::int32_t number = 1;
    for (const std::int64_t step : steps) {
        SCOPED_TRACE(step);
        const Packet first{.stamp = 0, .duplicate = false, .identification = 1, .source = source};
        ASSERT_EQ(Send(number++, first, false), S_OK);
        for (int i = 1; i <= 98; ++i) {
            ASSERT_EQ(Send(number++, {i * step, false, static_cast<std::uint16_t>(i + 1), 80, 17, source}, false),
                      S_OK);
            ASSERT_FALSE(Marked());
        }
        Packet again = first;
        again.stamp = 0x10000000A;
        ASSERT_EQ(Send(number++, again, false), S_OK);
        EXPECT_TRUE(Marked());
        ++source;
    }
}

// The rule as plainly as it can be put: a flow's 99 newest recorded packets,
// compared in full with every candidate.
class ReferenceHistory {
public:
    bool Check(const Packet &p)
    {
        std::deque<Packet> &flow = flows_[{p.protocol, p.source, p.destination}];
        for (const Packet &old : flow) {
            if (old.identification == p.identification && old.payload == p.payload &&
                Low32(p.stamp) - Low32(old.stamp) < 100u) {
                return true;
            }
        }
        flow.push_front(p);
        if (flow.size() > 99) {
            flow.pop_back();
        }
        return false;
    }

private:
    static std::uint32_t Low32(std::int64_t stamp) { return stamp < 0 ? 0u : static_cast<std::uint32_t>(stamp); }
    std::map<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>, std::deque<Packet>> flows_;
};

TEST_F(DuplicateCheck, AgreesWithTheRuleOverRandomFlowsAndStamps)
{
    std::mt19937_64 random(20270103);
    constexpr std::size_t kFlows = 40;
    std::array<std::int64_t, kFlows> clock{};
    // Steps that straddle the window, the hint's bucket and its limits,
    // go backwards, wrap the low 32 bits or turn negative.
    const std::int64_t kSteps[] = {0,          1,           50,          99,          100,        101,
                                   255,        256,         300,         1000,        0x7FFF00,   0x800000,
                                   0x800100,   0x3FFFFFFF,  0x40000000,  0x7FFFFF00,  0x80000000, 0x80000100,
                                   0xFFFFFF9C, 0x100000000, -1,          -99,         -300,       -0x900000};
    ReferenceHistory reference;
    std::int32_t number = 1;
    int duplicates = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::size_t flow = random() % kFlows;
        std::int64_t step = kSteps[random() % std::size(kSteps)];
        if (random() % 4 != 0) {
            step = static_cast<std::int64_t>(random() % 160);
        }
        clock[flow] = random() % 500 == 0 ? -static_cast<std::int64_t>(random() % 1000) : clock[flow] + step;
        const Packet p{.stamp = clock[flow],
                       .duplicate = false,
                       .identification = static_cast<std::uint16_t>(1 + random() % 3),
                       .payload = 80 + random() % 2,
                       .source = 0x0A000000u + static_cast<std::uint32_t>(flow)};
        const bool expected = reference.Check(p);
        duplicates += expected ? 1 : 0;
        ASSERT_EQ(Send(number++, p, false), S_OK);
        ASSERT_EQ(Marked(), expected) << "packet " << i << " of flow " << flow << " at stamp " << p.stamp;
    }
    // The run must exercise both verdicts.
    EXPECT_GT(duplicates, 1000);
    EXPECT_LT(duplicates, 29000);
}

} // namespace
} // namespace tsp::test
