// The logger's operations on a bound logger: what reaches the category
// log's Write through Log, LogWide and the line stream, with which source
// and number, and IsEnabled against the service's threshold.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>

#include "CTsuLoggerTslLogging.h"
#include "ComError.h"
#include "LoggerTestSupport.h"
#include "TestLogService.h"

namespace tsp::test::logging {
namespace {

// Holds a logger that is already bound to the fixture's host, so a test body can write at once. A
// test that needs other host settings resets the logger, changes the host and calls BindLogger
// again, since values such as the threshold are asked for during binding.
class BoundLoggerTest : public ComThreadTest {
protected:
    // Binds a new logger to host as it is set up now.
    void BindLogger()
    {
        // emplace destroys a logger still held before it builds the new one.
        logger.emplace(kCategory, nullptr);
        // S_OK does not prove that the logger is bound: Bind also returns it when the threshold
        // step fails, as a later test shows. SetUp therefore checks IsBound as well.
        ASSERT_EQ(logger->Bind(nullptr, nullptr), S_OK);
    }
    void SetUp() override
    {
        ComThreadTest::SetUp();
        BindLogger();
        ASSERT_TRUE(logger->IsBound());
    }
    void TearDown() override
    {
        // The logger has to go first: the base fixture leaves COM, and the logger's interfaces
        // must be released before that.
        logger.reset();
        ComThreadTest::TearDown();
    }

    // Declared before the logger and so destroyed after it; the host's destructor expects that no
    // service, category log or companion is still alive.
    TestLogHost host;
    std::optional<CTsuLoggerTslLogging> logger;
};

// The first line feed completes "abc", the second ends an empty line, and "de" stays in the
// buffer. One write is therefore expected both before and after the logger is destroyed.
TEST_F(BoundLoggerTest, StreamPassesOnEachCompletedLineOnce)
{
    logger->Stream(50000, nullptr, 0) << "abc\n\nde";
    ASSERT_EQ(host.writes.size(), 1u) << "the empty line passes nothing on";
    const WriteRecord &w = host.writes[0];
    EXPECT_EQ(w.text, u"");
    EXPECT_EQ(w.level, 50000);
    EXPECT_EQ(w.message, u"abc");
    // A line without a source arrives with an empty source, not a null one; a null BSTR would be
    // std::nullopt here and fail the comparison.
    EXPECT_EQ(w.source, u"");
    EXPECT_EQ(w.number, 0);

    logger.reset();
    EXPECT_EQ(host.writes.size(), 1u) << "the binding ends first, so the pending line is dropped";
}

TEST_F(BoundLoggerTest, FlushLeavesLinePending)
{
    std::ostream &out = logger->Stream(40000, nullptr, 0);
    // std::flush syncs the buffer without adding a character, so the text has to wait; std::endl
    // below adds the line feed that completes the line.
    out << "no line feed yet" << std::flush;
    EXPECT_TRUE(host.writes.empty());
    out << std::endl;
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].message, u"no line feed yet");
}

TEST_F(BoundLoggerTest, StreamLinesGoWithStoredSourceAndNumber)
{
    logger->Stream(45000, "parser", 7) << "first\n";
    // The 7 is passed without a source, so it does not reach Write: this line arrives with number
    // 0.
    logger->Stream(46000, nullptr, 7) << "second\n";
    ASSERT_EQ(host.writes.size(), 2u);
    EXPECT_EQ(host.writes[0].source, u"parser");
    EXPECT_EQ(host.writes[0].number, 7);
    EXPECT_EQ(host.writes[0].level, 45000);
    // A Stream call without a source clears the stored one.
    EXPECT_EQ(host.writes[1].source, u"");
    EXPECT_EQ(host.writes[1].number, 0);
    EXPECT_EQ(host.writes[1].level, 46000);
}

// One row of the source rules: the stored pair goes to Stream, the call pair to the log operation,
// and source and number are what Write should get.
struct SourceCase {
    const char *name;
    bool wide;
    // What a Stream call stored first; no Stream call when storedSource is
    // null and storedNumber is 0.
    const char *storedSource;
    int storedNumber;
    // Null means that the call names no source; "" counts as one, so the 9 given with it is passed
    // on.
    const char *callSource;
    int callNumber;
    std::u16string source;
    int number;
};

