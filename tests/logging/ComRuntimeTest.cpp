// The COM runtime stand-in: texts, per-thread initialisation, the class
// registry with object creation, running, and COM errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ComError.h"
#include "ComPtr.h"
#include "ComRuntime.h"
#include "ComText.h"
#include "TestComObject.h"

namespace {

// Checks the small COM layer the logging code runs on: counted texts and their conversion to
// UTF-16, entering and leaving COM per thread, the class registry, running objects, and errors
// raised as ComError. Thing and ThingFactory are reference-counted objects that tick shared
// counters, so the tests can see from the numbers who still holds a reference. ClassRegistryTest
// enters COM before and leaves it after each of its tests, since creating an object is refused on
// a thread outside COM.
std::u16string Units(const ComBstr &text) { return std::u16string(text.Get(), text.Length()); }

TEST(ComText, AllocationKeepsLengthAndTerminator)
{
    const ComBstr text(SysAllocString(u"abc"));
    ASSERT_NE(text.Get(), nullptr);
    EXPECT_EQ(SysStringLen(text.Get()), 3u);
    EXPECT_EQ(text.Get()[3], u'\0');

    // The array has no terminator and a zero in the middle, so only the count of 3 can tell where
    // the text ends.
    const OLECHAR withZero[] = {u'a', u'\0', u'b'};
    const ComBstr counted(SysAllocStringLen(withZero, 3));
    EXPECT_EQ(Units(counted), std::u16string(withZero, 3)) << "a counted text may hold zeros";

    // Without a source the text is filled with zeros, ready to be written to.
    const ComBstr zeroed(SysAllocStringLen(nullptr, 4));
    EXPECT_EQ(Units(zeroed), std::u16string(4, u'\0'));

    // An empty text is a real allocation with length 0, unlike the null that a null source gives.
    const ComBstr empty(SysAllocString(u""));
    EXPECT_NE(empty.Get(), nullptr);
    EXPECT_EQ(empty.Length(), 0u);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // The length is stored in bytes in a 32-bit prefix; this many two-byte units would need almost
    // twice its range.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr) << "a length the prefix cannot hold";
}

TEST(ComText, NarrowTextIsReadAsUtf8)
{
    struct Case {
        const char *narrow;
        std::u16string expected;
    };
    // C0 can never start a sequence, so C0 AF counts as two errors. E0 80 AF (an overlong '/'), ED
    // A0 80 (the surrogate D800) and F4 90 80 80 (the value 110000) have the right shape but a
    // forbidden value, and each gives a single replacement. The literal before "b" is split
    // because the hex escape would otherwise take the b as another digit.
    const Case cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"Z\xC3\xA4hler \xE2\x82\xAC", u"Zähler €"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // Ill-formed input: each bad sequence becomes one replacement.
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},
        {"\xC3" "a", u"\uFFFDa"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", u"\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.narrow);
        const ComBstr text(ConvertStringToBSTR(c.narrow));
        ASSERT_NE(text.Get(), nullptr);
        EXPECT_EQ(Units(text), c.expected);
    }
    EXPECT_EQ(ConvertStringToBSTR(nullptr), nullptr);
}

TEST(ComText, WideTextBecomesUtf16)
{
    // The character above FFFF must become a surrogate pair in the result, so the text has four
    // units for three characters.
    const ComBstr text(ConvertWideToBSTR(L"a\U0001F600\u00E9"));
    EXPECT_EQ(Units(text), u"a\U0001F600\u00E9");
    // A lone surrogate and a value beyond 10FFFF give one replacement each, and reading goes on
    // with the x. The second value needs a wchar_t wider than 16 bits.
    const wchar_t invalid[] = {0xD800, static_cast<wchar_t>(0x110000), L'x', 0};
    EXPECT_EQ(Units(ComBstr(ConvertWideToBSTR(invalid))), u"\uFFFD\uFFFDx");
    EXPECT_EQ(ConvertWideToBSTR(nullptr), nullptr);
}

// Runs body on a thread of its own, which starts outside COM.
template <class Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    // Joining before returning keeps the caller's locals alive for a body that captured them, and
    // finishes its checks before the caller goes on.
    thread.join();
}

