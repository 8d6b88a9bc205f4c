// The GRE and PPP sub-decoder bridge seen from outside: a copy of the built
// IPv4 module is loaded from a temporary folder, with stand-in GRE and PPP
// modules placed beside it, and driven through its exports as a host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FixtureRecorder.h"
#include "Ipv4Builder.h"
#include "LocalHost.h"
#include "ModuleFolder.h"
#include "ModuleLoader.h"

namespace {

// Names each case of a table after its name field.
struct ParamName {
    // googletest puts the returned text into the test's name, so the name fields must be unique
    // within a table and free of spaces and punctuation.
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const
    {
        return param.param.name;
    }
};

using tsp::test::kGreFile;
using tsp::test::kPppFile;

constexpr std::uint8_t kGre = 47;
constexpr std::uint32_t kSource = 0x0A000001;      // 10.0.0.1
constexpr std::uint32_t kDestination = 0xC0A80102; // 192.168.1.2

std::vector<std::string> Loaded(const std::string &fixture) { return {fixture + " loaded"}; }

// An unfragmented GRE datagram between the two fixed addresses, for tests that only ask whether
// the GRE module is called and not what it is given.
std::vector<std::uint8_t> GreDatagram(std::size_t payloadSize = 24, std::uint16_t identification = 0x4711)
{
    tsp::test::Ipv4Fields fields;
    fields.protocol = kGre;
    fields.identification = identification;
    fields.source = kSource;
    fields.destination = kDestination;
    fields.payload = tsp::test::PatternBytes(payloadSize, 0x30);
    return tsp::test::BuildIpv4(fields);
}

class SubDecoderBridgeTest : public ::testing::Test {
protected:
    // The record is shared by all tests in the process, so events of an earlier test would
    // otherwise be counted in this one.
    void SetUp() override { ClearRecord(); }

    // The decoders go before the module is closed, because their code lies in it. The list is
    // emptied so that a test may call this itself and the framework's own call afterwards does not
    // release a decoder twice.
    void TearDown() override
    {
        // Terminating empties the module-wide tables, which keep what a
        // decode filed in them until then.
        for (ITslProtocolDecoder *decoder : decoders) {
            decoder->Terminate();
            decoder->Release();
        }
        decoders.clear();
        module.Close();
    }

    // Loads the copy of the IPv4 module; none of its exports has run yet.
    void LoadModule() { ASSERT_TRUE(module.Open(folder.ModuleCopy())) << module.Error(); }

    // An export call that hands out a decoder, released at the end.
    ITslProtocolDecoder *NewDecoder()
    {
        // Starts as null so that a failed call is seen as such. The failure recorded here does not
        // stop the test, which is why callers check the result before using it.
        ITslProtocolDecoder *decoder = nullptr;
        EXPECT_EQ(module.GetDecoder(&decoder), S_OK);
        if (decoder != nullptr) {
            decoders.push_back(decoder);
        }
        return decoder;
    }

    // An export call that asks for the size of the description.
    void AskForDescriptionSize()
    {
        std::int32_t length = 0;
        // A null buffer of size zero asks for the length alone. The tests use this as the simplest
        // export call that makes the module look for its sub-decoders again.
        EXPECT_EQ(module.GetXMLConfig(nullptr, 0, &length), S_OK);
    }

    HRESULT Decode(ITslProtocolDecoder *decoder, const std::vector<std::uint8_t> &bytes,
                   std::uint32_t offset = 0, bool inContext = false)
    {
        // The bytes are kept in a member so that they outlive the call, since tests compare
        // addresses inside the message afterwards. The next Decode replaces them.
        messageBytes = bytes;
        message.Reset(1, messageBytes, offset);
        session.BeginMessage(true, 0);
        if (inContext) {
            // The attribute sink of this call comes from the request's context.
            return decoder->DecodeInContext(&message, &unusedSink, &session.request, &session.next);
        }
        return decoder->Decode(&message, &session.sink, &session.request, &session.next);
    }

    // A full decoder life: initialise, decode one GRE datagram, terminate.
    void InitialiseDecodeGreAndTerminate(ITslProtocolDecoder *decoder)
    {
        // A failure here leaves only this helper; the calling test goes on with its own checks.
        ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
        EXPECT_EQ(Decode(decoder, GreDatagram()), S_OK);
        EXPECT_EQ(decoder->Terminate(), S_OK);
    }

