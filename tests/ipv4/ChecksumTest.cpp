#include <gtest/gtest.h>

#include "HeaderChecksum.h"
#include "Ipv4Builder.h"

namespace {

TEST(VerifyHeaderChecksum, AcceptsAComputedChecksumAndRejectsAnyBitFlip)
{
    testsupport::Ipv4Fields fields;
    fields.ihl = 15;
    std::vector<std::uint8_t> header = testsupport::BuildIpv4(fields);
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
}

} // namespace
