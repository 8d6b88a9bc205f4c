// ipdecode's reading of a GRE header: the optional fields its flags
// announce, the checksum verified over header and payload, and the reasons
// a payload is not handed on, each checked before the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GreHeader.h"
#include "Ipv4Builder.h"

namespace {

using tsp::ipdecode::GreChecksum;
using tsp::ipdecode::GreHeader;
using tsp::ipdecode::GreStatus;
using tsp::ipdecode::ReadGreHeader;
using tsp::test::GreFields;
using tsp::test::MakeGre;

struct GreCase {
    std::string name;
    GreFields fields;
    std::size_t cutTo;  // bytes kept of the packet; 0: all
    bool complete;
    GreStatus status;
    GreChecksum checksum;
    std::uint32_t headerLength;
    bool carriesIpv4;
};

const std::vector<std::uint8_t> kPayload = tsp::test::PatternBytes(41, 3);

std::vector<GreCase> Cases()
{
    GreFields all{.checksum = true, .hasKey = true, .key = 0xA1B2C3D4, .hasSequence = true, .sequence = 77};
    GreFields wrong = all;
    wrong.wrongChecksum = true;
    GreFields keyOnly{.hasKey = true, .key = 42};
    GreFields ipv6{.protocolType = 0x86DD};
    GreFields routing{.extraFlags = 0x4000};
    GreFields recursion{.extraFlags = 0x0400};
    GreFields ignoredBits{.extraFlags = 0x0038};
    GreFields pptp{.protocolType = 0x880B, .extraFlags = 0x0001};
    return {
        {"plain", {}, 0, true, GreStatus::Ok, GreChecksum::Absent, 4, true},
        {"checksum key sequence", all, 0, true, GreStatus::Ok, GreChecksum::Good, 16, true},
        {"bad checksum", wrong, 0, true, GreStatus::Ok, GreChecksum::Bad, 16, true},
        {"checksum of a packet cut short", all, 30, false, GreStatus::Ok, GreChecksum::Unverified, 16, true},
        {"key only", keyOnly, 0, true, GreStatus::Ok, GreChecksum::Absent, 8, true},
        {"other protocol type", ipv6, 0, true, GreStatus::Ok, GreChecksum::Absent, 4, false},
        {"shorter than four bytes", {}, 3, false, GreStatus::Truncated, GreChecksum::Absent, 4, false},
        {"optional fields cut", all, 10, false, GreStatus::Truncated, GreChecksum::Absent, 16, false},
        {"routing bit", routing, 0, true, GreStatus::ReservedBits, GreChecksum::Absent, 4, false},
        {"recursion bits", recursion, 0, true, GreStatus::ReservedBits, GreChecksum::Absent, 4, false},
        {"bits 6 to 12 are ignored", ignoredBits, 0, true, GreStatus::Ok, GreChecksum::Absent, 4, true},
        {"version 1", pptp, 0, true, GreStatus::Version, GreChecksum::Absent, 4, false},
    };
}

TEST(GreHeader, ReadsEachCaseAsTheRfcsLayItOut)
{
    for (const GreCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> packet = MakeGre(c.fields, kPayload);
        if (c.cutTo != 0) {
            packet.resize(c.cutTo);
        }
        const GreHeader gre = ReadGreHeader(packet, c.complete);
        EXPECT_EQ(gre.status, c.status);
        EXPECT_EQ(gre.checksumState, c.checksum);
        EXPECT_EQ(gre.headerLength, c.headerLength);
        EXPECT_EQ(gre.CarriesIpv4(), c.carriesIpv4);
        if (c.status == GreStatus::Ok) {
            EXPECT_EQ(gre.PayloadLength(), packet.size() - c.headerLength);
            EXPECT_EQ(gre.keyPresent, c.fields.hasKey);
            EXPECT_EQ(gre.key, c.fields.key);
            EXPECT_EQ(gre.sequencePresent, c.fields.hasSequence);
            EXPECT_EQ(gre.sequence, c.fields.sequence);
            EXPECT_EQ(gre.protocolType, c.fields.protocolType);
        } else {
            EXPECT_EQ(gre.PayloadLength(), 0u);
        }
    }
}

TEST(GreHeader, NamesTheChecksumABadOneShouldHold)
{
    GreFields fields{.checksum = true, .wrongChecksum = true, .hasKey = true, .key = 9};
    const std::vector<std::uint8_t> bad = MakeGre(fields, kPayload);
    fields.wrongChecksum = false;
    const std::vector<std::uint8_t> good = MakeGre(fields, kPayload);
    const GreHeader gre = ReadGreHeader(bad, true);
    ASSERT_EQ(gre.checksumState, GreChecksum::Bad);
    EXPECT_EQ(gre.checksum, (bad[4] << 8) | bad[5]);
    EXPECT_EQ(gre.computedChecksum, (good[4] << 8) | good[5]);
}

} // namespace