// The call's source wins over the stored one, and a call number other than 0 wins over the stored
// number. With "parser" and 7 stored, a call with null and 3 gives "parser" and 3, and one with
// "call" and 0 gives "call" and 7. With no source from either side the number is 0 from Log and -1
// from LogWide, whatever number was given.
const SourceCase kSourceCases[] = {
    {"LogAlone", false, nullptr, 0, nullptr, 0, u"", 0},
    {"LogWideAlone", true, nullptr, 0, nullptr, 0, u"", -1},
    {"LogAloneIgnoresNumber", false, nullptr, 0, nullptr, 5, u"", 0},
    {"LogWideAloneIgnoresNumber", true, nullptr, 0, nullptr, 5, u"", -1},
    {"CallSourceWithStoredNumber", false, nullptr, 0, "call", 0, u"call", -1},
    {"CallSourceAndNumber", false, nullptr, 0, "call", 9, u"call", 9},
    {"EmptyCallSourceCounts", false, nullptr, 0, "", 9, u"", 9},
    {"StoredSource", false, "parser", 7, nullptr, 0, u"parser", 7},
    {"StoredSourceWide", true, "parser", 7, nullptr, 0, u"parser", 7},
    {"StoredSourceCallNumber", false, "parser", 7, nullptr, 3, u"parser", 3},
    {"CallSourceStoredNumber", false, "parser", 7, "call", 0, u"call", 7},
    {"StoredNumberWithoutSource", false, nullptr, 7, nullptr, 0, u"", 0},
    {"StoredNumberWithoutSourceWide", true, nullptr, 7, nullptr, 0, u"", -1},
    {"SourceConverted", false, nullptr, 0, "Zähler", 1, u"Zähler", 1},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its bytes.
void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.name; }

class SourceRulesTest : public BoundLoggerTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRulesTest, WriteGetsSourceAndNumber)
{
    const SourceCase &c = GetParam();
    // Stream stores its source and number even if nothing is written to it, so this adds no record
    // and the single write expected below comes from the log operation.
    if (c.storedSource != nullptr || c.storedNumber != 0) {
        logger->Stream(40000, c.storedSource, c.storedNumber);
    }
    // A level far below the threshold: the log operations do not ask
    // IsEnabled.
    if (c.wide) {
        logger->LogWide(0, 5, L"message", c.callSource, c.callNumber);
    } else {
        logger->Log(0, 5, "message", c.callSource, c.callNumber);
    }
    ASSERT_EQ(host.writes.size(), 1u);
    const WriteRecord &w = host.writes[0];
    EXPECT_EQ(w.text, u"");
    EXPECT_EQ(w.level, 5);
    EXPECT_EQ(w.message, u"message");
    EXPECT_EQ(w.source, c.source);
    EXPECT_EQ(w.number, c.number);
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(LogAndLogWide, SourceRulesTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

TEST_F(BoundLoggerTest, MessagesAreConverted)
{
    logger->Log(0, 1, "Zähler €", nullptr, 0);
    logger->LogWide(0, 1, L"wide \U0001F600", nullptr, 0);
    logger->Log(0, 1, nullptr, nullptr, 0);
    logger->LogWide(0, 1, nullptr, nullptr, 0);
    ASSERT_EQ(host.writes.size(), 4u);
    EXPECT_EQ(host.writes[0].message, u"Zähler €");
    // One character outside the basic plane has to arrive as the surrogate pair D83D DE00.
    EXPECT_EQ(host.writes[1].message, u"wide \U0001F600");
    EXPECT_EQ(host.writes[2].message, std::nullopt) << "a null message is a null text";
    EXPECT_EQ(host.writes[3].message, std::nullopt);
}

// The description travels beside the HRESULT: the host sets it as COM error information when the
// step fails, and the raised ComError has to carry both. Every failing call sets it anew, so the
// second pass does not depend on the first.
TEST_F(BoundLoggerTest, FailedWriteRaisesComErrorWithServiceInformation)
{
    host.failAt = Step::Write;
    host.failure = static_cast<HRESULT>(0x80070005u);
    host.failureDescription = u"log is full";
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "LogWide" : "Log");
        try {
            if (wide) {
                logger->LogWide(0, 1, L"m", nullptr, 0);
            } else {
                logger->Log(0, 1, "m", nullptr, 0);
            }
            ADD_FAILURE() << "no error raised";
        } catch (const ComError &error) {
            EXPECT_EQ(error.Error(), host.failure);
            EXPECT_EQ(error.Description(), u"log is full");
        }
    }
}

