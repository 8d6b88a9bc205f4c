// Binding a logger to the logging service: the calls made and their order
// for every way the service can answer, and the end of the binding when
// the logger is destroyed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CTsuLoggerTslLogging.h"
#include "ComRuntime.h"
#include "LoggerTestSupport.h"
#include "TestLogService.h"

namespace tsp::test::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Binds a CTsuLoggerTslLogging to a TestLogHost that plays the logging service, its category log
// and a companion object. The host notes each call as a text, can fail at a chosen Step, and
// counts live objects, so a test compares both the order of calls and what is still held. BindTest
// walks a table of service answers from binding to destruction; the BindingTest cases cover
// binding again, the COM state of the thread, the texts used and the retry made by Stream. COM
// must be entered before any object is created and left after the last one is released.
constexpr HRESULT kServiceFailure = static_cast<HRESULT>(0x80070005u);

// These texts must match the host's notes letter by letter, since the call lists are compared as
// strings.
const std::string kCreateService = "Create(service)";
const std::string kRunService = "Run(service)";
const std::string kReleaseService = "Release(service)";
const std::string kSetNoClientText = "SetClientText(null)";
const std::string kIsEnabled = std::string("IsCategoryEnabled(") + kCategory + ")";
const std::string kGetLog = std::string("GetCategoryLog(") + kCategory + ")";
const std::string kGetThreshold = "GetThreshold";
const std::string kCreateCompanion = "Create(companion)";
const std::string kReleaseCompanion = "Release(companion)";
const std::string kReleaseLog = "Release(category log)";

struct BindCase {
    const char *name;
    bool registerService;
    bool categoryEnabled;
    Step failAt;
    std::vector<std::string> calls;
    // Says nothing about being bound: a disabled category gives S_OK without a binding, and a
    // missing companion gives a failure with one.
    HRESULT result;
    bool bound;
    // True as soon as a category log was handed out, even if the threshold could not be read
    // afterwards.
    bool holdsCategoryLog;
    bool holdsCompanion;
};

// Each failure cuts the list after the failing call, but the companion is still requested, with or
// without a service. A service that ran and gave its interface is released after the companion's
// creation; one that could not run or lacks the interface is released before it. The companion's
// failure is the only one that reaches the result.
const BindCase kBindCases[] = {
    {"Bound", true, true, Step::None,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kGetLog, kGetThreshold, kCreateCompanion,
      kReleaseService},
     S_OK, true, true, true},
    {"CategoryDisabled", true, false, Step::None,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kCreateCompanion, kReleaseService},
     S_OK, false, false, true},
    {"ServiceNotRegistered", false, true, Step::None, {kCreateCompanion}, S_OK, false, false, true},
    {"ServiceCannotBeCreated", true, true, Step::CreateService, {kCreateService, kCreateCompanion},
     S_OK, false, false, true},
    {"ServiceCannotRun", true, true, Step::RunService,
     {kCreateService, kRunService, kReleaseService, kCreateCompanion}, S_OK, false, false, true},
    {"ServiceLacksInterface", true, true, Step::QueryService,
     {kCreateService, kRunService, kReleaseService, kCreateCompanion}, S_OK, false, false, true},
    {"SetClientTextFails", true, true, Step::SetClientText,
     {kCreateService, kRunService, kSetNoClientText, kCreateCompanion, kReleaseService},
     S_OK, false, false, true},
    {"IsCategoryEnabledFails", true, true, Step::IsCategoryEnabled,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kCreateCompanion, kReleaseService},
     S_OK, false, false, true},
    {"GetCategoryLogFails", true, true, Step::GetCategoryLog,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kGetLog, kCreateCompanion, kReleaseService},
     S_OK, false, false, true},
    {"NoCategoryLogHandedOut", true, true, Step::NullCategoryLog,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kGetLog, kCreateCompanion, kReleaseService},
     S_OK, false, false, true},
    // The log stays held: messages still reach it, but nothing is enabled.
    {"GetThresholdFails", true, true, Step::GetThreshold,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kGetLog, kGetThreshold, kCreateCompanion,
      kReleaseService},
     S_OK, false, true, true},
    {"CompanionCannotBeCreated", true, true, Step::CreateCompanion,
     {kCreateService, kRunService, kSetNoClientText, kIsEnabled, kGetLog, kGetThreshold, kCreateCompanion,
      kReleaseService},
     kServiceFailure, true, true, false},
};

