// The bridge's rules on a module object of its own, with the platform's
// library loading replaced by a stand-in that the test controls: which
// file names are asked for, what is released and in which order, and the
// five fields after every step.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "FakeDynamicLibrary.h"
#include "LocalHost.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

namespace {

// Names each case of a table after its name field.
struct ParamName {
    // GoogleTest calls this once per case to build the test's name, so name fields must be unique
    // within a suite and hold only letters, digits and underscores.
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const
    {
        return param.param.name;
    }
};

constexpr const char *kGreFile = "Tsp_RFC_2784_GRE.so";
constexpr const char *kPppFile = "Tsp_RFC_1661_PPP.so";

// One recorded call. Pointers are kept as passed and nothing behind them is copied, so they may be
// compared later but followed only while the caller's objects live.
struct GreCall {
    const std::uint8_t *payload;
    std::int32_t payloadLength;
    AttributeSink *sink;
    DecodeTextSink *text;
    AddressPairList *addresses;
    std::int32_t identification;
};

// What the stand-in entries saw, and what the PPP ones return.
struct Entries {
    std::vector<GreCall> greCalls;
    int initCalls = 0;
    int cleanUpCalls = 0;
    std::int32_t initResult = 0;
    std::int32_t cleanUpResult = 0;
};

Entries entries;

// The 99 is checked by no test here; only the recorded arguments matter.
std::int32_t RecordDecodeGRE(const std::uint8_t *payload, std::int32_t payloadLength, AttributeSink *sink,
                             DecodeTextSink *text, AddressPairList *addresses, std::int32_t identification)
{
    entries.greCalls.push_back({payload, payloadLength, sink, text, addresses, identification});
    return 99;
}

std::int32_t CountInit()
{
    ++entries.initCalls;
    return entries.initResult;
}

std::int32_t CountCleanUp()
{
    ++entries.cleanUpCalls;
    return entries.cleanUpResult;
}

template <typename Function>
void *EntryAddress(Function *function)
{
    return reinterpret_cast<void *>(function);
}

// The keys are the exact names the bridge looks up. Leaving one out of such a map makes a module
// that loads but lacks that entry.
const std::map<std::string, void *> kGreEntries{{"DecodeGRE", EntryAddress(&RecordDecodeGRE)}};
const std::map<std::string, void *> kPppEntries{{"PPPDecode_Init", EntryAddress(&CountInit)},
                                                {"PPPDecode_CleanUp", EntryAddress(&CountCleanUp)}};

// The Absent and Loaded checks are not each other's negation. A module held without its entry, or
// an entry kept after its module is gone, fails both, so expecting either one also rules out
// half-set fields.
bool GreAbsent(const Tsp_RFC_791_IP_ImplApp &app) { return app.greModule == nullptr && app.decodeGre == nullptr; }

bool PppAbsent(const Tsp_RFC_791_IP_ImplApp &app)
{
    return app.pppModule == nullptr && app.pppInit == nullptr && app.pppCleanUp == nullptr;
}

bool GreLoaded(const Tsp_RFC_791_IP_ImplApp &app) { return app.greModule != nullptr && app.decodeGre != nullptr; }

bool PppLoaded(const Tsp_RFC_791_IP_ImplApp &app)
{
    return app.pppModule != nullptr && app.pppInit != nullptr && app.pppCleanUp != nullptr;
}

class BridgeStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The load and release logs outlive a test object, and the tests compare them whole, so
        // leftovers from an earlier test would break the comparisons.
        tsp::test::fakeloading::Reset();
        entries = Entries{};
    }
};

TEST_F(BridgeStateTest, ConstructedObjectHoldsNothingAndItsDestructionReleasesNothing)
{
    {
        // The inner scope ends the object's life before the logs are read, so they include
        // whatever its destructor did.
        const Tsp_RFC_791_IP_ImplApp app;
        EXPECT_FALSE(app.loggerInitialised);
        EXPECT_TRUE(GreAbsent(app));
        EXPECT_TRUE(PppAbsent(app));
    }
    EXPECT_TRUE(tsp::test::fakeloading::LoadAttempts().empty());
    EXPECT_TRUE(tsp::test::fakeloading::Releases().empty());
}

