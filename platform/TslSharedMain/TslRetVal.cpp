#include "TslRetVal.h"

#include <cstring>

extern "C" const char emptyString[] = "";

TslRetVal::~TslRetVal() { Release(); }

void TslRetVal::Release()
{
    if (type == kTypeText) {
        delete[] value.text;
    }
    value.integer = 0;
    type = kTypeEmpty;
    status = kStatusNotFound;
}

void TslRetVal::SetText(const char *text)
{
    Release();
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    char *copy = new char[length + 1];
    if (length != 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    value.text = copy;
    type = kTypeText;
    status = kStatusFound;
}

void TslRetVal::SetInteger(std::int64_t integer)
{
    Release();
    value.integer = integer;
    type = kTypeInteger;
    status = kStatusFound;
}

TslRetVal::operator char const *() const
{
    return type == kTypeText && value.text != nullptr ? value.text : emptyString;
}