    // A reference to the live list, so a later call in the same test also shows the events
    // recorded in between.
    static const std::vector<std::string> &Events() { return Recorded().events; }

    // Declared before module, so it is destroyed after it and the files remain until the module
    // object is gone.
    tsp::test::ModuleFolder folder;
    tsl::local::ModuleLoader module;
    tsl::local::LocalResolver resolver;
    tsl::local::LocalDecodeSession session;
    tsl::local::LocalAttributeSink unusedSink;
    tsl::local::LocalMessage message;
    std::vector<std::uint8_t> messageBytes;
    std::vector<ITslProtocolDecoder *> decoders;
};

TEST_F(SubDecoderBridgeTest, NothingIsLoadedOrReleasedWithoutAnExportCall)
{
    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    LoadModule();
    module.Close();
    // The streamed text is evaluated only when the check fails, that is when there is a first
    // event, so front() is not reached on an empty list.
    EXPECT_TRUE(Events().empty()) << Events().front();
}

// Every export runs the one-time initialisation before it looks at its
// arguments, also when it rejects them.
struct ExportCall {
    const char *name;
    // Receives the opened module and returns the result of one export call, without any other
    // export having run before it.
    std::function<HRESULT(const tsl::local::ModuleLoader &)> call;
    HRESULT expected;
};

// googletest prints a parameter through this function. Without it, a failure message would show
// the bytes of the struct.
void PrintTo(const ExportCall &c, std::ostream *out) { *out << c.name; }

class FirstExportCall : public SubDecoderBridgeTest, public ::testing::WithParamInterface<ExportCall> {};

TEST_P(FirstExportCall, LoadsTheGreModuleThenThePppModule)
{
    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    LoadModule();
    EXPECT_EQ(GetParam().call(module), GetParam().expected);
    // The order matters here: the whole list is compared, so PPP before GRE fails, as does an
    // additional load.
    EXPECT_EQ(Events(), (std::vector<std::string>{"gre_complete loaded", "ppp_complete loaded"}));
}

// Each row runs as a test of its own with a newly opened module, so the row's call is the first
// one the module sees.
INSTANTIATE_TEST_SUITE_P(
    Exports, FirstExportCall,
    ::testing::Values(
        ExportCall{"GetDecoderWithoutAnAddress",
                   [](const tsl::local::ModuleLoader &m) { return m.GetDecoder(nullptr); }, E_POINTER},
        ExportCall{"GetDecoder",
                   [](const tsl::local::ModuleLoader &m) {
                       ITslProtocolDecoder *decoder = nullptr;
                       const HRESULT result = m.GetDecoder(&decoder);
                       if (decoder != nullptr) {
                           // This decoder is not in the fixture's list, so it has to be released
                           // here, while the module is still open.
                           decoder->Release();
                       }
                       return result;
                   },
                   S_OK},
        ExportCall{"GetXMLConfigWithoutArguments",
                   [](const tsl::local::ModuleLoader &m) { return m.GetXMLConfig(nullptr, 0, nullptr); }, S_OK},
        ExportCall{"GetXMLConfigIntoABuffer",
                   [](const tsl::local::ModuleLoader &m) {
                       char buffer[16];
                       std::int32_t length = 0;
                       return m.GetXMLConfig(buffer, sizeof buffer, &length);
                   },
                   S_OK}),
    ParamName{});

// The first half runs with an empty folder and the second after both files have appeared, with the
// same module and the same decoder throughout. A failed search must therefore neither make an
// export fail nor be remembered as final.
TEST_F(SubDecoderBridgeTest, MissingModulesAreToleratedAndLoadedOnceTheyAppear)
{
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    InitialiseDecodeGreAndTerminate(decoder);
    // The datagram counts as handed on even with no GRE module to take it.
    EXPECT_EQ(session.next.protocol, 0);
    // The next protocol is set once, to 0, so the missing GRE module does not make the bridge ask
    // the host to continue with protocol 47.
    EXPECT_EQ(session.next.setCalls, 1);
    EXPECT_EQ(session.next.continueCalls, 0);
    AskForDescriptionSize();
    // A second search has taken place by now, and it too found nothing and left no event.
    EXPECT_TRUE(Events().empty());

    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    AskForDescriptionSize();
    EXPECT_EQ(Events(), (std::vector<std::string>{"gre_complete loaded", "ppp_complete loaded"}));
    // The decoder obtained before the modules came uses them now.
    InitialiseDecodeGreAndTerminate(decoder);
    // One call and not two: the datagram decoded before the modules came is not handed on later.
    EXPECT_EQ(Recorded().greCalls.size(), 1u);
    EXPECT_EQ(Recorded().pppInitCalls, 1);
    EXPECT_EQ(Recorded().pppCleanUpCalls, 1);
}

struct LackingEntry {
    const char *name;
    const char *fileName;
    // Placed under fileName first and later replaced by complete under the same name.
    const char *lacking; // the stand-in without all of its entries
    const char *complete;
};

void PrintTo(const LackingEntry &c, std::ostream *out) { *out << c.name; }

class ModuleLackingAnEntry : public SubDecoderBridgeTest, public ::testing::WithParamInterface<LackingEntry> {};

// A module is accepted only when it has all the entries the bridge needs. Otherwise it is unloaded
// within the same export call, and the next export call finds whatever then lies under the name.
TEST_P(ModuleLackingAnEntry, IsReleasedAtOnceAndTriedAgainAtTheNextExportCall)
{
    const LackingEntry &c = GetParam();
    folder.Place(c.lacking, c.fileName);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    const std::string lacking = c.lacking;
    // Both events are there after the single GetDecoder call, so the unload did not wait for the
    // IPv4 module to close.
    EXPECT_EQ(Events(), (std::vector<std::string>{lacking + " loaded", lacking + " unloaded"}));
    // Whatever entry the module had is not called.
    InitialiseDecodeGreAndTerminate(decoder);
    EXPECT_TRUE(Recorded().greCalls.empty());
    EXPECT_EQ(Recorded().pppInitCalls, 0);
    EXPECT_EQ(Recorded().pppCleanUpCalls, 0);

    folder.Place(c.complete, c.fileName);
    AskForDescriptionSize();
    // The two events of the rejected module and the load of the complete one. The replacement is
    // loaded once and stays.
    ASSERT_EQ(Events().size(), 3u);
    EXPECT_EQ(Events().back(), std::string(c.complete) + " loaded");
    InitialiseDecodeGreAndTerminate(decoder);
    // The file name tells which counters may move. For the GRE row that is one GRE call and no PPP
    // calls, for the PPP rows none and one of each.
    const bool gre = std::string(c.fileName) == kGreFile;
    EXPECT_EQ(Recorded().greCalls.size(), gre ? 1u : 0u);
    EXPECT_EQ(Recorded().pppInitCalls, gre ? 0 : 1);
    EXPECT_EQ(Recorded().pppCleanUpCalls, gre ? 0 : 1);
}

// The PPP module needs two entries, so there is a row for the absence of each; finding one of them
// must not be enough.
INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleLackingAnEntry,
    ::testing::Values(LackingEntry{"GreWithoutDecodeGRE", kGreFile, "gre_without_entry", "gre_complete"},
                      LackingEntry{"PppWithOnlyInit", kPppFile, "ppp_init_only", "ppp_complete"},
                      LackingEntry{"PppWithOnlyCleanUp", kPppFile, "ppp_cleanup_only", "ppp_complete"}),
    ParamName{});