TEST(ComApartment, InitialisationIsPerThreadAndCounted)
{
    OnNewThread([] {
        EXPECT_EQ(CoGetInitializeCount(), 0u);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // S_FALSE is a success that still counts, so it needs its own CoUninitialize. The refused
        // call after it must not be balanced.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoGetInitializeCount(), 2u) << "a refused model counts nothing";

        // The outer thread is still in the apartment model here, so the inner thread's success
        // shows that the model is not shared.
        OnNewThread([] {
            EXPECT_EQ(CoGetInitializeCount(), 0u);
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "another thread, its own model";
            CoUninitialize();
        });

        // The count goes from 2 to 1, back to 2 with the next CoInitialize, and then to 0 with the
        // two calls that follow.
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE) << "still entered after one of two";
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoGetInitializeCount(), 0u);
        // One call too many must not push the count below zero, or the next CoInitialize would not
        // count as the first.
        CoUninitialize();
        EXPECT_EQ(CoGetInitializeCount(), 0u) << "leaving a thread that is not in COM does nothing";

        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "a left thread may pick a new model";
        CoUninitialize();
        int reserved = 0;
        // The reserved argument must be null; a refused call leaves the count at 0.
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x8), E_INVALIDARG);
        EXPECT_EQ(CoGetInitializeCount(), 0u);
    });
}

constexpr CLSID kTestClass{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Differs from the class id in the last byte only, so a comparison that stops early would confuse
// the two.
constexpr IID kTestInterface{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

class ITestThing : public IUnknown {
public:
    virtual int Value() = 0;

protected:
    // Protected, so nobody can delete an object through the interface; it has to be given up with
    // Release.
    ~ITestThing() = default;
};

// Shared by reference with the objects, so it must outlive them. created only grows, while live
// falls again as objects are destroyed.
struct Counters {
    int created = 0;
    int live = 0;
    int runs = 0;
    HRESULT runStatus = S_OK;
};

class Thing final : public TestComObject<ITestThing, IRunnableObject> {
public:
    Thing(Counters &counters, bool runnable) : counters_(counters), runnable_(runnable)
    {
        ++counters_.created;
        ++counters_.live;
    }
    int Value() override { return 42; }
    HRESULT Run(void *) override
    {
        ++counters_.runs;
        return counters_.runStatus;
    }

private:
    // Lowers the live count when the last reference goes; being private, it also keeps the object
    // off the stack.
    ~Thing() override { --counters_.live; }
    void *Find(REFIID iid) override
    {
        // IUnknown is reached through both base interfaces, so one of them has to be picked for
        // it. The casts matter: each base has its own address inside the object, and the caller
        // gets a bare void pointer.
        if (iid == IID_IUnknown || iid == kTestInterface) {
            return static_cast<ITestThing *>(this);
        }
        // Lets one class act as a runnable or a plain object, depending on the constructor
        // argument.
        return iid == IID_IRunnableObject && runnable_ ? static_cast<IRunnableObject *>(this) : nullptr;
    }

    Counters &counters_;
    bool runnable_;
};

class ThingFactory final : public TestComObject<IClassFactory> {
public:
    ThingFactory(Counters &counters, int &live) : counters_(counters), live_(live) { ++live_; }
    HRESULT CreateInstance(IUnknown *, REFIID iid, void **object) override
    {
        // The new object starts with one reference and QueryInterface adds the caller's. The
        // Release then drops the first one, which destroys the object at once if the interface was
        // refused.
        auto *thing = new Thing(counters_, false);
        const HRESULT status = thing->QueryInterface(iid, object);
        thing->Release();
        return status;
    }

private:
    ~ThingFactory() override { --live_; }
    void *Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory *>(this) : nullptr;
    }

    Counters &counters_;
    int &live_;
};

class ClassRegistryTest : public ::testing::Test {
protected:
    // S_OK rather than S_FALSE is demanded, so a test that left the thread inside COM makes the
    // next one fail here.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    std::uint32_t RegisterThing(std::uint32_t context)
    {
        auto *factory = new ThingFactory(counters, liveFactories);
        std::uint32_t cookie = 0;
        EXPECT_EQ(CoRegisterClassObject(kTestClass, factory, context, &cookie), S_OK);
        // Gives up the creator's reference; from here on only the registry keeps the factory
        // alive, which liveFactories makes visible.
        factory->Release();
        return cookie;
    }
    HRESULT Create(std::uint32_t context, ComPtr<ITestThing> &thing)
    {
        return CoCreateInstance(kTestClass, nullptr, context, kTestInterface, thing.PutVoid());
    }

    Counters counters;
    int liveFactories = 0;
};

TEST_F(ClassRegistryTest, CreatesThroughRegisteredFactoryUntilRevoked)
{
    ComPtr<ITestThing> thing;
    // 7 combines the in-process server, in-process handler and local server bits.
    EXPECT_EQ(Create(7, thing), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(thing);

    const std::uint32_t cookie = RegisterThing(CLSCTX_INPROC_SERVER);
    EXPECT_EQ(liveFactories, 1) << "the registry holds the factory";
    // One shared bit is enough: 7 & 1 is not zero. The local server request below shares none,
    // since 4 & 1 is 0.
    ASSERT_EQ(Create(7, thing), S_OK);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->Value(), 42);
    EXPECT_EQ(Create(CLSCTX_LOCAL_SERVER, thing), REGDB_E_CLASSNOTREG) << "a context the server does not serve";
    // The earlier object is gone although the creation failed: PutVoid releases what the pointer
    // holds before handing out its slot.
    EXPECT_EQ(counters.live, 0) << "the slot was emptied before the call";

    ComPtr<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 7, IID_IClassFactory, unknown.PutVoid()), E_NOINTERFACE)
        << "the factory's answer for an interface the object lacks";

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(liveFactories, 0);
    EXPECT_EQ(Create(7, thing), REGDB_E_CLASSNOTREG);
    // The cookie is used up by the first revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

