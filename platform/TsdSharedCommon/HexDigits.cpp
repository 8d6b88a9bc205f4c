#include "HexDigits.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TSD_HEX_X86 1
#endif

namespace tsd {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

#if defined(TSD_HEX_X86) && defined(__SSE2__)
// Sixteen bytes at a time with SSE2 (every x86-64 has it); the rest one at
// a time.
void WriteSse2(char *text, const std::uint8_t *bytes, std::size_t count)
{
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zeroChar = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('A' - '0' - 10);
    auto toDigits = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letterGap);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zeroChar), letters);
    };
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), lowNibble);
        const __m128i low = _mm_and_si128(in, lowNibble);
        // Interleave so that each byte's high digit comes first.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 2 * i), toDigits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 2 * i + 16), toDigits(_mm_unpackhi_epi8(high, low)));
    }
    WriteHexDigitsScalar(text + 2 * i, bytes + i, count - i);
}

// Thirty-two bytes at a time, the digits looked up with a byte shuffle;
// the rest goes to the SSE2 writer.
[[gnu::target("avx2")]] void WriteAvx2(char *text, const std::uint8_t *bytes, std::size_t count)
{
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i digits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kDigits)));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + i));
        const __m256i high = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(in, 4), lowNibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(in, lowNibble));
        // The unpacks interleave within each 128-bit lane: lane 0 holds
        // bytes 0-7 (first) and 8-15 (second), lane 1 bytes 16-23 and 24-31.
        const __m256i first = _mm256_unpacklo_epi8(high, low);
        const __m256i second = _mm256_unpackhi_epi8(high, low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(text + 2 * i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(text + 2 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    WriteSse2(text + 2 * i, bytes + i, count - i);
}
#endif

HexDigitWriter ChooseWriter()
{
    if (HexDigitWriter avx2 = Avx2HexDigitWriter()) {
        return avx2;
    }
    if (HexDigitWriter sse2 = Sse2HexDigitWriter()) {
        return sse2;
    }
    return WriteHexDigitsScalar;
}

} // namespace

void WriteHexDigitsScalar(char *text, const std::uint8_t *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

HexDigitWriter Sse2HexDigitWriter()
{
#if defined(TSD_HEX_X86) && defined(__SSE2__)
    return WriteSse2;
#else
    return nullptr;
#endif
}

HexDigitWriter Avx2HexDigitWriter()
{
#if defined(TSD_HEX_X86) && defined(__SSE2__)
    return __builtin_cpu_supports("avx2") ? WriteAvx2 : nullptr;
#else
    return nullptr;
#endif
}

void WriteHexDigits(char *text, const std::uint8_t *bytes, std::size_t count)
{
    // Reassembly hex-encodes every datagram it delivers, up to 65535 bytes:
    // the widest writer the processor runs, chosen on first use.
    static const HexDigitWriter writer = ChooseWriter();
    writer(text, bytes, count);
}

} // namespace tsd