void PrintTo(const BindCase &c, std::ostream *os) { *os << c.name; }

class BindTest : public ComThreadTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(BindTest, CallsInOrderThenEndsAtDestruction)
{
    const BindCase &c = GetParam();
    TestLogHost host(c.registerService);
    host.categoryEnabled = c.categoryEnabled;
    host.failAt = c.failAt;
    host.failure = kServiceFailure;
    // Declared after the host so that it is destroyed first even if a check ends the test early;
    // its destructor calls into the host.
    std::optional<CTsuLoggerTslLogging> logger(std::in_place, kCategory, nullptr);

    EXPECT_EQ(logger->Bind(nullptr, nullptr), c.result);
    EXPECT_THAT(host.calls, ElementsAreArray(c.calls));
    // The first noted call is the service or, if none is registered, the companion.
    EXPECT_EQ(host.ComCountAt(host.calls.front()), 1u) << "COM is entered before anything is created";
    EXPECT_EQ(CoGetInitializeCount(), 1u);
    EXPECT_EQ(logger->IsBound(), c.bound);
    // Without a binding the threshold stays at -1. Once bound, the level equal to the threshold
    // counts as enabled.
    EXPECT_EQ(logger->Threshold(), c.bound ? 40000 : -1);
    EXPECT_EQ(logger->IsEnabled(40000), c.bound);
    // The service is needed only while binding; afterwards the logger keeps just the category log
    // and the companion.
    EXPECT_EQ(host.liveServices, 0);
    EXPECT_EQ(host.liveCategoryLogs, c.holdsCategoryLog ? 1 : 0);
    EXPECT_EQ(host.liveCompanions, c.holdsCompanion ? 1 : 0);

    // Level 1 is far from the threshold of 40000 and still gets written: Log does not filter, it
    // only needs a category log. That is why the case with the failed threshold also expects one
    // write.
    logger->Log(0, 1, "probe", nullptr, 0);
    EXPECT_EQ(host.writes.size(), c.holdsCategoryLog ? 1u : 0u);

