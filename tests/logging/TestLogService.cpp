/*
 * Plays the logging service in memory and keeps a record of how it is used. The TestLogHost
 * constructor registers class factories with COM; their objects report back to the host through
 * Record, which notes the call and decides whether that step should fail. A failing step leaves
 * error information behind and makes the caller return the host's failure code. The objects refer
 * to the host and change its live counts, so they must be gone before it is; its destructor checks
 * this.
 */
#include "TestLogService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "ComError.h"
#include "ComRuntime.h"
#include "LogServiceInterfaces.h"
#include "TestComObject.h"

namespace tsp::test::logging {
namespace {

// Carries the description of a provoked failure to whoever fetches the COM error information.
class TestErrorInfo final : public TestComObject<IErrorInfo> {
public:
    explicit TestErrorInfo(std::u16string description) : description_(std::move(description)) {}

    // Hands out a fresh BSTR that the caller has to free; it is made by length, so embedded zeros
    // survive.
    HRESULT GetDescription(BSTR *description) override
    {
        *description = SysAllocStringLen(description_.data(), static_cast<std::uint32_t>(description_.size()));
        return S_OK;
    }

private:
    // Private, so the object cannot live on the stack and ends through Release.
    ~TestErrorInfo() override = default;
    void *Find(REFIID iid) override
    {
        // The pointer is converted to the interface before it becomes void *, since the caller
        // takes it back as exactly that type. Null makes QueryInterface answer E_NOINTERFACE.
        return iid == IID_IUnknown || iid == IID_IErrorInfo ? static_cast<IErrorInfo *>(this) : nullptr;
    }

    std::u16string description_;
};

// Counts one live object of a kind and records its end.
class Lifetime {
public:
    Lifetime(TestLogHost &host, int &live, std::string name) : host_(host), live_(live), name_(std::move(name))
    {
        ++live_;
    }
    ~Lifetime()
    {
        // Counted down before recording, so an onCall handler already sees the lower number.
        --live_;
        host_.Record("Release(" + name_ + ")");
    }
    // A copy would count the same object down twice.
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

private:
    TestLogHost &host_;
    int &live_;
    std::string name_;
};

class TestCategoryLog final : public TestComObject<ICategoryLog> {
public:
    explicit TestCategoryLog(TestLogHost &host) : host_(host), lifetime_(host, host.liveCategoryLogs, "category log")
    {
    }

    HRESULT Write(BSTR text, std::int32_t level, BSTR message, BSTR source, std::int32_t number) override
    {
        // A failed write shows up in the host's calls but not in its writes.
        if (host_.Record("Write", Step::Write)) {
            return host_.failure;
        }
        // The texts are copied here because the BSTRs belong to the caller and may be freed after
        // the call.
        host_.writes.push_back({TextOf(text), level, TextOf(message), TextOf(source), number});
        return S_OK;
    }
    HRESULT GetThreshold(std::int32_t *threshold) override
    {
        if (host_.Record("GetThreshold", Step::GetThreshold)) {
            return host_.failure;
        }
        *threshold = host_.threshold;
        return S_OK;
    }
    // The reserved slots do not go through Record, so a call to one leaves no trace in the host's
    // calls.
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT Reserved8() override { return E_NOTIMPL; }

private:
    ~TestCategoryLog() override = default;
    void *Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_ICategoryLog ? static_cast<ICategoryLog *>(this) : nullptr;
    }

    TestLogHost &host_;
    // As a member it ends with the object, so "Release(category log)" is recorded when the last
    // reference goes, not at every Release call.
    Lifetime lifetime_;
};

class TestService final : public TestComObject<ILogService, IRunnableObject> {
public:
    explicit TestService(TestLogHost &host) : host_(host), lifetime_(host, host.liveServices, "service") {}

    HRESULT Run(void *) override { return host_.Record("Run(service)", Step::RunService) ? host_.failure : S_OK; }
    HRESULT SetClientText(BSTR clientText) override
    {
        return host_.Record("SetClientText(" + CallText(clientText) + ")", Step::SetClientText) ? host_.failure
                                                                                                : S_OK;
    }
    HRESULT GetCategoryLog(BSTR category, ICategoryLog **log) override
    {
        *log = nullptr;
        if (host_.Record("GetCategoryLog(" + CallText(category) + ")", Step::GetCategoryLog)) {
            return host_.failure;
        }
        // NullCategoryLog is not a failing step: the call succeeds with a null log. Otherwise the
        // new object's first reference passes to the caller.
        if (host_.failAt != Step::NullCategoryLog) {
            *log = new TestCategoryLog(host_);
        }
        return S_OK;
    }
    HRESULT IsCategoryEnabled(BSTR category, VARIANT_BOOL *enabled) override
    {
        if (host_.Record("IsCategoryEnabled(" + CallText(category) + ")", Step::IsCategoryEnabled)) {
            return host_.failure;
        }
        *enabled = host_.categoryEnabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }

private:
    ~TestService() override = default;
    void *Find(REFIID iid) override
    {
        // Both interfaces bring their own IUnknown, so one is picked. COM identity requires the
        // same pointer for every IUnknown query.
        if (iid == IID_IUnknown) {
            return static_cast<ILogService *>(this);
        }
        if (iid == IID_ILogService) {
            // Refusing the interface here makes creation fail after the object was made, and the
            // refusal itself is not recorded.
            return host_.failAt == Step::QueryService ? nullptr : static_cast<ILogService *>(this);
        }
        return iid == IID_IRunnableObject ? static_cast<IRunnableObject *>(this) : nullptr;
    }

