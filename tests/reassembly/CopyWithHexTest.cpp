// The copy and hex text of a rebuilt payload in one pass: every writer
// the processor runs, against the shared hex text and a plain copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CopyWithHex.h"
#include "TsdHexText.h"

namespace {

TEST(CopyWithHex, EveryWriterCopiesAndWritesTheSharedHexDigits)
{
    std::vector<std::uint8_t> source(700);
    std::uint32_t state = 5;
    for (std::uint8_t &byte : source) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // Every byte value, in a run of its own.
    for (std::size_t i = 0; i < 256; ++i) {
        source[i] = static_cast<std::uint8_t>(i);
    }
    const std::pair<const char *, CopyWithHexWriter> writers[] = {
        {"scalar", CopyWithHexScalarWriter()}, {"avx2", CopyWithHexAvx2Writer()}, {"avx512", CopyWithHexAvx512Writer()}};
    // Lengths on either side of each writer's step, and starts off any
    // alignment; the bytes around the output stay as they were.
    const std::size_t lengths[] = {0, 1, 15, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300, 640};
    for (const auto &[name, writer] : writers) {
        if (writer == nullptr) {
            continue;
        }
        for (const std::size_t length : lengths) {
            for (const std::size_t start : {std::size_t{0}, std::size_t{3}, std::size_t{37}}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(length) + " bytes from " +
                             std::to_string(start));
                std::vector<char> expected(2 * length + 1);
                tsHexByteStrFromArray(expected.data(), static_cast<std::int32_t>(expected.size()), 0,
                                      source.data() + start, static_cast<std::int32_t>(length), "", "");
                std::vector<std::uint8_t> copy(length + 2, 0xEE);
                std::string text(2 * length + 2, '#');
                writer(copy.data() + 1, text.data() + 1, source.data() + start, length);
                EXPECT_EQ(text.substr(1, 2 * length), std::string(expected.data(), 2 * length));
                EXPECT_EQ(text.front(), '#');
                EXPECT_EQ(text.back(), '#');
                EXPECT_TRUE(std::equal(copy.begin() + 1, copy.end() - 1, source.begin() + static_cast<std::ptrdiff_t>(start)));
                EXPECT_EQ(copy.front(), 0xEE);
                EXPECT_EQ(copy.back(), 0xEE);
            }
        }
    }
}

} // namespace
