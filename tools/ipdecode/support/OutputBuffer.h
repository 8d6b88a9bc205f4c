// Buffered text output to a file descriptor, with the few formatting
// helpers the writers need (no streams, no locale, no allocation once the
// buffer has grown).
//
// Writers call EndRecord after each complete line or JSON object: the
// buffer is written out only there, so what reaches the descriptor always
// ends at a record boundary.
#pragma once

#include <cstdint>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace tsp::ipdecode {

class OutputBuffer {
public:
    explicit OutputBuffer(int fd) : fd_(fd) { text_.reserve(kFlushThreshold * 2); }
    // Left by an exception, the buffer writes out only its whole records.
    ~OutputBuffer()
    {
        if (std::uncaught_exceptions() > 0) {
            DropUnfinished();
        }
        Flush();
    }
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;

    OutputBuffer &Put(std::string_view text)
    {
        text_.append(text);
        return *this;
    }
    OutputBuffer &Put(char c)
    {
        text_.push_back(c);
        return *this;
    }
    OutputBuffer &Int(std::int64_t value);
    OutputBuffer &Unsigned(std::uint64_t value);
    // value right-aligned in width characters.
    OutputBuffer &Padded(std::uint64_t value, int width);
    // text left-aligned in width characters.
    OutputBuffer &Column(std::string_view text, int width);
    OutputBuffer &Hex(std::uint64_t value, int digits);
    // 32-bit address, most significant byte first, as a.b.c.d.
    OutputBuffer &Dotted(std::uint32_t address);
    // Seconds with six decimals from a count of microseconds.
    OutputBuffer &Seconds(std::int64_t micros);
    // A JSON string literal, quotes included.
    OutputBuffer &JsonString(std::string_view text);

    // A record is complete: write out if enough has gathered.
    void EndRecord()
    {
        if (text_.size() >= kFlushThreshold) {
            Flush();
        }
        recordEnd_ = text_.size();
    }
    // Forgets what was put since the last record ended, an open parcel
    // whole: what a record cut short by an error left behind.
    void DropUnfinished();
    // Writes everything out; false (and nothing more is written) once the
    // descriptor has refused a write.
    bool Flush();
    bool Failed() const { return failed_; }
    // The errno of the refused write, 0 before one.
    int ErrorNumber() const { return errorNumber_; }
    // Characters gathered and not yet written (within a record: its length so far).
    std::size_t Pending() const { return text_.size(); }

    // For a worker of -j: what is put between BeginParcel and EndParcel
    // goes out as one parcel of WorkerParcels.h (none when nothing was
    // put), and a flush in between keeps the open parcel back.
    void BeginParcel(std::uint8_t kind, std::uint64_t key);
    void EndParcel();
    bool InParcel() const { return parcelStart_ != SIZE_MAX; }
    // A whole parcel between what was put before and what is put after: an
    // open parcel ends before it and opens again after it, with its kind
    // and key.
    void PutParcel(std::uint8_t kind, std::uint64_t key, std::string_view body);

private:
    static constexpr std::size_t kFlushThreshold = 64 * 1024;

    int fd_;
    bool failed_ = false;
    int errorNumber_ = 0;
    std::string text_;
    std::size_t parcelStart_ = SIZE_MAX;  // where the open parcel's header is
    std::size_t recordEnd_ = 0;           // where the last whole record ends
};

} // namespace tsp::ipdecode
