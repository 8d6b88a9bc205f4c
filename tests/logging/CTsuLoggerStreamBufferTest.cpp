// The line-gathering stream buffer on its own, with a logger that records
// what the buffer hands it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CTsuLogger.h"
#include "CTsuLoggerStreamBuffer.h"
#include "ComError.h"

namespace {

// Exercises a stream buffer that gathers characters into lines and hands each finished line to a
// CTsuLogger. RecordingLogger stands at the receiving end, keeps what arrives as LogCall entries
// and can be told to throw once. ProbeBuffer makes overflow callable, so the tests can send text
// either through an ostream or one character at a time. The logger is declared before the buffer
// in each test because the buffer still uses it while being destroyed.
struct LogCall {
    std::int32_t reserved;
    std::int32_t level;
    std::string message;
    bool hasSource;
    std::int32_t number;
};

class RecordingLogger final : public CTsuLogger {
public:
    void LogWide(std::int32_t, std::int32_t, const wchar_t *, const char *, std::int32_t) override
    {
        ADD_FAILURE() << "the stream buffer writes narrow text";
    }
    void Log(std::int32_t reserved, std::int32_t level, const char *message, const char *source,
             std::int32_t number) override
    {
        // The flag is cleared before the throw, so exactly one call fails, and the failed call is
        // not recorded.
        if (failNext) {
            failNext = false;
            throw ComError(E_FAIL);
        }
        // Only whether a source was given is kept, so no pointer outlives the call.
        calls.push_back({reserved, level, message, source != nullptr, number});
    }
    std::ostream &Stream(std::int32_t, const char *, std::int32_t) override { return unused; }
    bool IsEnabled(std::int32_t) const override { return false; }

    std::vector<LogCall> calls;
    bool failNext = false;

private:
    std::ostringstream unused;
};

// Opens the buffer's protected side to the tests.
class ProbeBuffer final : public CTsuLoggerStreamBuffer {
public:
    using CTsuLoggerStreamBuffer::CTsuLoggerStreamBuffer;
    using CTsuLoggerStreamBuffer::overflow;
    // With all three pointers null the stream has no room to store characters itself, so each one
    // must go through overflow.
    bool HasPutArea() const { return pbase() != nullptr || pptr() != nullptr || epptr() != nullptr; }
};

using Traits = std::char_traits<char>;

TEST(LoggerStreamBuffer, EveryCharacterReachesOverflow)
{
    RecordingLogger owner;
    ProbeBuffer buffer(&owner);
    std::ostream out(&buffer);
    // The number arrives without its own line break and is finished by the '\n' after it. The
    // flush adds no fourth call because nothing is pending.
    out << "ab\ncd\n" << 42 << '\n' << std::flush;
    EXPECT_FALSE(buffer.HasPutArea());
    ASSERT_EQ(owner.calls.size(), 3u);
    EXPECT_EQ(owner.calls[0].message, "ab");
    EXPECT_EQ(owner.calls[1].message, "cd");
    EXPECT_EQ(owner.calls[2].message, "42");
    for (const LogCall &call : owner.calls) {
        EXPECT_EQ(call.reserved, 0);
        EXPECT_EQ(call.level, 40000) << "the level a buffer starts with";
        EXPECT_FALSE(call.hasSource);
        EXPECT_EQ(call.number, 0);
    }
}

TEST(LoggerStreamBuffer, OverflowResults)
{
    RecordingLogger owner;
    ProbeBuffer buffer(&owner);
    // 0 differs from the end-of-file value, so the caller sees success.
    EXPECT_EQ(buffer.overflow(Traits::eof()), 0) << "end of file is taken, not passed on";
    EXPECT_EQ(buffer.overflow('\n'), '\n');
    EXPECT_TRUE(owner.calls.empty()) << "an empty line passes nothing on";
    EXPECT_EQ(buffer.overflow('x'), 'x');
    // to_int_type yields 233. Passing the char directly could give a negative number where char is
    // signed, and '\xFF' would then look like end of file.
    EXPECT_EQ(buffer.overflow(Traits::to_int_type('\xE9')), Traits::to_int_type('\xE9'))
        << "a byte above 127 is a character, not end of file";
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(buffer.overflow('\n'), '\n');
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].message, "x\xE9");
}

TEST(LoggerStreamBuffer, LinesCarryCurrentLevel)
{
    RecordingLogger owner;
    ProbeBuffer buffer(&owner);
    std::ostream out(&buffer);
    // The level is switched between finished lines. A negative level must pass through unchanged,
    // so the buffer does no filtering.
    buffer.SetLevel(-7);
    out << "low\n";
    buffer.SetLevel(90000);
    out << "high\n";
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[0].level, -7);
    EXPECT_EQ(owner.calls[1].level, 90000);
}

TEST(LoggerStreamBuffer, DestructionPassesOnPendingLine)
{
    RecordingLogger owner;
    {
        ProbeBuffer buffer(&owner);
        std::ostream out(&buffer);
        out << "done\ntail" << std::flush;
        // The flush does not push out "tail": an unfinished line waits for its line break or for
        // the end of the buffer.
        EXPECT_EQ(owner.calls.size(), 1u);
    }
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_EQ(owner.calls[1].message, "tail");
}

TEST(LoggerStreamBuffer, FailedLineIsNotRepeated)
{
    RecordingLogger owner;
    // The optional lets the test destroy the buffer at a chosen point while the logger lives on.
    std::optional<ProbeBuffer> buffer(std::in_place, &owner);
    buffer->overflow('a');
    owner.failNext = true;
    // The logger's exception reaches the caller here, and 'a' is dropped with the failed line;
    // otherwise the next line would arrive as "ab".
    EXPECT_THROW(buffer->overflow('\n'), ComError);
    buffer->overflow('b');
    buffer->overflow('\n');
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].message, "b");

    // A failure while the buffer is destroyed stays inside.
    buffer->overflow('c');
    owner.failNext = true;
    // The destructor tries to pass on "c" and the logger throws. An exception leaving a destructor
    // would normally end the program, so reaching the next line is part of the test.
    buffer.reset();
    EXPECT_EQ(owner.calls.size(), 1u);
}

} // namespace