struct SingleModule {
    const char *name;
    const char *fixture;
    const char *fileName;
};

void PrintTo(const SingleModule &c, std::ostream *out) { *out << c.name; }

class OnlyOneModulePresent : public SubDecoderBridgeTest, public ::testing::WithParamInterface<SingleModule> {};

// The missing neighbour must neither hold back the module that is there nor leave a trace in the
// record.
TEST_P(OnlyOneModulePresent, IsLoadedAndUsedWithoutTheOther)
{
    folder.Place(GetParam().fixture, GetParam().fileName);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Events(), Loaded(GetParam().fixture));
    // The same round serves both rows: Initialize and Terminate are what reach the PPP module, and
    // the datagram in between is what reaches the GRE module.
    InitialiseDecodeGreAndTerminate(decoder);
    const bool gre = std::string(GetParam().fileName) == kGreFile;
    EXPECT_EQ(Recorded().greCalls.size(), gre ? 1u : 0u);
    EXPECT_EQ(Recorded().pppInitCalls, gre ? 0 : 1);
    EXPECT_EQ(Recorded().pppCleanUpCalls, gre ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Modules, OnlyOneModulePresent,
                         ::testing::Values(SingleModule{"Gre", "gre_complete", kGreFile},
                                           SingleModule{"Ppp", "ppp_complete", kPppFile}),
                         ParamName{});

