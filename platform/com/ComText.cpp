#include "ComText.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "ComError.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length prefix sits right before the first character.
constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

std::uint32_t *PrefixOf(BSTR text)
{
    return reinterpret_cast<std::uint32_t *>(reinterpret_cast<unsigned char *>(text) - kPrefixBytes);
}

bool IsCharacter(char32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

void AppendUtf16(std::vector<OLECHAR> &out, char32_t value)
{
    if (!IsCharacter(value)) {
        value = kReplacement;
    }
    if (value < 0x10000) {
        out.push_back(static_cast<OLECHAR>(value));
        return;
    }
    value -= 0x10000;
    out.push_back(static_cast<OLECHAR>(0xD800 + (value >> 10)));
    out.push_back(static_cast<OLECHAR>(0xDC00 + (value & 0x3FF)));
}

// Decodes one UTF-8 sequence at the front of text and drops it from text.
// An ill-formed sequence yields one U+FFFD; a byte that cannot continue it
// is left for the next call, so decoding picks up again right there.
char32_t TakeUtf8(std::string_view &text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t follow = 0;
    char32_t value = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1, value = lead & 0x1F, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2, value = lead & 0x0F, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3, value = lead & 0x07, lowest = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t i = 0; i < follow; ++i) {
        if (text.empty() || (static_cast<unsigned char>(text.front()) & 0xC0) != 0x80) {
            return kReplacement;
        }
        value = (value << 6) | (static_cast<unsigned char>(text.front()) & 0x3F);
        text.remove_prefix(1);
    }
    // Overlong forms and encoded surrogates are not characters.
    return value >= lowest && IsCharacter(value) ? value : kReplacement;
}

BSTR AllocateOrRaise(const std::vector<OLECHAR> &characters)
{
    if (characters.size() > std::numeric_limits<std::uint32_t>::max()) {
        ComIssueError(E_OUTOFMEMORY);
    }
    BSTR text = SysAllocStringLen(characters.data(), static_cast<std::uint32_t>(characters.size()));
    if (text == nullptr) {
        ComIssueError(E_OUTOFMEMORY);
    }
    return text;
}

} // namespace

BSTR SysAllocString(const OLECHAR *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const std::u16string_view view(text);
    if (view.size() > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<std::uint32_t>(view.size()));
}

BSTR SysAllocStringLen(const OLECHAR *text, std::uint32_t length)
{
    // The prefix counts bytes in 32 bits, so the characters must fit there.
    if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes) / sizeof(OLECHAR) - 1) {
        return nullptr;
    }
    const std::size_t characterBytes = std::size_t{length} * sizeof(OLECHAR);
    void *block = std::malloc(kPrefixBytes + characterBytes + sizeof(OLECHAR));
    if (block == nullptr) {
        return nullptr;
    }
    const auto byteLength = static_cast<std::uint32_t>(characterBytes);
    std::memcpy(block, &byteLength, kPrefixBytes);
    auto *characters = reinterpret_cast<BSTR>(static_cast<unsigned char *>(block) + kPrefixBytes);
    if (text != nullptr) {
        std::memcpy(characters, text, characterBytes);
    } else {
        std::memset(characters, 0, characterBytes);
    }
    characters[length] = 0;
    return characters;
}

void SysFreeString(BSTR text)
{
    if (text != nullptr) {
        std::free(PrefixOf(text));
    }
}

std::uint32_t SysStringLen(BSTR text)
{
    if (text == nullptr) {
        return 0;
    }
    std::uint32_t byteLength = 0;
    std::memcpy(&byteLength, PrefixOf(text), kPrefixBytes);
    return byteLength / static_cast<std::uint32_t>(sizeof(OLECHAR));
}

BSTR ConvertStringToBSTR(const char *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    std::string_view rest(text);
    std::vector<OLECHAR> characters;
    characters.reserve(rest.size());
    while (!rest.empty()) {
        AppendUtf16(characters, TakeUtf8(rest));
    }
    return AllocateOrRaise(characters);
}

BSTR ConvertWideToBSTR(const wchar_t *text)
{
    if (text == nullptr) {
        return nullptr;
    }
    std::vector<OLECHAR> characters;
    for (const wchar_t *at = text; *at != 0; ++at) {
        AppendUtf16(characters, static_cast<char32_t>(*at));
    }
    return AllocateOrRaise(characters);
}
