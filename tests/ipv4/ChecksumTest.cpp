#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "HeaderChecksum.h"
#include "Ipv4Builder.h"

namespace {

TEST(VerifyHeaderChecksum, AcceptsAComputedChecksumAndRejectsAnyBitFlip)
{
    tsp::test::Ipv4Fields fields;
    fields.ihl = 15;
    std::vector<std::uint8_t> header = tsp::test::BuildIpv4(fields);
    ASSERT_EQ(header.size(), 60u);
    EXPECT_TRUE(VerifyHeaderChecksum(60, header.data()));
    for (std::size_t bit = 0; bit < 60 * 8; ++bit) {
        header[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(VerifyHeaderChecksum(60, header.data())) << bit;
        header[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

TEST(VerifyHeaderChecksum, OddLastByteIsPaddedWithZero)
{
    // 0x12 0x34 0x56 -> 0x1234 + 0x5600 = 0x6834; completing word 0x97CB.
    const std::uint8_t bytes[] = {0x97, 0xCB, 0x12, 0x34, 0x56};
    EXPECT_TRUE(VerifyHeaderChecksum(5, bytes));
    EXPECT_FALSE(VerifyHeaderChecksum(4, bytes));
}

TEST(VerifyHeaderChecksum, CarriesFoldUntilSixteenBits)
{
    const std::uint8_t allOnes[] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(VerifyHeaderChecksum(4, allOnes));
    const std::uint8_t zeros[4] = {};
    EXPECT_FALSE(VerifyHeaderChecksum(4, zeros));
    EXPECT_FALSE(VerifyHeaderChecksum(0, zeros));
    // The same at the length of a header without options, summed apart.
    std::uint8_t header[20];
    std::fill(std::begin(header), std::end(header), 0xFF);
    EXPECT_TRUE(VerifyHeaderChecksum(20, header));
    std::fill(std::begin(header), std::end(header), 0x00);
    EXPECT_FALSE(VerifyHeaderChecksum(20, header));
}

// The folded sum as RFC 1071 writes it, one 16-bit word at a time.
std::uint32_t WordByWordSum(std::uint16_t byteCount, const std::uint8_t *bytes)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < byteCount; i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
        if (i + 1 < byteCount) {
            sum += bytes[i + 1];
        }
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

bool SumsToAllOnesWordByWord(std::uint16_t byteCount, const std::uint8_t *bytes)
{
    return WordByWordSum(byteCount, bytes) == 0xFFFF;
}

TEST(VerifyHeaderChecksum, AgreesWithTheWordByWordSumAtEveryLength)
{
    std::mt19937 random(791);
    std::vector<std::uint8_t> bytes(70);
    for (std::uint16_t length = 0; length <= 68; ++length) {
        for (int trial = 0; trial < 200; ++trial) {
            for (auto &byte : bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            // Complete the sum half of the time so that both answers occur:
            // set the first word so that the word-by-word sum verifies.
            if (trial % 2 == 0 && length >= 2) {
                bytes[0] = bytes[1] = 0;
                const auto complement = static_cast<std::uint16_t>(~WordByWordSum(length, bytes.data()));
                bytes[0] = static_cast<std::uint8_t>(complement >> 8);
                bytes[1] = static_cast<std::uint8_t>(complement);
                ASSERT_TRUE(SumsToAllOnesWordByWord(length, bytes.data()));
            }
            ASSERT_EQ(VerifyHeaderChecksum(length, bytes.data()), SumsToAllOnesWordByWord(length, bytes.data()))
                << "length " << length << ", trial " << trial;
        }
    }
    // Long runs of ones: the widest sums the words can make.
    std::vector<std::uint8_t> ones(65535, 0xFF);
    for (std::uint16_t length : {65532, 65533, 65534, 65535}) {
        EXPECT_EQ(VerifyHeaderChecksum(length, ones.data()), SumsToAllOnesWordByWord(length, ones.data())) << length;
    }
}

} // namespace