    // Clears the notes of the binding so that what follows is the work of the destructor alone.
    host.calls.clear();
    host.comCounts.clear();
    logger.reset();
    // The companion has to go before the category log, the reverse of the order in which they were
    // obtained.
    std::vector<std::string> releases;
    if (c.holdsCompanion) {
        releases.push_back(kReleaseCompanion);
    }
    if (c.holdsCategoryLog) {
        releases.push_back(kReleaseLog);
    }
    EXPECT_THAT(host.calls, ElementsAreArray(releases));
    for (const std::uint32_t count : host.comCounts) {
        EXPECT_EQ(count, 1u) << "released before COM is left";
    }
    // Only a bound logger leaves COM, and only once.
    EXPECT_EQ(CoGetInitializeCount(), c.bound ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(ServiceAnswers, BindTest, ::testing::ValuesIn(kBindCases),
                         [](const auto &testCase) { return std::string(testCase.param.name); });

using BindingTest = ComThreadTest;

TEST_F(BindingTest, BindOnBoundLoggerDoesNothing)
{
    TestLogHost host;
    CTsuLoggerTslLogging logger(kCategory, nullptr);
    ASSERT_EQ(logger.Bind(nullptr, nullptr), S_OK);
    const std::size_t callsBefore = host.calls.size();

    // The new texts are ignored as well: a bound logger stays with its category until it is
    // destroyed.
    EXPECT_EQ(logger.Bind("other.category", "client"), S_FALSE);
    EXPECT_EQ(host.calls.size(), callsBefore);
    EXPECT_EQ(CoGetInitializeCount(), 1u) << "not even COM is entered again";
    EXPECT_EQ(host.liveCompanions, 1);
}

TEST_F(BindingTest, EmptyCategoryFailsAfterEnteringCom)
{
    struct Case {
        const char *constructed;
        const char *bound;
    };
    // An empty text given to Bind counts as given. In the last case it replaces the stored
    // category and makes Bind fail, where null would have kept the stored one.
    for (const Case c : {Case{nullptr, nullptr}, Case{"", nullptr}, Case{nullptr, ""}, Case{kCategory, ""}}) {
        SCOPED_TRACE(std::string(c.constructed ? c.constructed : "null") + " / " + (c.bound ? c.bound : "null"));
        TestLogHost host;
        {
            CTsuLoggerTslLogging logger(c.constructed, nullptr);
            EXPECT_EQ(logger.Bind(c.bound, nullptr), E_FAIL);
            EXPECT_EQ(CoGetInitializeCount(), 1u);
            EXPECT_FALSE(logger.IsBound());
        }
        EXPECT_TRUE(host.calls.empty()) << "no service and no companion";
        EXPECT_EQ(CoGetInitializeCount(), 1u) << "an unbound logger does not leave COM";
        // The unbound logger left its COM entry behind. Without this call the next round would
        // count 2 instead of 1.
        CoUninitialize();
    }
}

TEST_F(BindingTest, ComInAnotherModelStopsAtOnce)
{
    TestLogHost host;
    // Bind asks for the apartment model, so a thread already in the other model makes it stop
    // before any service call.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CTsuLoggerTslLogging logger(kCategory, nullptr);
        EXPECT_EQ(logger.Bind(nullptr, nullptr), RPC_E_CHANGED_MODE);
        EXPECT_FALSE(logger.IsBound());
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(CoGetInitializeCount(), 1u) << "the thread's own initialisation is untouched";
}

TEST_F(BindingTest, ComAlreadyInSameModelCountsAsEntered)
{
    TestLogHost host;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        CTsuLoggerTslLogging logger(kCategory, nullptr);
        // CoInitialize answers S_FALSE here because the thread is already in COM; the logger must
        // take that as success and owes one CoUninitialize for it.
        EXPECT_EQ(logger.Bind(nullptr, nullptr), S_OK);
        EXPECT_TRUE(logger.IsBound());
        EXPECT_EQ(CoGetInitializeCount(), 2u);
    }
    EXPECT_EQ(CoGetInitializeCount(), 1u) << "the logger balances its own initialisation only";
}

TEST_F(BindingTest, TextsGivenReplaceStoredOnes)
{
    struct Case {
        const char *constructedCategory;
        const char *constructedClient;
        const char *boundCategory;
        const char *boundClient;
        std::string expectedClient;
        std::string expectedCategory;
    };
    // Null keeps the text from the constructor, and any other pointer replaces it. An empty client
    // text therefore replaces "viewer" and reaches the service as null, not as an empty text.
    const Case cases[] = {
        {kCategory, "viewer", nullptr, nullptr, "SetClientText(viewer)", kIsEnabled},
        {nullptr, nullptr, "other.category", "Zähler 2", "SetClientText(Zähler 2)",
         "IsCategoryEnabled(other.category)"},
        {kCategory, "viewer", "other.category", nullptr, "SetClientText(viewer)",
         "IsCategoryEnabled(other.category)"},
        {kCategory, "viewer", nullptr, "", "SetClientText(null)", kIsEnabled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expectedClient + " " + c.expectedCategory);
        TestLogHost host;
        // With the category disabled the sequence ends early and no category log is involved,
        // which leaves the two texts as the point of interest.
        host.categoryEnabled = false;
        {
            CTsuLoggerTslLogging logger(c.constructedCategory, c.constructedClient);
            EXPECT_EQ(logger.Bind(c.boundCategory, c.boundClient), S_OK);
        }
        // The last entry comes from the logger's destructor at the end of the block above.
        EXPECT_THAT(host.calls, ElementsAre(kCreateService, kRunService, c.expectedClient, c.expectedCategory,
                                            kCreateCompanion, kReleaseService, kReleaseCompanion));
        // The logger was never bound and so did not leave COM itself.
        CoUninitialize();
    }
}

TEST_F(BindingTest, StreamRetriesBindingUntilBound)
{
    TestLogHost host;
    host.categoryEnabled = false;
    std::optional<CTsuLoggerTslLogging> logger(std::in_place, kCategory, nullptr);
    ASSERT_EQ(logger->Bind(nullptr, nullptr), S_OK);
    logger->Stream(40000, nullptr, 0);
    logger->Stream(40000, nullptr, 0);
    // One attempt by Bind and one by each of the two Stream calls. Three companions were created
    // and two released, so one is left.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), kIsEnabled), 3);
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), kReleaseCompanion), 2)
        << "each attempt replaces the companion";
    EXPECT_EQ(host.liveCompanions, 1);
    EXPECT_FALSE(logger->IsBound());

    host.categoryEnabled = true;
    // The binding happens inside Stream, before the text is inserted, so this line already reaches
    // the service.
    logger->Stream(40000, nullptr, 0) << "bound now\n";
    EXPECT_TRUE(logger->IsBound());
    ASSERT_EQ(host.writes.size(), 1u);
    // The line break ends the line and is not part of the message.
    EXPECT_EQ(host.writes[0].message, u"bound now");

    const std::size_t callsBound = host.calls.size();
    logger->Stream(40000, nullptr, 0);
    EXPECT_EQ(host.calls.size(), callsBound) << "a bound logger does not bind again";
    // Every attempt entered COM; the end of the binding leaves it once.
    EXPECT_EQ(CoGetInitializeCount(), 4u);
    logger.reset();
    // Four entries, one by Bind and three by Stream, less the single one given back. Retries on an
    // unbound logger therefore leave the thread's count raised.
    EXPECT_EQ(CoGetInitializeCount(), 3u);
}

