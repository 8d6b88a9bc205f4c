// A logging service for the tests, registered in the COM runtime's class
// registry together with its companion class. It answers as told, can
// fail any chosen step, and records what was called on it and its objects
// in order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ComBase.h"
#include "ComText.h"

namespace tsp::test::logging {

// The step a TestLogHost fails with its failure status.
enum class Step {
    None,
    CreateService,    // the factory cannot make the service
    RunService,       // the service cannot be put into its running state
    QueryService,     // the service does not offer ILogService
    SetClientText,
    IsCategoryEnabled,
    GetCategoryLog,
    NullCategoryLog,  // GetCategoryLog succeeds but hands out nothing
    GetThreshold,
    CreateCompanion,
    Write,
};

struct WriteRecord {
    std::optional<std::u16string> text;
    std::int32_t level;
    std::optional<std::u16string> message;
    std::optional<std::u16string> source;
    std::int32_t number;
};

// The copy of a COM text: nullopt for null.
std::optional<std::u16string> TextOf(BSTR text);

class TestLogHost {
public:
    // Registers the companion class, and the service class unless told not
    // to. Revokes both at destruction; every object they made must be gone
    // by then.
    explicit TestLogHost(bool registerService = true);
    ~TestLogHost();
    TestLogHost(const TestLogHost &) = delete;
    TestLogHost &operator=(const TestLogHost &) = delete;

    // Answers.
    bool categoryEnabled = true;
    std::int32_t threshold = 40000;
    Step failAt = Step::None;
    HRESULT failure = E_FAIL;
    // Left as the thread's error information by the failing step.
    std::u16string failureDescription = u"test service failure";

    // Records. Calls name the operation with its text argument in UTF-8
    // ("IsCategoryEnabled(a.b)", "SetClientText(null)"); the host also
    // records "Create(x)", "Run(service)" and "Release(x)" when an object's
    // last reference goes, for x = service, category log, companion.
    std::vector<std::string> calls;
    // The COM initialisation count of the thread at each call.
    std::vector<std::uint32_t> comCounts;
    std::vector<WriteRecord> writes;
    // Told of each call as it is recorded, to set it among other events.
    std::function<void(const std::string &)> onCall;
    int liveServices = 0;
    int liveCategoryLogs = 0;
    int liveCompanions = 0;

    // Records call; returns whether step is the one to fail, and then
    // leaves the error information on the thread.
    bool Record(const std::string &call, Step step = Step::None);
    // The COM count at the first call named call; asserts there is one.
    std::uint32_t ComCountAt(const std::string &call) const;

private:
    std::uint32_t serviceCookie_ = 0;
    std::uint32_t companionCookie_ = 0;
};

// A COM text argument as it appears in TestLogHost::calls.
std::string CallText(BSTR text);

} // namespace tsp::test::logging
