// COM texts (BSTR): 16-bit characters preceded by their length in bytes
// and followed by a terminator. A null BSTR counts as an empty text.
#pragma once

#include <cstdint>
#include <utility>

#include "TslExport.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR *;

// A new text holding text up to its terminator, or null when text is null
// or memory runs out.
TSL_EXPORT BSTR SysAllocString(const OLECHAR *text);
// A new text of length characters, copied from text, or left zeroed when
// text is null. Null when memory runs out or the length cannot be stored.
TSL_EXPORT BSTR SysAllocStringLen(const OLECHAR *text, std::uint32_t length);
TSL_EXPORT void SysFreeString(BSTR text);
// Characters in text, terminator excluded; 0 for null.
TSL_EXPORT std::uint32_t SysStringLen(BSTR text);

// Narrow text (UTF-8 here, the system's narrow code page) as a new COM
// text; ill-formed bytes become U+FFFD. Null gives null. Raises ComError
// with E_OUTOFMEMORY when the text cannot be allocated.
TSL_EXPORT BSTR ConvertStringToBSTR(const char *text);
// Wide text (UTF-32 here) as a new COM text, characters beyond 16 bits as
// surrogate pairs; values that are no character become U+FFFD. Null gives
// null. Raises ComError with E_OUTOFMEMORY like ConvertStringToBSTR.
TSL_EXPORT BSTR ConvertWideToBSTR(const wchar_t *text);

// Owns one COM text and frees it at the end of its life.
class ComBstr {
public:
    ComBstr() = default;
    // Takes ownership of text.
    explicit ComBstr(BSTR text) : text_(text) {}
    ~ComBstr() { SysFreeString(text_); }
    ComBstr(ComBstr &&other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    ComBstr &operator=(ComBstr &&other) noexcept
    {
        if (this != &other) {
            SysFreeString(std::exchange(text_, std::exchange(other.text_, nullptr)));
        }
        return *this;
    }
    ComBstr(const ComBstr &) = delete;
    ComBstr &operator=(const ComBstr &) = delete;

    BSTR Get() const { return text_; }
    std::uint32_t Length() const { return SysStringLen(text_); }

private:
    BSTR text_ = nullptr;
};