TEST_F(BindingTest, StreamWithoutCategoryDoesNotBind)
{
    TestLogHost host;
    CTsuLoggerTslLogging logger(nullptr, nullptr);
    // Unlike Bind, which enters COM before it notices the missing category, Stream does not even
    // start an attempt. The returned stream can still be written to, but the text goes nowhere.
    logger.Stream(40000, "source", 1) << "dropped\n";
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(CoGetInitializeCount(), 0u);
}

TEST_F(BindingTest, LaterBindingReplacesHeldCategoryLog)
{
    TestLogHost host;
    // Leaves the logger holding a category log without being bound, the one state in which a retry
    // finds an older log to replace.
    host.failAt = Step::GetThreshold;
    CTsuLoggerTslLogging logger(kCategory, nullptr);
    ASSERT_EQ(logger.Bind(nullptr, nullptr), S_OK);
    ASSERT_EQ(host.liveCategoryLogs, 1);
    ASSERT_FALSE(logger.IsBound());

    host.failAt = Step::None;
    host.threshold = 30000;
    // The retry obtains a second log and must let go of the first, so one stays alive and one
    // release is noted.
    logger.Stream(30000, nullptr, 0);
    EXPECT_TRUE(logger.IsBound());
    EXPECT_EQ(logger.Threshold(), 30000);
    EXPECT_EQ(host.liveCategoryLogs, 1) << "the earlier log is released";
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), kReleaseLog), 1);
}

} // namespace
} // namespace tsp::test::logging
