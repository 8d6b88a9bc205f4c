/*
 * Checks that the scalar, chosen and available vector hex writers produce the same digits as a
 * simple table lookup. The list of writers is built at run time, since a vector writer may be
 * missing, and one sweep drives each of them over many lengths and offsets. Guard characters
 * around the output catch writes outside it. A separate check covers which vector writers an
 * x86-64 build offers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HexDigits.h"

namespace {

// The reference the vector writers must match byte for byte.
std::string ReferenceDigits(const std::uint8_t *bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0xAB gives digits[10], 'A', then digits[11], 'B'.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

struct Writer {
    const char *name;
    tsd::HexDigitWriter write;
};

std::vector<Writer> AvailableWriters()
{
    std::vector<Writer> writers{{"scalar", tsd::WriteHexDigitsScalar}, {"chosen", tsd::WriteHexDigits}};
    // A null writer means that instruction set is not on offer, so it is left out rather than
    // called.
    if (tsd::HexDigitWriter sse2 = tsd::Sse2HexDigitWriter()) {
        writers.push_back({"sse2", sse2});
    }
    if (tsd::HexDigitWriter avx2 = tsd::Avx2HexDigitWriter()) {
        writers.push_back({"avx2", avx2});
    }
    return writers;
}

TEST(HexDigits, EveryWriterMatchesTheReferenceAtEveryLengthAndAlignment)
{
    // Lengths across the 16- and 32-byte block edges and up to the largest
    // datagram; every alignment of source and destination within a block.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 200; ++n) {
        lengths.push_back(n);
    }
    for (std::size_t n : {1023u, 1024u, 1025u, 2000u, 65000u, 65535u}) {
        lengths.push_back(n);
    }
    std::mt19937 random(12);
    std::vector<std::uint8_t> source(65535 + 64);
    for (auto &byte : source) {
        byte = static_cast<std::uint8_t>(random());
    }
    // Every byte value is in the first 256 bytes, whatever the generator.
    for (int i = 0; i < 256; ++i) {
        source[static_cast<std::size_t>(i) + 7] = static_cast<std::uint8_t>(i);
    }
    // Two characters for each source byte, plus room for the destination offset and the guard
    // after the last digit.
    std::vector<char> text(2 * source.size() + 128);
    for (const Writer &writer : AvailableWriters()) {
        SCOPED_TRACE(writer.name);
        for (std::size_t length : lengths) {
            for (std::size_t from = 0; from < 32; from += length > 1024 ? 7 : 1) {
                // 5 and 32 share no factor, so when from steps by 1 each destination offset comes
                // up once: 1 gives 5, 7 gives 3.
                const std::size_t to = (from * 5) % 32;
                std::memset(text.data(), '#', text.size());
                writer.write(text.data() + to, source.data() + from, length);
                ASSERT_EQ(std::string(text.data() + to, 2 * length), ReferenceDigits(source.data() + from, length))
                    << "length " << length << ", source offset " << from;
                // The writers add no terminator, so the guard must survive directly after the last
                // digit.
                ASSERT_EQ(text[to + 2 * length], '#') << "wrote past the digits, length " << length;
                if (to > 0) {
                    ASSERT_EQ(text[to - 1], '#') << "wrote before the digits";
                }
            }
        }
    }
}

TEST(HexDigits, X86BuildsOfferTheVectorWriters)
{
#if defined(__x86_64__)
    EXPECT_NE(tsd::Sse2HexDigitWriter(), nullptr);
    // The AVX2 writer depends on the processor too: it must be null exactly where the CPU lacks
    // AVX2.
    EXPECT_EQ(tsd::Avx2HexDigitWriter() != nullptr, __builtin_cpu_supports("avx2") != 0);
#else
    GTEST_SKIP() << "not an x86-64 build";
#endif
}

} // namespace
