// Initialising or terminating any decoder of the module empties both
// tables for all of them and leaves nothing held.
#include <gtest/gtest.h>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "FragmentDecode.h"

namespace tsp::test {
namespace {

class TableReset : public FragmentDecodeTest {
protected:
    // A 2000-byte datagram in two pieces: 1480 at 0, 520 at 1480.
    static std::vector<Fragment> Pieces(std::uint16_t identification)
    {
        std::vector<Fragment> pieces = Split(kPayload, 1480);
        for (Fragment &piece : pieces) {
            piece.identification = identification;
        }
        return pieces;
    }

    HRESULT SendPacket(std::int32_t number, std::uint16_t identification, std::int64_t stamp)
    {
        Ipv4Fields fields;
        fields.identification = identification;
        fields.payload = PatternBytes(60);
        return DecodeMessage(number, BuildIpv4(fields), 0, false, stamp);
    }

    bool Marked() const { return Attr("ATTR_ID_IP_PACKET_DUPLICATED") != nullptr; }

    // Leaves two candidates for each of 40 datagrams and 40 flow histories.
    void FillTables()
    {
        for (std::uint16_t id = 1; id <= 40; ++id) {
            const std::vector<Fragment> pieces = Pieces(id);
            Send(id, pieces[0]);
            Send(id, pieces[0]);
            SendPacket(id, id, id);
        }
    }

    static inline const std::vector<std::uint8_t> kPayload = PatternBytes(2000, 6);
};

TEST_F(TableReset, HalfBuiltDatagramsAreForgotten)
{
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "Terminate, then Initialize" : "Initialize again");
        const std::vector<Fragment> pieces = Pieces(terminate ? 2 : 1);
        ExpectNotDelivered(Send(1, pieces[0]));
        if (terminate) {
            ASSERT_EQ(decoder->Terminate(), S_OK);
        }
        ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
        // The piece from before the reset cannot complete the datagram ...
        ExpectNotDelivered(Send(2, pieces[1]));
        // ... a new one of the same key starts from the pieces after it.
        ExpectDelivered(Send(3, pieces[0]), kPayload, {3, 2});
    }
}

TEST_F(TableReset, RecordedFlowsAreForgotten)
{
    ASSERT_EQ(SendPacket(1, 5, 0), S_OK);
    ASSERT_EQ(SendPacket(2, 5, 1), S_OK);
    EXPECT_TRUE(Marked());

    ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
    ASSERT_EQ(SendPacket(3, 5, 2), S_OK);
    EXPECT_FALSE(Marked());
    ASSERT_EQ(SendPacket(4, 5, 3), S_OK);
    EXPECT_TRUE(Marked());

    // Twice in a row is as good as once.
    ASSERT_EQ(decoder->Terminate(), S_OK);
    ASSERT_EQ(decoder->Terminate(), S_OK);
    ASSERT_EQ(SendPacket(5, 5, 4), S_OK);
    EXPECT_FALSE(Marked());
}

TEST_F(TableReset, InitialiseWithoutAResolverLeavesTheTablesAlone)
{
    const std::vector<Fragment> pieces = Pieces(3);
    ExpectNotDelivered(Send(1, pieces[0]));
    ASSERT_EQ(SendPacket(2, 5, 0), S_OK);
    ASSERT_EQ(decoder->Initialize(nullptr), E_INVALIDARG);
    // The datagram begun before completes, and the flow is still known.
    ExpectDelivered(Send(3, pieces[1]), kPayload, {1, 3});
    ASSERT_EQ(SendPacket(4, 5, 1), S_OK);
    EXPECT_TRUE(Marked());
}

TEST_F(TableReset, TablesAreSharedByEveryDecoderOfTheModule)
{
    ITslProtocolDecoder *other = nullptr;
    ASSERT_EQ(module.GetDecoder(&other), S_OK);

    // The other decoder completes this one's half-built datagram ...
    const std::vector<Fragment> first = Pieces(9);
    ExpectNotDelivered(Send(1, first[0]));
    const std::vector<std::uint8_t> last = WithPrefix(kLinkHeader, first[1].Datagram());
    tsl::local::LocalMessage lastMessage(2, last, kLinkHeader);
    session.BeginMessage(false, 0);
    ASSERT_EQ(other->Decode(&lastMessage, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_TRUE(Delivered());

    // ... and its initialisation resets what this one sees.
    const std::vector<Fragment> second = Pieces(10);
    ExpectNotDelivered(Send(3, second[0]));
    ASSERT_EQ(other->Initialize(&resolver), S_OK);
    ExpectNotDelivered(Send(4, second[1]));
    other->Release();
}

bool ModuleStillLoaded()
{
    void *handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST_F(TableReset, NothingIsHeldAfterTerminateAndRelease)
{
#if defined(__SANITIZE_ADDRESS__)
    FillTables();
    ASSERT_EQ(decoder->Terminate(), S_OK);
    driver.ReleaseWithoutTerminate();
    decoder = nullptr;
    // The tables no longer point to anything, so whatever Terminate failed
    // to destroy is unreachable and reported here.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "the leak check needs the sanitizer build";
#endif
}

TEST_F(TableReset, UnloadingWithoutTerminateStillReleasesEverything)
{
    FillTables();
    driver.ReleaseWithoutTerminate();
    decoder = nullptr;
    module.Close();
    // Only a real unload destroys the tables, emptying them first.
    ASSERT_FALSE(ModuleStillLoaded());
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

} // namespace
} // namespace tsp::test
