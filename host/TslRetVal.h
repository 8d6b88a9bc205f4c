// TslRetVal: the host library's value holder, filled by AttributeSink::ReadBack.
//
// Layout (pinned below, identical on 32- and 64-bit builds):
//   bytes  0..7   value (a text pointer when type is kTypeText)
//   bytes  8..11  status, 0 = the value was found
//   bytes 12..19  reserved
//   bytes 20..23  type tag
//
// A text value is owned by the holder and freed by Release() or the
// destructor. Texts are allocated by the library (SetText), so a holder
// filled in one binary may be released in another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TslExport.h"

// The library's empty text, handed out by a holder that holds no text.
extern "C" TSL_EXPORT const char emptyString[];

class TSL_EXPORT TslRetVal {
public:
    static constexpr std::int32_t kStatusFound = 0;
    static constexpr std::int32_t kStatusNotFound = -1;

    static constexpr std::int32_t kTypeEmpty = 0;
    static constexpr std::int32_t kTypeInteger = 3;
    static constexpr std::int32_t kTypeText = 11;

    TslRetVal() = default;
    ~TslRetVal();
    TslRetVal(const TslRetVal &) = delete;
    TslRetVal &operator=(const TslRetVal &) = delete;

    // Frees a text value and returns the holder to "not found, empty".
    void Release();

    // Copies text into storage owned by the holder; status becomes found.
    void SetText(const char *text);
    // Stores an integer value; status becomes found.
    void SetInteger(std::int64_t value);

    std::int32_t Status() const { return status; }
    std::int32_t Type() const { return type; }
    std::int64_t Integer() const { return type == kTypeInteger ? value.integer : 0; }

    // The text value, or emptyString when the holder holds no text.
    operator char const *() const;

    union Value {
        char *text;
        std::int64_t integer;
    };

    Value value{};
    std::int32_t status = kStatusNotFound;
    std::int32_t reserved[2]{};
    std::int32_t type = kTypeEmpty;
};

static_assert(offsetof(TslRetVal, value) == 0);
static_assert(offsetof(TslRetVal, status) == 8);
static_assert(offsetof(TslRetVal, type) == 20);
static_assert(sizeof(TslRetVal) == 24);
