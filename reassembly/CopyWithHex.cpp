#include "CopyWithHex.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void CopyWithHexScalar(std::uint8_t *destination, char *text, const std::uint8_t *source, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = source[i];
        destination[i] = byte;
        text[2 * i] = kDigits[byte >> 4];
        text[2 * i + 1] = kDigits[byte & 0x0F];
    }
}

#if defined(__x86_64__)
// Thirty-two bytes at a time, the digits looked up with a byte shuffle.
[[gnu::target("avx2")]] void CopyWithHexAvx2(std::uint8_t *destination, char *text, const std::uint8_t *source,
                                             std::size_t count)
{
    const __m256i lowNibble = _mm256_set1_epi8(0x0F);
    const __m256i digits = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kDigits)));
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + i), in);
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
    CopyWithHexScalar(destination + i, text + 2 * i, source + i, count - i);
}

// Sixty-four bytes at a time: the same lookups, and the lanes put in
// order with a two-source permute of quadwords.
[[gnu::target("avx512f,avx512bw")]] void CopyWithHexAvx512(std::uint8_t *destination, char *text,
                                                           const std::uint8_t *source, std::size_t count)
{
    const __m512i lowNibble = _mm512_set1_epi8(0x0F);
    static constexpr char kDigitsEachLane[] = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    const __m512i digits = _mm512_loadu_si512(kDigitsEachLane);
    // Lane L of first holds the digits of bytes 16L to 16L + 7, of second
    // those of bytes 16L + 8 to 16L + 15.
    const __m512i lowerHalf = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i upperHalf = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    std::size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i in = _mm512_loadu_si512(source + i);
        _mm512_storeu_si512(destination + i, in);
        const __m512i high = _mm512_shuffle_epi8(digits, _mm512_and_si512(_mm512_srli_epi16(in, 4), lowNibble));
        const __m512i low = _mm512_shuffle_epi8(digits, _mm512_and_si512(in, lowNibble));
        const __m512i first = _mm512_unpacklo_epi8(high, low);
        const __m512i second = _mm512_unpackhi_epi8(high, low);
        _mm512_storeu_si512(text + 2 * i, _mm512_permutex2var_epi64(first, lowerHalf, second));
        _mm512_storeu_si512(text + 2 * i + 64, _mm512_permutex2var_epi64(first, upperHalf, second));
    }
    CopyWithHexAvx2(destination + i, text + 2 * i, source + i, count - i);
}
#endif

} // namespace

CopyWithHexWriter CopyWithHexScalarWriter() { return CopyWithHexScalar; }

CopyWithHexWriter CopyWithHexAvx2Writer()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") ? CopyWithHexAvx2 : nullptr;
#else
    return nullptr;
#endif
}

CopyWithHexWriter CopyWithHexAvx512Writer()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? CopyWithHexAvx512 : nullptr;
#else
    return nullptr;
#endif
}

void CopyWithHex(std::uint8_t *destination, char *text, const std::uint8_t *source, std::size_t count)
{
    // Chosen on first use: a 65535-byte datagram is most of what reassembly
    // spends on copies and text.
    static const CopyWithHexWriter writer = [] {
        if (CopyWithHexWriter widest = CopyWithHexAvx512Writer()) {
            return widest;
        }
        if (CopyWithHexWriter avx2 = CopyWithHexAvx2Writer()) {
            return avx2;
        }
        return CopyWithHexScalarWriter();
    }();
    writer(destination, text, source, count);
}
