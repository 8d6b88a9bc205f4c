#include "CTsuLoggerStreamBuffer.h"

#include <utility>

#include "CTsuLogger.h"

CTsuLoggerStreamBuffer::~CTsuLoggerStreamBuffer() { PassOnFinalLine(); }

void CTsuLoggerStreamBuffer::PassOnFinalLine() noexcept
{
    try {
        PassOnPendingLine();
    } catch (...) {
        // Called from destruction: an error cannot leave, and no writer
        // is there to hear of it.
    }
}

CTsuLoggerStreamBuffer::int_type CTsuLoggerStreamBuffer::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return 0;
    }
    const char character = traits_type::to_char_type(ch);
    if (character == '\n') {
        PassOnPendingLine();
    } else {
        pendingLine.push_back(character);
    }
    return ch;
}

void CTsuLoggerStreamBuffer::PassOnPendingLine()
{
    if (pendingLine.empty()) {
        return;
    }
    // The line leaves the buffer before it is written, so that a failed
    // write does not run it into the next line.
    const std::string line = std::exchange(pendingLine, {});
    owner->Log(0, level, line.c_str(), nullptr, 0);
}