    TestLogHost &host_;
    Lifetime lifetime_;
};

class TestCompanion final : public TestComObject<ILogCompanion> {
public:
    explicit TestCompanion(TestLogHost &host) : lifetime_(host, host.liveCompanions, "companion") {}

private:
    ~TestCompanion() override = default;
    void *Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_ILogCompanion ? static_cast<ILogCompanion *>(this) : nullptr;
    }

    Lifetime lifetime_;
};

// Makes one kind of object: make stores a new object with one reference,
// or returns a failure.
using MakeObject = std::function<HRESULT(IUnknown **)>;

class TestFactory final : public TestComObject<IClassFactory> {
public:
    explicit TestFactory(MakeObject make) : make_(std::move(make)) {}

    HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        *object = nullptr;
        // Aggregation is turned down before make_ runs, so no creation is recorded.
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown *created = nullptr;
        if (const HRESULT made = make_(&created); FAILED(made)) {
            return made;
        }
        // The new object starts with one reference and a successful query adds the caller's, so
        // Release goes from 2 to 1. If the query fails, Release goes from 1 to 0 and deletes the
        // object here.
        const HRESULT status = created->QueryInterface(iid, object);
        created->Release();
        return status;
    }

private:
    ~TestFactory() override = default;
    void *Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory *>(this) : nullptr;
    }

    MakeObject make_;
};

std::uint32_t Register(REFCLSID clsid, MakeObject make)
{
    auto *factory = new TestFactory(std::move(make));
    std::uint32_t cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, &cookie), S_OK);
    // COM holds its own reference while the class is registered; this gives up the one from new,
    // so revoking the class can end the factory.
    factory->Release();
    return cookie;
}

// Appends one code point in one to four bytes. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 2
// and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string &out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

} // namespace

// Keeps a null BSTR apart from an empty one, which COM code often treats alike; the tests compare
// the two as different results.
std::optional<std::u16string> TextOf(BSTR text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::u16string(text, SysStringLen(text));
}

std::string CallText(BSTR text)
{
    if (text == nullptr) {
        return "null";
    }
    std::string out;
    const std::u16string_view units(text, SysStringLen(text));
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t value = units[i];
        // Joins a surrogate pair and skips its second unit: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. A high surrogate at the very end is encoded as it stands.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < units.size()) {
            value = 0x10000 + ((value - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        AppendUtf8(out, value);
    }
    return out;
}

TestLogHost::TestLogHost(bool registerService)
{
    if (registerService) {
        // The factory keeps this pointer, so the host must stay at its address until the class is
        // revoked.
        serviceCookie_ = Register(CLSID_LogService, [this](IUnknown **made) {
            // Recorded before anything is made, so a failed creation leaves no object and no
            // release in the record.
            if (Record("Create(service)", Step::CreateService)) {
                return failure;
            }
            *made = static_cast<ILogService *>(new TestService(*this));
            return S_OK;
        });
    }
    companionCookie_ = Register(CLSID_LogCompanion, [this](IUnknown **made) {
        if (Record("Create(companion)", Step::CreateCompanion)) {
            return failure;
        }
        *made = new TestCompanion(*this);
        return S_OK;
    });
}

TestLogHost::~TestLogHost()
{
    if (serviceCookie_ != 0) {
        CoRevokeClassObject(serviceCookie_);
    }
    CoRevokeClassObject(companionCookie_);
    // Drops error information left by a provoked failure, so that it does not reach the next test
    // on this thread.
    SetErrorInfo(nullptr);
    EXPECT_EQ(liveServices, 0);
    EXPECT_EQ(liveCategoryLogs, 0);
    EXPECT_EQ(liveCompanions, 0);
}

bool TestLogHost::Record(const std::string &call, Step step)
{
    // calls and comCounts grow together; ComCountAt relies on equal positions, so clear both or
    // neither.
    calls.push_back(call);
    comCounts.push_back(CoGetInitializeCount());
    if (onCall) {
        onCall(call);
    }
    // Without the test for None, calls that name no step would fail whenever failAt is None as
    // well.
    if (step == Step::None || step != failAt) {
        return false;
    }
    auto *info = new TestErrorInfo(failureDescription);
    SetErrorInfo(info);
    // SetErrorInfo took its own reference, so the one from new is given up.
    info->Release();
    return true;
}

std::uint32_t TestLogHost::ComCountAt(const std::string &call) const
{
    // Finds the first call with this text; a missing one fails the test and yields 0 instead of
    // reading past the end.
    const auto found = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(found, calls.end()) << call;
    return found != calls.end() ? comCounts[static_cast<std::size_t>(found - calls.begin())] : 0;
}

} // namespace tsp::test::logging