TEST_F(SubDecoderBridgeTest, LoadedModulesAreKeptAndNeverLoadedAgain)
{
    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    // An export call while the files still exist; a repeated load here would add events or a
    // further reference.
    AskForDescriptionSize();
    // Gone from the folder, still loaded: later calls do not look again.
    folder.Remove(kGreFile);
    folder.Remove(kPppFile);
    AskForDescriptionSize();
    // GetDecoder is tried as well as GetXMLConfig, since either could start a new search. The
    // decoder goes into the fixture's list and is released with the others.
    NewDecoder();
    InitialiseDecodeGreAndTerminate(decoder);
    EXPECT_EQ(Recorded().greCalls.size(), 1u);
    EXPECT_EQ(Recorded().pppInitCalls, 1);
    EXPECT_EQ(Events(), (std::vector<std::string>{"gre_complete loaded", "ppp_complete loaded"}));

    // A second load would have left a reference behind that keeps the
    // module in memory after the IPv4 module is gone.
    TearDown();
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "gre_complete unloaded"), 1);
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "ppp_complete unloaded"), 1);
}

// Releases made while the IPv4 module itself is being unloaded take effect
// once it is gone, in an order of the loader's choosing; the order of the
// module object's releases is checked in the bridge's own tests.
TEST_F(SubDecoderBridgeTest, UnloadReleasesBothModules)
{
    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    LoadModule();
    AskForDescriptionSize();
    module.Close();
    ASSERT_EQ(Events().size(), 4u);
    // The first two of the four events are the loads. The other two are sorted before the
    // comparison because their order is not fixed.
    std::vector<std::string> released(Events().begin() + 2, Events().end());
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::string>{"gre_complete unloaded", "ppp_complete unloaded"}));
}

TEST_F(SubDecoderBridgeTest, PppModuleIsToldAtEveryInitialiseAndTerminateAndItsResultsIgnored)
{
    folder.Place("ppp_complete", kPppFile);
    // Two unusual values, neither of them zero. If the bridge passed them on, Initialize or
    // Terminate would no longer return S_OK.
    Recorded().pppInitResult = -7;
    Recorded().pppCleanUpResult = 42;
    LoadModule();
    ITslProtocolDecoder *first = NewDecoder();
    ITslProtocolDecoder *second = NewDecoder();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(first->Initialize(&resolver), S_OK);
    // The PPP module is told once for each decoder and not once for the module, hence two calls
    // for two decoders.
    EXPECT_EQ(second->Initialize(&resolver), S_OK);
    EXPECT_EQ(Recorded().pppInitCalls, 2);
    EXPECT_EQ(Recorded().pppCleanUpCalls, 0);
    // A rejected initialisation does not reach the PPP module.
    EXPECT_EQ(second->Initialize(nullptr), E_INVALIDARG);
    EXPECT_EQ(Recorded().pppInitCalls, 2);
    EXPECT_EQ(first->Terminate(), S_OK);
    EXPECT_EQ(second->Terminate(), S_OK);
    EXPECT_EQ(Recorded().pppCleanUpCalls, 2);
    // Still two: neither the rejected call nor the terminations led to another initialisation.
    EXPECT_EQ(Recorded().pppInitCalls, 2);
}

TEST_F(SubDecoderBridgeTest, ModulesInTheWorkingFolderAreNotPickedUp)
{
    tsp::test::TemporaryFolder elsewhere;
    elsewhere.Place("gre_complete", kGreFile);
    elsewhere.Place("ppp_complete", kPppFile);
    // The object needs a name, since a temporary would restore the old folder at once. Being
    // declared after elsewhere, it is destroyed first, so the process has left the folder before
    // it is removed.
    const tsp::test::WorkingFolder inside(elsewhere.Path());
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    InitialiseDecodeGreAndTerminate(decoder);
    EXPECT_TRUE(Events().empty()) << Events().front();
    EXPECT_TRUE(Recorded().greCalls.empty());
    EXPECT_EQ(Recorded().pppInitCalls, 0);
}

