// The stream buffer behind a logger's output stream. It has no buffer
// area, so every character written reaches overflow, which gathers them
// and hands each completed line to the owning logger.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

class CTsuLogger;

class CTsuLoggerStreamBuffer : public std::streambuf {
public:
    explicit CTsuLoggerStreamBuffer(CTsuLogger *lineOwner) : owner(lineOwner) {}
    // Passes a pending line on like a line feed would.
    ~CTsuLoggerStreamBuffer() override;

    void SetLevel(std::int32_t lineLevel) { level = lineLevel; }
    std::int32_t Level() const { return level; }

    // Passes a pending line on now. For an owner that must do so while
    // it is still whole; a failure to write it is dropped, as nothing is
    // left to report it to.
    void PassOnFinalLine() noexcept;

protected:
    int_type overflow(int_type ch) override;

private:
    void PassOnPendingLine();

    CTsuLogger *owner;
    std::int32_t level = 40000;
    std::string pendingLine;
};
