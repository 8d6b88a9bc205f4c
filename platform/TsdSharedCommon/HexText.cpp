#include "TsdHexText.h"

#include <cstring>

#include "HexDigits.h"

namespace {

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
        tsd::WriteHexDigits(text, bytes, fit);
        written = 2 * fit;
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
            tsd::WriteHexDigitsScalar(text + written, bytes + i, 1);
            written += 2;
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