TEST_F(SubDecoderBridgeTest, ModuleLoadedByARelativePathFindsTheModulesBesideIt)
{
    folder.Place("gre_complete", kGreFile);
    folder.Place("ppp_complete", kPppFile);
    const tsp::test::WorkingFolder above(folder.Path().parent_path());
    // Comes to "lib/Tsp_RFC_791_IP.so", which names the copy when read from the folder above lib.
    const std::filesystem::path relative = folder.Path().filename() / "Tsp_RFC_791_IP.so";
    // Opens the module directly because LoadModule would use the full path.
    ASSERT_TRUE(module.Open(relative.string())) << module.Error();
    AskForDescriptionSize();
    EXPECT_EQ(Events(), (std::vector<std::string>{"gre_complete loaded", "ppp_complete loaded"}));
}

TEST_F(SubDecoderBridgeTest, ModuleLoadedByARelativePathKeepsItsFolderWhenTheWorkingFolderChanges)
{
    // The relative path that loaded the module names, from the folder the
    // host moves to before its first export call, planted modules.
    tsp::test::TemporaryFolder elsewhere;
    const std::filesystem::path relative = folder.Path().filename() / "Tsp_RFC_791_IP.so";
    // Gives elsewhere a subfolder of the same name, lib, so that the relative path leads to the
    // planted files. It must exist before Place, which does not create folders.
    std::filesystem::create_directory(elsewhere.Path() / folder.Path().filename());
    elsewhere.Place("gre_complete", (folder.Path().filename() / kGreFile).string());
    elsewhere.Place("ppp_complete", (folder.Path().filename() / kPppFile).string());
    {
        // The inner scope ends before the next folder is entered, so the module is opened from one
        // working folder and first used from another.
        const tsp::test::WorkingFolder above(folder.Path().parent_path());
        ASSERT_TRUE(module.Open(relative.string())) << module.Error();
    }
    const tsp::test::WorkingFolder inside(elsewhere.Path());
    AskForDescriptionSize();
    // The module's real folder is still empty, so any event here would come from the planted
    // files.
    EXPECT_TRUE(Events().empty()) << Events().front();
    // Only PPP is added to the real folder. One PPP load then shows that the search goes there,
    // and the absence of a GRE load shows that the planted GRE file is still passed over.
    folder.Place("ppp_complete", kPppFile);
    AskForDescriptionSize();
    EXPECT_EQ(Events(), Loaded("ppp_complete"));
}

// How a GRE datagram reaches DecodeGRE: the payload where it lies in the
// message, the bytes present, this call's sinks, the address pair and the
// identification.
struct GreHandOff {
    const char *name;
    std::size_t payloadSize;   // as the header announces it
    std::size_t cutFromEnd;    // bytes missing from the capture
    std::size_t trailingBytes; // bytes after the datagram in the message
    // Header length in 32-bit words: 5 is the bare header of 20 bytes, 7 a header of 28 bytes with
    // 8 bytes of options.
    std::uint8_t ihl;
    std::uint32_t linkHeader;  // bytes before the IPv4 header
    std::uint16_t identification;
    bool inContext;
};

void PrintTo(const GreHandOff &c, std::ostream *out) { *out << c.name; }

class GreHandOffOfWholeDatagram : public SubDecoderBridgeTest,
                                  public ::testing::WithParamInterface<GreHandOff> {};

