#include "TsdHexText.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of a hex digit, or -1.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Writes the digits of count bytes back to back; returns the bytes done.
// Reassembly hex-encodes every datagram it delivers, up to 65535 bytes, so
// this loop is on the decoder's hot path: sixteen bytes at a time where the
// processor has SSE2 (every x86-64 does), one at a time otherwise.
std::size_t WriteDigits(char *text, const std::uint8_t *bytes, std::size_t count)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zeroChar = _mm_set1_epi8('0');
    const __m128i letterGap = _mm_set1_epi8('A' - '0' - 10);
    auto toDigits = [&](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letterGap);
        return _mm_add_epi8(_mm_add_epi8(nibbles, zeroChar), letters);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(in, 4), lowNibble);
        const __m128i low = _mm_and_si128(in, lowNibble);
        // Interleave so that each byte's high digit comes first.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 2 * i), toDigits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(text + 2 * i + 16), toDigits(_mm_unpackhi_epi8(high, low)));
    }
#endif
    for (; i < count; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return count;
}

} // namespace

extern "C" std::int32_t tsHexByteStrFromArray(char *text, std::int32_t textCapacity, std::int32_t,
                                              const std::uint8_t *bytes, std::int32_t byteCount,
                                              const char *separator, const char *)
{
    if (text == nullptr || textCapacity <= 0) {
        return 0;
    }
    const std::size_t sepLength = separator != nullptr ? std::strlen(separator) : 0;
    // Room for characters, the terminator excluded.
    const std::size_t room = static_cast<std::size_t>(textCapacity) - 1;
    std::size_t written = 0;
    const std::size_t count = bytes != nullptr && byteCount > 0 ? static_cast<std::size_t>(byteCount) : 0;

    if (sepLength == 0) {
        // The common case: digits back to back.
        const std::size_t fit = room / 2 < count ? room / 2 : count;
        written = 2 * WriteDigits(text, bytes, fit);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t gap = i == 0 ? 0 : sepLength;
            if (written + gap + 2 > room) {
                break;
            }
            if (gap != 0) {
                std::memcpy(text + written, separator, gap);
                written += gap;
            }
            text[written++] = kDigits[bytes[i] >> 4];
            text[written++] = kDigits[bytes[i] & 0x0F];
        }
    }
    text[written] = '\0';
    return static_cast<std::int32_t>(written);
}

extern "C" bool tsHexLineToBinary(const char *text, std::uint8_t *bytes, std::uint16_t &byteCount,
                                  std::uint16_t byteCapacity)
{
    byteCount = 0;
    if (text == nullptr) {
        return false;
    }
    std::size_t produced = 0;
    const char *p = text;
    while (p[0] != '\0') {
        const int high = DigitValue(p[0]);
        const int low = high < 0 ? -1 : DigitValue(p[1]);
        if (low < 0 || produced >= byteCapacity || bytes == nullptr) {
            byteCount = static_cast<std::uint16_t>(produced);
            return false;
        }
        bytes[produced++] = static_cast<std::uint8_t>((high << 4) | low);
        p += 2;
    }
    byteCount = static_cast<std::uint16_t>(produced);
    return true;
}