TEST_F(BridgeStateTest, MissingModulesAreAskedForOnEveryCallGreFirst)
{
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    app.LoadSubDecoders();
    // A failed load is not remembered: two calls give two full rounds, four attempts in all, with
    // GRE ahead of PPP in each.
    EXPECT_EQ(tsp::test::fakeloading::LoadAttempts(), (std::vector<std::string>{kGreFile, kPppFile, kGreFile, kPppFile}));
    EXPECT_TRUE(GreAbsent(app));
    EXPECT_TRUE(PppAbsent(app));
    // Without a loaded module both PPP calls answer -1 themselves.
    EXPECT_EQ(app.CallPPPDecodeInit(), -1);
    EXPECT_EQ(app.CallPPPDecodeCleanUp(), -1);
    app.CallDecodeGRE(nullptr, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(entries.greCalls.empty());
}

struct LackingEntry {
    const char *name;
    const char *fileName;
    std::map<std::string, void *> entries;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const LackingEntry &c, std::ostream *out) { *out << c.name; }

class LoadedModuleLackingAnEntry : public BridgeStateTest, public ::testing::WithParamInterface<LackingEntry> {};

TEST_P(LoadedModuleLackingAnEntry, IsReleasedAtOnceLeavingNoEntryBehind)
{
    // Only the file under test is provided. The other stays missing, so exactly one release is
    // expected below, and both modules must end up absent.
    tsp::test::fakeloading::Provide(GetParam().fileName, GetParam().entries);
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    EXPECT_EQ(tsp::test::fakeloading::Releases(), std::vector<std::string>{GetParam().fileName});
    EXPECT_EQ(tsp::test::fakeloading::HandlesHeld(), 0);
    EXPECT_TRUE(GreAbsent(app));
    EXPECT_TRUE(PppAbsent(app));
    EXPECT_EQ(app.CallPPPDecodeInit(), -1);
    EXPECT_EQ(app.CallPPPDecodeCleanUp(), -1);
    app.CallDecodeGRE(nullptr, 0, nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(entries.greCalls.empty());
    // In the cases with only one PPP entry, that entry could be found, yet it must be neither kept
    // nor called once its partner turns out to be missing.
    EXPECT_EQ(entries.initCalls, 0);
    EXPECT_EQ(entries.cleanUpCalls, 0);
}

// DecodeGre differs from the wanted name only in case, so the lookup must be case-sensitive.
// PppWithNeither provides a file with no entries at all: it still loads, and so still has to be
// released.
INSTANTIATE_TEST_SUITE_P(
    Modules, LoadedModuleLackingAnEntry,
    ::testing::Values(
        LackingEntry{"GreWithoutDecodeGRE", kGreFile, {{"DecodeGre", EntryAddress(&RecordDecodeGRE)}}},
        LackingEntry{"PppWithOnlyInit", kPppFile, {{"PPPDecode_Init", EntryAddress(&CountInit)}}},
        LackingEntry{"PppWithOnlyCleanUp", kPppFile, {{"PPPDecode_CleanUp", EntryAddress(&CountCleanUp)}}},
        LackingEntry{"PppWithNeither", kPppFile, {}}),
    ParamName{});

TEST_F(BridgeStateTest, LoadedModuleIsNotAskedForAgainWhileTheMissingOneIs)
{
    tsp::test::fakeloading::Provide(kPppFile, kPppEntries);
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    EXPECT_TRUE(GreAbsent(app));
    EXPECT_TRUE(PppLoaded(app));

    tsp::test::fakeloading::Provide(kGreFile, kGreEntries);
    app.LoadSubDecoders();
    app.LoadSubDecoders();
    // The first call misses GRE and loads PPP, the second asks only for GRE and gets it, and the
    // third asks for nothing: three attempts in all.
    EXPECT_EQ(tsp::test::fakeloading::LoadAttempts(), (std::vector<std::string>{kGreFile, kPppFile, kGreFile}));
    EXPECT_TRUE(GreLoaded(app));
    EXPECT_TRUE(PppLoaded(app));
    EXPECT_EQ(tsp::test::fakeloading::HandlesHeld(), 2);
    EXPECT_TRUE(tsp::test::fakeloading::Releases().empty());
}

TEST_F(BridgeStateTest, GreCallPassesItsArgumentsUnchanged)
{
    tsp::test::fakeloading::Provide(kGreFile, kGreEntries);
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    const std::uint8_t payload[3] = {1, 2, 3};
    tsl::local::LocalAttributeSink sink;
    DecodeTextSink text{};
    AddressPairList addresses{};
    // 65535 is the largest 16-bit identification; narrowed to a signed 16-bit value on the way it
    // would arrive as -1.
    app.CallDecodeGRE(payload, 3, &sink, &text, &addresses, 65535);
    ASSERT_EQ(entries.greCalls.size(), 1u);
    const GreCall &call = entries.greCalls.front();
    EXPECT_EQ(call.payload, payload);
    EXPECT_EQ(call.payloadLength, 3);
    EXPECT_EQ(call.sink, &sink);
    EXPECT_EQ(call.text, &text);
    EXPECT_EQ(call.addresses, &addresses);
    EXPECT_EQ(call.identification, 65535);
}

class PppResult : public BridgeStateTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(PppResult, IsPassedBackUnchanged)
{
    tsp::test::fakeloading::Provide(kPppFile, kPppEntries);
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    entries.initResult = GetParam();
    // The two results always differ, so swapped entries would show: -2 for init goes with -1 for
    // clean-up. INT32_MIN is paired with INT32_MAX to cover both extremes.
    entries.cleanUpResult = GetParam() == INT32_MIN ? INT32_MAX : GetParam() + 1;
    EXPECT_EQ(app.CallPPPDecodeInit(), entries.initResult);
    EXPECT_EQ(app.CallPPPDecodeCleanUp(), entries.cleanUpResult);
    // The counts prove the entries really ran. For the parameter -1 the result alone could not,
    // since an absent module gives -1 too.
    EXPECT_EQ(entries.initCalls, 1);
    EXPECT_EQ(entries.cleanUpCalls, 1);
}

// The top value is INT32_MAX - 1 because the test adds one to it, and INT32_MAX itself would
// overflow.
INSTANTIATE_TEST_SUITE_P(Results, PppResult, ::testing::Values(0, 1, -1, -2, INT32_MIN, INT32_MAX - 1));

TEST_F(BridgeStateTest, UnloadReleasesGreFirstAndLeavesAllFiveFieldsNull)
{
    tsp::test::fakeloading::Provide(kGreFile, kGreEntries);
    tsp::test::fakeloading::Provide(kPppFile, kPppEntries);
    Tsp_RFC_791_IP_ImplApp app;
    app.LoadSubDecoders();
    app.UnloadSubDecoders();
    EXPECT_EQ(tsp::test::fakeloading::Releases(), (std::vector<std::string>{kGreFile, kPppFile}));
    EXPECT_TRUE(GreAbsent(app));
    EXPECT_TRUE(PppAbsent(app));
    // A second unload finds the fields null and must not release the same handles again, so the
    // log stays at two.
    app.UnloadSubDecoders();
    EXPECT_EQ(tsp::test::fakeloading::Releases().size(), 2u);
}

struct Provided {
    const char *name;
    bool gre;
    bool ppp;
};

void PrintTo(const Provided &c, std::ostream *out) { *out << c.name; }

class DestructionOfTheModuleObject : public BridgeStateTest, public ::testing::WithParamInterface<Provided> {};

TEST_P(DestructionOfTheModuleObject, ReleasesWhatWasLoadedGreFirst)
{
    // Filled in the order the releases must come, GRE before PPP; it stays empty when neither
    // module is provided.
    std::vector<std::string> expected;
    if (GetParam().gre) {
        tsp::test::fakeloading::Provide(kGreFile, kGreEntries);
        expected.push_back(kGreFile);
    }
    if (GetParam().ppp) {
        tsp::test::fakeloading::Provide(kPppFile, kPppEntries);
        expected.push_back(kPppFile);
    }
    {
        // No explicit unload here: leaving this scope runs the destructor, which alone has to give
        // the handles back.
        Tsp_RFC_791_IP_ImplApp app;
        app.LoadSubDecoders();
    }
    EXPECT_EQ(tsp::test::fakeloading::Releases(), expected);
    EXPECT_EQ(tsp::test::fakeloading::HandlesHeld(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, DestructionOfTheModuleObject,
                         ::testing::Values(Provided{"Both", true, true}, Provided{"GreOnly", true, false},
                                           Provided{"PppOnly", false, true}, Provided{"Neither", false, false}),
                         ParamName{});

struct FileNameCase {
    const char *name;
    const char *published;
    const char *expected;
};

void PrintTo(const FileNameCase &c, std::ostream *out) { *out << c.name; }

class PlatformFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(PlatformFileName, KeepsTheBaseNameWithTheSharedLibrarySuffix)
{
    EXPECT_EQ(PlatformLibraryFileName(GetParam().published), GetParam().expected);
}

// The suffix is matched in either case and removed once, from the end, so twice.dll.dll keeps its
// first .dll. The bare name dll has no dot, so it counts as a base name and becomes dll.so.
INSTANTIATE_TEST_SUITE_P(Names, PlatformFileName,
                         ::testing::Values(FileNameCase{"Gre", "Tsp_RFC_2784_GRE.dll", "Tsp_RFC_2784_GRE.so"},
                                           FileNameCase{"Ppp", "Tsp_RFC_1661_PPP.dll", "Tsp_RFC_1661_PPP.so"},
                                           FileNameCase{"UpperCaseSuffix", "Upper.DLL", "Upper.so"},
                                           FileNameCase{"NoSuffix", "NoSuffix", "NoSuffix.so"},
                                           FileNameCase{"SuffixTwice", "twice.dll.dll", "twice.dll.so"},
                                           FileNameCase{"OnlyTheLetters", "dll", "dll.so"}),
                         ParamName{});

} // namespace
