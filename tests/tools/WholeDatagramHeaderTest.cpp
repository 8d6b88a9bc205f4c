// The header rewrite of a written reassembled datagram: a fragment's IPv4
// header becomes a whole datagram's, and nothing else changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <vector>

#include "WholeDatagramHeader.h"

namespace {

using tsp::ipdecode::RewriteAsWholeDatagram;

// A well-known UDP header (192.168.0.1 -> 192.168.0.199, 115 bytes, DF),
// whose checksum is 0xb861.
constexpr std::uint8_t kWholeHeader[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                           0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};

// link bytes, then kWholeHeader turned into a later fragment's (MF, offset
// 1480, the fragment's length, a stale checksum), then payload bytes up to
// 115 bytes of datagram.
std::vector<std::uint8_t> FragmentMessage(std::size_t linkBytes)
{
    // Sized once and filled in place: GCC 12 at -O3 takes an insert that
    // grows the vector for an overflow (-Wstringop-overflow).
    std::vector<std::uint8_t> message(linkBytes + 20 + 95, 0xEE);
    std::uint8_t *header = message.data() + linkBytes;
    std::copy(std::begin(kWholeHeader), std::end(kWholeHeader), header);
    header[2] = 0x00;
    header[3] = 0x30;
    header[6] = 0x40 | 0x20 | 0x00;  // DF, MF, offset 185 units
    header[7] = 0xB9;
    header[10] = 0x12;
    header[11] = 0x34;
    std::iota(header + 20, header + 20 + 95, std::uint8_t{0});
    return message;
}

TEST(WholeDatagramHeaderTest, FragmentHeaderBecomesTheWholeDatagramsWithAGoodChecksum)
{
    for (const std::size_t link : {std::size_t{0}, std::size_t{14}, std::size_t{18}}) {
        std::vector<std::uint8_t> message = FragmentMessage(link);
        const std::vector<std::uint8_t> before = message;
        ASSERT_TRUE(RewriteAsWholeDatagram(message, link));
        EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + static_cast<std::ptrdiff_t>(link),
                                            message.begin() + static_cast<std::ptrdiff_t>(link) + 20),
                  std::vector<std::uint8_t>(kWholeHeader, kWholeHeader + 20))
            << "link header of " << link << " bytes";
        // Link bytes and payload untouched.
        EXPECT_TRUE(std::equal(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(link), before.begin()));
        EXPECT_TRUE(std::equal(message.begin() + static_cast<std::ptrdiff_t>(link) + 20, message.end(),
                               before.begin() + static_cast<std::ptrdiff_t>(link) + 20));
    }
}

TEST(WholeDatagramHeaderTest, KeepsTheReservedBitAndOptionsInTheChecksum)
{
    // 24-byte header (one option word), reserved bit set, no DF.
    std::vector<std::uint8_t> message{0x46, 0x00, 0x00, 0x18, 0xab, 0xcd, 0xA0, 0x01, 0x01, 0x01, 0x00, 0x00,
                                      0x0a, 0x00, 0x00, 0x01, 0x0a, 0x00, 0x00, 0x02, 0x01, 0x01, 0x01, 0x00};
    message.resize(24 + 100, 0x5A);
    ASSERT_TRUE(RewriteAsWholeDatagram(message, 0));
    EXPECT_EQ(message[2], 0x00);
    EXPECT_EQ(message[3], 124);
    EXPECT_EQ(message[6], 0x80);  // reserved bit kept, MF and offset gone
    EXPECT_EQ(message[7], 0x00);
    EXPECT_EQ(OnesComplementSum(std::span<const std::uint8_t>(message.data(), 24)), 0xFFFF);
}

TEST(WholeDatagramHeaderTest, RefusesWhatIsNoWholeIpv4HeaderAndChangesNothing)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> message;
        std::size_t offset;
    };
    std::vector<std::uint8_t> version6 = FragmentMessage(0);
    version6[0] = 0x65;
    std::vector<std::uint8_t> shortLength = FragmentMessage(0);
    shortLength[0] = 0x44;
    std::vector<std::uint8_t> longHeader = FragmentMessage(0);
    longHeader.resize(40);
    longHeader[0] = 0x4F;  // 60-byte header in 40 bytes
    std::vector<std::uint8_t> tooLarge = FragmentMessage(14);
    tooLarge.resize(14 + 65536, 0);
    const Case cases[] = {
        {"empty", {}, 0},
        {"offset past the end", FragmentMessage(0), 200},
        {"19 bytes", std::vector<std::uint8_t>(kWholeHeader, kWholeHeader + 19), 0},
        {"version 6", version6, 0},
        {"header length 16", shortLength, 0},
        {"header longer than the message", longHeader, 0},
        {"65536-byte datagram", tooLarge, 14},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> message = c.message;
        EXPECT_FALSE(RewriteAsWholeDatagram(message, c.offset)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

TEST(WholeDatagramHeaderTest, OnesComplementSumPadsAnOddByteAndFoldsCarries)
{
    const std::uint8_t odd[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(OnesComplementSum(odd), 0x0102 + 0x0300);
    const std::uint8_t carries[] = {0xFF, 0xFF, 0x00, 0x02};
    EXPECT_EQ(OnesComplementSum(carries), 0x0002);
    EXPECT_EQ(OnesComplementSum(carries, 0xFFFF), 0x0002);
}

} // namespace