// One test body serves whole, truncated, prefixed and padded messages, so the expected values are
// worked out from the row and not written down for each case.
TEST_P(GreHandOffOfWholeDatagram, PassesPayloadSinksAddressesAndIdentification)
{
    const GreHandOff &c = GetParam();
    folder.Place("gre_complete", kGreFile);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialize(&resolver), S_OK);

    tsp::test::Ipv4Fields fields;
    fields.protocol = kGre;
    fields.ihl = c.ihl;
    fields.identification = c.identification;
    fields.source = kSource;
    fields.destination = kDestination;
    fields.payload = tsp::test::PatternBytes(c.payloadSize, 0x61);
    std::vector<std::uint8_t> datagram = tsp::test::BuildIpv4(fields);
    // Cut after building, so the header still announces the full length, as in a capture that
    // stopped early.
    datagram.resize(datagram.size() - c.cutFromEnd);
    // Filler that belongs to the message but not to the datagram. Its value makes it visible if it
    // slips into the payload.
    datagram.insert(datagram.end(), c.trailingBytes, 0xAB);
    const std::vector<std::uint8_t> bytes = tsp::test::WithPrefix(c.linkHeader, datagram);

    EXPECT_EQ(Decode(decoder, bytes, c.linkHeader, c.inContext), S_OK);

    const std::size_t headerLength = std::size_t{c.ihl} * 4;
    // What can be handed on is what was captured: for TruncatedCapture 100 - 40 = 60 bytes.
    // Trailing bytes do not count, so BytesAfterTheDatagram gives 20 and not 30.
    const std::size_t present = c.payloadSize - c.cutFromEnd;
    ASSERT_EQ(Recorded().greCalls.size(), 1u);
    const RecordedGreCall &call = Recorded().greCalls.front();
    // Compares addresses and not only contents, so a copy of the payload would fail. With a link
    // header of 14 and an ihl of 7, the payload starts 14 + 28 = 42 bytes into the message.
    EXPECT_EQ(call.payloadAddress, message.GetData() + c.linkHeader + headerLength);
    EXPECT_EQ(call.payloadLength, static_cast<std::int32_t>(present));
    EXPECT_EQ(call.payload, std::vector<std::uint8_t>(fields.payload.begin(), fields.payload.begin() + present));
    // Holds for the call in context too, where the sink passed as an argument was a different one.
    EXPECT_EQ(call.sink, &session.sink);
    EXPECT_EQ(call.text, &session.text.sink);
    // The source fills the upper 32 bits and the destination the lower, which makes
    // 0x0A000001C0A80102. The other four entries must be zero and the count 1.
    EXPECT_EQ(call.addresses.entries[0], (std::uint64_t{kSource} << 32) | kDestination);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(call.addresses.entries[i], 0u) << "entry " << i;
    }
    EXPECT_EQ(call.addresses.count, 1);
    // Widened without a sign: 0x8000 must arrive as 32768 and 0xFFFF as 65535, not as negative
    // numbers.
    EXPECT_EQ(call.identification, std::int32_t{c.identification});
    // The host moves past the payload and is told that nothing follows.
    EXPECT_EQ(message.GetOffset(), c.linkHeader + present);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
}

// The rows vary the header length, the bytes in front, the missing bytes, the bytes behind and the
// way of calling, with identifications up to the highest 16-bit value.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, GreHandOffOfWholeDatagram,
    ::testing::Values(GreHandOff{"Plain", 37, 0, 0, 5, 0, 0xBEEF, false},
                      GreHandOff{"BehindLinkHeaderWithOptions", 64, 0, 0, 7, 14, 0x0001, false},
                      GreHandOff{"TruncatedCapture", 100, 40, 0, 5, 0, 0x1234, false},
                      GreHandOff{"BytesAfterTheDatagram", 20, 0, 10, 5, 4, 0x8000, false},
                      GreHandOff{"HighestIdentificationInContext", 20, 0, 0, 5, 0, 0xFFFF, true}),
    ParamName{});

struct NoHandOff {
    const char *name;
    // A function, so the datagram is built when the test runs and not when the table is set up.
    std::function<std::vector<std::uint8_t>()> datagram;
};

void PrintTo(const NoHandOff &c, std::ostream *out) { *out << c.name; }

class NoGreHandOff : public SubDecoderBridgeTest, public ::testing::WithParamInterface<NoHandOff> {};

