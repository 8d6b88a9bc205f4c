#include "OutputBuffer.h"

#include <unistd.h>

#include <charconv>
#include <cstring>

#include "WorkerParcels.h"
#include "WriteAll.h"

namespace tsp::ipdecode {

OutputBuffer &OutputBuffer::Int(std::int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, result.ptr);
    return *this;
}

OutputBuffer &OutputBuffer::Unsigned(std::uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, result.ptr);
    return *this;
}

OutputBuffer &OutputBuffer::Padded(std::uint64_t value, int width)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const int length = static_cast<int>(result.ptr - digits);
    if (length < width) {
        text_.append(static_cast<std::size_t>(width - length), ' ');
    }
    text_.append(digits, result.ptr);
    return *this;
}

OutputBuffer &OutputBuffer::Column(std::string_view text, int width)
{
    text_.append(text);
    if (static_cast<int>(text.size()) < width) {
        text_.append(static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return *this;
}

OutputBuffer &OutputBuffer::Hex(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char out[16];
    int count = 0;
    do {
        out[count++] = kDigits[value & 0xF];
        value >>= 4;
    } while ((value != 0 || count < digits) && count < 16);
    while (count > 0) {
        text_.push_back(out[--count]);
    }
    return *this;
}

OutputBuffer &OutputBuffer::Dotted(std::uint32_t address)
{
    Unsigned(address >> 24).Put('.');
    Unsigned((address >> 16) & 0xFF).Put('.');
    Unsigned((address >> 8) & 0xFF).Put('.');
    return Unsigned(address & 0xFF);
}

OutputBuffer &OutputBuffer::Seconds(std::int64_t micros)
{
    // Work on the magnitude in unsigned arithmetic: negating the smallest
    // 64-bit value would overflow.
    std::uint64_t magnitude = static_cast<std::uint64_t>(micros);
    if (micros < 0) {
        Put('-');
        magnitude = ~magnitude + 1;
    }
    Unsigned(magnitude / 1000000).Put('.');
    const std::uint64_t fraction = magnitude % 1000000;
    char digits[6];
    std::uint64_t rest = fraction;
    for (int i = 5; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    text_.append(digits, sizeof digits);
    return *this;
}

OutputBuffer &OutputBuffer::JsonString(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    text_.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': text_.append("\\\""); break;
        case '\\': text_.append("\\\\"); break;
        case '\n': text_.append("\\n"); break;
        case '\r': text_.append("\\r"); break;
        case '\t': text_.append("\\t"); break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                // Decode text is plain ASCII; anything else is escaped byte
                // by byte so that the line stays valid JSON whatever it holds.
                text_.append("\\u00");
                text_.push_back(kDigits[byte >> 4]);
                text_.push_back(kDigits[byte & 0xF]);
            } else {
                text_.push_back(c);
            }
        }
    }
    text_.push_back('"');
    return *this;
}

void OutputBuffer::BeginParcel(std::uint8_t kind, std::uint64_t key)
{
    parcelStart_ = text_.size();
    PutParcelHeader(text_, static_cast<ParcelKind>(kind), key, 0);
}

void OutputBuffer::EndParcel()
{
    const std::size_t length = text_.size() - parcelStart_ - kParcelHeaderSize;
    if (length == 0) {
        text_.resize(parcelStart_);
    } else {
        const auto length32 = static_cast<std::uint32_t>(length);
        std::memcpy(text_.data() + parcelStart_ + 9, &length32, 4);
    }
    parcelStart_ = SIZE_MAX;
    EndRecord();
}

void OutputBuffer::PutParcel(std::uint8_t kind, std::uint64_t key, std::string_view body)
{
    const bool reopen = InParcel();
    std::uint8_t openKind = 0;
    std::uint64_t openKey = 0;
    if (reopen) {
        openKind = static_cast<std::uint8_t>(text_[parcelStart_]);
        std::memcpy(&openKey, text_.data() + parcelStart_ + 1, sizeof openKey);
        EndParcel();
    }
    BeginParcel(kind, key);
    Put(body);
    EndParcel();
    if (reopen) {
        BeginParcel(openKind, openKey);
    }
}

void OutputBuffer::DropUnfinished()
{
    if (parcelStart_ != SIZE_MAX) {
        text_.resize(parcelStart_);
        parcelStart_ = SIZE_MAX;
    } else if (recordEnd_ < text_.size()) {
        text_.resize(recordEnd_);
    }
    recordEnd_ = text_.size();
}

bool OutputBuffer::Flush()
{
    // An open parcel stays until it is whole.
    const std::size_t end = parcelStart_ == SIZE_MAX ? text_.size() : parcelStart_;
    if (!failed_ && end > 0) {
        errorNumber_ = WriteAll(fd_, text_.data(), end);
        failed_ = errorNumber_ != 0;
    }
    text_.erase(0, end);
    if (parcelStart_ != SIZE_MAX) {
        parcelStart_ = 0;
    }
    recordEnd_ = recordEnd_ > end ? recordEnd_ - end : 0;
    return !failed_;
}

} // namespace tsp::ipdecode