TEST_F(ClassRegistryTest, RegistrationIsSeenByEveryThreadInCom)
{
    const std::uint32_t cookie = RegisterThing(CLSCTX_LOCAL_SERVER);
    OnNewThread([this] {
        ComPtr<ITestThing> thing;
        EXPECT_EQ(Create(7, thing), CO_E_NOTINITIALIZED) << "a thread must enter COM first";
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(Create(7, thing), S_OK);
        // The object is released while the thread is still in COM; left to the end of the lambda,
        // that would happen after CoUninitialize.
        thing.Reset();
        CoUninitialize();
    });
    // The refused first attempt did not reach the factory, so just one object was made.
    EXPECT_EQ(counters.created, 1);
    EXPECT_EQ(counters.live, 0);
    CoRevokeClassObject(cookie);
}

TEST_F(ClassRegistryTest, CreationArgumentsAreChecked)
{
    // No class is registered here, yet the answer is E_POINTER and not REGDB_E_CLASSNOTREG: the
    // slot is checked before the class is looked up.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, 7, kTestInterface, nullptr), E_POINTER);
    std::uint32_t cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kTestClass, nullptr, 7, &cookie), E_INVALIDARG);
}

TEST(OleRunTest, RunsRunnableObjectsOnly)
{
    Counters counters;
    ITestThing *runnable = new Thing(counters, true);
    EXPECT_EQ(OleRun(runnable), S_OK);
    EXPECT_EQ(counters.runs, 1);
    counters.runStatus = E_FAIL;
    EXPECT_EQ(OleRun(runnable), E_FAIL) << "the object's own status";
    runnable->Release();

    // This object denies IRunnableObject, so Run is not reached and the run count stays at 2.
    ITestThing *plain = new Thing(counters, false);
    EXPECT_EQ(OleRun(plain), S_OK) << "nothing to run is success";
    EXPECT_EQ(counters.runs, 2);
    plain->Release();
    EXPECT_EQ(counters.live, 0) << "OleRun keeps no reference";
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

class Description final : public TestComObject<IErrorInfo> {
public:
    explicit Description(int &live) : live_(live) { ++live_; }
    // A new text is allocated for each call and passes to the caller, who has to free it.
    HRESULT GetDescription(BSTR *description) override
    {
        *description = SysAllocString(u"why it failed");
        return S_OK;
    }

private:
    ~Description() override { --live_; }
    void *Find(REFIID iid) override
    {
        return iid == IID_IUnknown || iid == IID_IErrorInfo ? static_cast<IErrorInfo *>(this) : nullptr;
    }

    int &live_;
};

TEST(ComErrorTest, CarriesStatusAndThreadErrorInformation)
{
    int live = 0;
    auto *info = new Description(live);
    SetErrorInfo(info);
    // Drops the creator's reference, so the live count now depends on the one that SetErrorInfo
    // took.
    info->Release();
    EXPECT_EQ(live, 1) << "the thread holds the information";

    try {
        ComIssueError(E_OUTOFMEMORY);
        ADD_FAILURE() << "no error raised";
    } catch (const ComError &error) {
        EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
        EXPECT_EQ(error.Description(), u"why it failed");
        EXPECT_STREQ(error.what(), "COM error 0x8007000E");
        // A copy refers to the same information object and does not duplicate it.
        const ComError copy = error;
        EXPECT_EQ(copy.ErrorInfo(), error.ErrorInfo());
    }
    // Both the caught error and its copy are gone after the handler, and with them the last
    // references.
    EXPECT_EQ(live, 0) << "the error released the information it took";

    IErrorInfo *left = nullptr;
    EXPECT_EQ(GetErrorInfo(&left), S_FALSE) << "raising took the information from the thread";
    EXPECT_EQ(left, nullptr);

    try {
        RaiseIfFailed(E_FAIL);
        ADD_FAILURE() << "no error raised";
    } catch (const ComError &error) {
        EXPECT_EQ(error.Error(), E_FAIL);
        // The first error emptied the thread's slot, so this one has no information and must give
        // an empty description instead of failing.
        EXPECT_EQ(error.ErrorInfo(), nullptr);
        EXPECT_EQ(error.Description(), u"");
    }
    // S_FALSE is a success code; only negative values raise.
    EXPECT_NO_THROW(RaiseIfFailed(S_FALSE));
}

} // namespace