// The result of Decode is dropped on purpose, since the rows may end differently. What they share
// is that the GRE module, though loaded, is not called.
TEST_P(NoGreHandOff, ForDatagramsThatAreNotWholeGreDatagrams)
{
    folder.Place("gre_complete", kGreFile);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
    (void)Decode(decoder, GetParam().datagram());
    EXPECT_TRUE(Recorded().greCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, NoGreHandOff,
    ::testing::Values(
        NoHandOff{"Tcp",
                  [] {
                      // The protocol keeps the builder's default instead of kGre, so this datagram
                      // is complete and valid but not for the GRE module.
                      tsp::test::Ipv4Fields fields;
                      fields.payload = tsp::test::PatternBytes(24);
                      return tsp::test::BuildIpv4(fields);
                  }},
        NoHandOff{"FirstFragmentOfGre",
                  [] { return tsp::test::MakeIpv4(kGre, 0x99, 0, true, tsp::test::PatternBytes(16)); }},
        NoHandOff{"GreWithBadChecksum",
                  [] {
                      std::vector<std::uint8_t> datagram = GreDatagram();
                      // Bytes 10 and 11 of an IPv4 header hold its checksum. Flipping one bit
                      // there makes it wrong while the protocol and the payload stay those of a
                      // good GRE datagram.
                      datagram[10] ^= 0x01;
                      return datagram;
                  }}),
    ParamName{});

// A GRE datagram that arrives in fragments reaches DecodeGRE once, whole,
// when its last missing piece arrives, whatever the order of arrival.
struct ReassembledGre {
    const char *name;
    // Must name each fragment once, because the test expects the datagram to be complete exactly
    // at the last arrival.
    std::vector<int> arrival; // indexes into the fragments, in arrival order
};

void PrintTo(const ReassembledGre &c, std::ostream *out) { *out << c.name; }

class GreHandOffOfReassembledDatagram : public SubDecoderBridgeTest,
                                        public ::testing::WithParamInterface<ReassembledGre> {};

TEST_P(GreHandOffOfReassembledDatagram, PassesTheWholePayloadOnceWhenTheDatagramCompletes)
{
    constexpr std::uint16_t kIdentification = 0xA5C3;
    constexpr std::uint32_t kLinkHeader = 14;
    folder.Place("gre_complete", kGreFile);
    LoadModule();
    ITslProtocolDecoder *decoder = NewDecoder();
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialize(&resolver), S_OK);

    // Three fragments of 16, 16 and 13 payload bytes.
    const std::vector<std::uint8_t> payload = tsp::test::PatternBytes(45, 0x11);
    std::vector<std::vector<std::uint8_t>> fragments;
    // Every fragment but the last must carry a multiple of 8 bytes, as the offset field counts
    // units of 8. The starts 0, 16 and 32 become the offsets 0, 2 and 4.
    for (std::size_t at = 0; at < payload.size(); at += 16) {
        const std::size_t end = std::min(payload.size(), at + 16);
        tsp::test::Ipv4Fields fields;
        fields.protocol = kGre;
        fields.identification = kIdentification;
        fields.source = kSource;
        fields.destination = kDestination;
        fields.fragmentOffset = static_cast<std::uint16_t>(at / 8);
        // The ends are 16, 32 and 45, so the flag is set on the first two fragments and clear on
        // the last, which thereby tells the total length.
        fields.moreFragments = end < payload.size();
        fields.payload.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                            payload.begin() + static_cast<std::ptrdiff_t>(end));
        fragments.push_back(tsp::test::WithPrefix(kLinkHeader, tsp::test::BuildIpv4(fields)));
    }

    const std::vector<int> &arrival = GetParam().arrival;
    for (std::size_t i = 0; i < arrival.size(); ++i) {
        SCOPED_TRACE("arrival " + std::to_string(i));
        // Each call overwrites the bytes of the one before, so the earlier fragments are no longer
        // in the message when the last arrives. The payload can be whole only if the decoder kept
        // its own copy of them.
        EXPECT_EQ(Decode(decoder, fragments[static_cast<std::size_t>(arrival[i])], kLinkHeader), S_OK);
        const bool last = i + 1 == arrival.size();
        // Checked after each arrival, so a hand-off made too early is caught at the fragment that
        // caused it, and the trace names that arrival.
        ASSERT_EQ(Recorded().greCalls.size(), last ? 1u : 0u);
    }
    const RecordedGreCall &call = Recorded().greCalls.front();
    // All 45 bytes, although the fragment that completes the datagram carries 16 at most. The
    // payload's address is not compared, since the joined payload lies in no single message.
    EXPECT_EQ(call.payloadLength, static_cast<std::int32_t>(payload.size()));
    EXPECT_EQ(call.payload, payload);
    EXPECT_EQ(call.sink, &session.sink);
    EXPECT_EQ(call.text, &session.text.sink);
    EXPECT_EQ(call.addresses.entries[0], (std::uint64_t{kSource} << 32) | kDestination);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(call.addresses.entries[i], 0u) << "entry " << i;
    }
    EXPECT_EQ(call.addresses.count, 1);
    // The identification has its highest bit set, so here too a widening with a sign would show.
    EXPECT_EQ(call.identification, std::int32_t{kIdentification});
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
}

// The datagram is completed by its end, by its beginning and by its middle in turn. In the second
// row the total length is known from the start, and in the third the last arrival closes a gap
// between two known pieces.
INSTANTIATE_TEST_SUITE_P(Arrivals, GreHandOffOfReassembledDatagram,
                         ::testing::Values(ReassembledGre{"InOrder", {0, 1, 2}},
                                           ReassembledGre{"LastFirst", {2, 1, 0}},
                                           ReassembledGre{"MiddleLast", {0, 2, 1}}),
                         ParamName{});

} // namespace