// An output stream catches what its buffer throws and sets badbit; it rethrows the exception if
// its mask contains badbit. Both ways are tried on the same stream.
TEST_F(BoundLoggerTest, FailedWriteThroughStreamFollowsStreamRules)
{
    host.failAt = Step::Write;
    std::ostream &out = logger->Stream(40000, nullptr, 0);
    out << "quiet\n";
    EXPECT_TRUE(out.bad()) << "the stream takes the buffer's error as badbit";

    // The state must be cleared before the mask is set, because exceptions() throws at once when a
    // bit it covers is already set.
    out.clear();
    out.exceptions(std::ios::badbit);
    EXPECT_THROW(out << "loud\n", ComError);
    out.exceptions(std::ios::goodbit);
    out.clear();

    host.failAt = Step::None;
    out << "next\n";
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].message, u"next") << "a failed line does not run into the next one";
}

TEST_F(BoundLoggerTest, PendingLineGoesOutWhenCategoryLogOutlivesBinding)
{
    // A binding that failed at the threshold keeps its log: the last
    // partial line reaches it at destruction, without a source.
    logger.reset();
    // This fails the threshold step alone, so a Write on the log that was already fetched still
    // succeeds.
    host.failAt = Step::GetThreshold;
    BindLogger();
    ASSERT_FALSE(logger->IsBound());
    logger->Stream(45000, "parser", 7) << "tail";
    EXPECT_TRUE(host.writes.empty());

    logger.reset();
    ASSERT_EQ(host.writes.size(), 1u);
    EXPECT_EQ(host.writes[0].message, u"tail");
    EXPECT_EQ(host.writes[0].level, 45000);
    EXPECT_EQ(host.writes[0].source, u"");
    EXPECT_EQ(host.writes[0].number, 0);
}

// One pass binds with the category disabled, the other does not call Bind; in both the log
// operations must return without an error and without a call to the host.
TEST_F(BoundLoggerTest, LoggerWithoutCategoryLogCallsNothing)
{
    for (const bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "category disabled" : "never bound");
        logger.reset();
        host.categoryEnabled = false;
        if (registered) {
            BindLogger();
        } else {
            logger.emplace(kCategory, nullptr);
        }
        // Taken after binding, because the binding itself records calls.
        const std::size_t callsBefore = host.calls.size();
        logger->Log(0, 50000, "dropped", "source", 1);
        logger->LogWide(0, 50000, L"dropped", nullptr, 0);
        EXPECT_EQ(host.calls.size(), callsBefore);
        EXPECT_TRUE(host.writes.empty());
    }
}

struct ThresholdCase {
    std::int32_t threshold;
    std::int32_t level;
    bool enabled;
};

void PrintTo(const ThresholdCase &c, std::ostream *os) { *os << c.threshold << '/' << c.level; }

class IsEnabledTest : public BoundLoggerTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(IsEnabledTest, ComparesLevelWithServiceThreshold)
{
    const ThresholdCase &c = GetParam();
    // Binding asks the service for its threshold, so the value has to be in place before
    // BindLogger runs.
    logger.reset();
    host.threshold = c.threshold;
    BindLogger();
    EXPECT_EQ(logger->IsEnabled(c.level), c.enabled) << c.threshold << " / " << c.level;
}

// The threshold itself is enabled, and the comparison is signed: -5 enables -5 but not -6. -1 is
// the exception among the negative values, as even INT_MAX stays disabled there.
INSTANTIATE_TEST_SUITE_P(Levels, IsEnabledTest,
                         ::testing::Values(ThresholdCase{40000, 40000, true}, ThresholdCase{40000, 40001, true},
                                           ThresholdCase{40000, INT_MAX, true},
                                           ThresholdCase{40000, 39999, false}, ThresholdCase{40000, 0, false},
                                           ThresholdCase{40000, -1, false},
                                           ThresholdCase{40000, INT_MIN, false}, ThresholdCase{0, 0, true},
                                           ThresholdCase{0, -1, false}, ThresholdCase{-5, -5, true},
                                           ThresholdCase{-5, -6, false}, ThresholdCase{INT_MIN, INT_MIN, true},
                                           // -1 from the service enables nothing.
                                           ThresholdCase{-1, -1, false}, ThresholdCase{-1, INT_MAX, false}));

TEST_F(BoundLoggerTest, UnboundLoggerEnablesNothing)
{
    logger.reset();
    logger.emplace(kCategory, nullptr);
    for (const std::int32_t level : {INT_MIN, -1, 0, 40000, INT_MAX}) {
        EXPECT_FALSE(logger->IsEnabled(level)) << level;
    }
}

} // namespace
} // namespace tsp::test::logging
