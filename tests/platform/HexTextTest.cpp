/*
 * Tests the conversion of bytes to hex text and back, including how both directions behave at
 * their limits. The writer's capacity counts characters with the terminator, while the reader's
 * counts bytes, and the reader's return value tells whether the whole text was converted. Buffers
 * and counts start with marker values, so that a missing terminator, an unset count or a write
 * past the end shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TsdHexText.h"

namespace {

std::vector<std::uint8_t> AllByteValues()
{
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

TEST(HexText, WriterAndReaderRoundTripEveryByteValue)
{
    const std::vector<std::uint8_t> bytes = AllByteValues();
    // Larger than the 512 digits and terminator need, and filled with 'x', so strlen finds 512
    // only if the writer ended the text itself.
    std::vector<char> text(600, 'x');
    const std::int32_t written = tsHexByteStrFromArray(text.data(), static_cast<std::int32_t>(text.size()), 0,
                                                       bytes.data(), 256, "", "");
    ASSERT_EQ(written, 512);
    EXPECT_EQ(std::strlen(text.data()), 512u);
    EXPECT_EQ(std::string(text.data(), 6), "000102");
    EXPECT_EQ(std::string(text.data() + 506), "FDFEFF");

    std::vector<std::uint8_t> back(256);
    std::uint16_t count = 0;
    EXPECT_TRUE(tsHexLineToBinary(text.data(), back.data(), count, 256));
    EXPECT_EQ(count, 256);
    EXPECT_EQ(back, bytes);
}

TEST(HexText, WriterStaysWithinCapacityAndTerminates)
{
    const std::uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
    // Capacity 6: room for two bytes (4 digits) and the terminator, not three.
    char text[8];
    std::memset(text, '#', sizeof text);
    // Two bytes take 4 digits plus the terminator at index 4; a third would need 7 characters. The
    // result leaves out the terminator.
    EXPECT_EQ(tsHexByteStrFromArray(text, 6, 0, bytes, 3, "", ""), 4);
    EXPECT_STREQ(text, "ABCD");
    EXPECT_EQ(text[5], '#') << "wrote past the capacity";

    char one[1] = {'#'};
    // Room for the terminator alone still yields a valid empty text.
    EXPECT_EQ(tsHexByteStrFromArray(one, 1, 0, bytes, 3, "", ""), 0);
    EXPECT_EQ(one[0], '\0');
}

TEST(HexText, WriterPutsSeparatorBetweenBytes)
{
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03};
    char text[16];
    // Three pairs and two separators make 8: none follows the last byte.
    EXPECT_EQ(tsHexByteStrFromArray(text, sizeof text, 0, bytes, 3, " ", ""), 8);
    EXPECT_STREQ(text, "01 02 03");
}

struct ReaderCase {
    const char *text;
    std::uint16_t capacity;
    std::vector<std::uint8_t> expected;
    // The expected return value: false when input is left over, be it a bad pair, a lone digit or
    // bytes beyond the capacity.
    bool whole;
};

class HexReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(HexReader, ConvertsUpToTheFirstBadPairOrTheCapacity)
{
    const ReaderCase &c = GetParam();
    // The four spare bytes keep the check at out[capacity] inside the vector.
    std::vector<std::uint8_t> out(c.capacity + 4, 0x5A);
    std::uint16_t count = 999;
    EXPECT_EQ(tsHexLineToBinary(c.text, out.data(), count, c.capacity), c.whole);
    // Stops here on a wrong count, which could put out.begin() + count beyond the vector.
    ASSERT_EQ(count, c.expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + count), c.expected);
    EXPECT_EQ(out[c.capacity], 0x5A) << "wrote past the byte capacity";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexReader,
    ::testing::Values(ReaderCase{"", 4, {}, true}, ReaderCase{"0aFf", 4, {0x0A, 0xFF}, true},
                      ReaderCase{"01zz02", 4, {0x01}, false}, ReaderCase{"010", 4, {0x01}, false},
                      ReaderCase{"01020304", 2, {0x01, 0x02}, false}, ReaderCase{"g1", 4, {}, false}));

TEST(HexText, ReaderOfNullTextProducesNothing)
{
    std::uint8_t out[2];
    // The old count shows that the reader resets it even without a text.
    std::uint16_t count = 7;
    EXPECT_FALSE(tsHexLineToBinary(nullptr, out, count, 2));
    EXPECT_EQ(count, 0);
}

} // namespace
