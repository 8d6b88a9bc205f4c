// The owning decoder driver: what it says when a module cannot be driven,
// a live pass and a second one from the stored attributes, the discarding
// sink, and decoders of a module loaded once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecoderDriver.h"
#include "DiscardingAttributeSink.h"
#include "Ipv4Builder.h"
#include "LoadedModule.h"

namespace {

using tsl::local::DecoderDriver;
using tsl::local::PassSettings;

// The IPv4 header starts at offset 14, which the tests pass to Decode, and 40 payload bytes follow
// it.
std::vector<std::uint8_t> Datagram()
{
    tsp::test::Ipv4Fields fields;
    fields.payload = tsp::test::PatternBytes(40);
    return tsp::test::WithPrefix(14, tsp::test::BuildIpv4(fields));
}

TEST(DecoderDriver, ModulesThatCannotBeDrivenSayWhy)
{
    // The error is the expected beginning of the message, not all of it: for a file that cannot be
    // loaded, the text after the colon is left open.
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/no/such/module.so", "cannot load decoder module /no/such/module.so: "},
        {TSP_STUB_WITHOUT_DECODER, std::string("decoder module ") + TSP_STUB_WITHOUT_DECODER + " does not export TslProtocolModuleGetDecoder"},
        {TSP_STUB_FAILING_DECODER, std::string("decoder module ") + TSP_STUB_FAILING_DECODER + ": TslProtocolModuleGetDecoder failed (0x8007000E)"},
    };
    for (const Case &c : cases) {
        const DecoderDriver driver(c.path);
        EXPECT_FALSE(driver.Ok()) << c.path;
        // If the message is shorter than expected, substr returns what there is and the comparison
        // fails without throwing.
        EXPECT_EQ(driver.Error().substr(0, c.error.size()), c.error);
    }
}

TEST(DecoderDriver, LiveThenSecondPassFromTheStoredAttributes)
{
    DecoderDriver driver(tsp::test::ModulePath());
    ASSERT_TRUE(driver.Ok()) << driver.Error();
    EXPECT_GE(driver.Resolver().IdOf("ATTR_ID_PACKET_CORRUPTED"), 1000);

    const std::vector<std::uint8_t> frame = Datagram();
    PassSettings settings;
    settings.text = true;
    const tsl::local::PassOutcome &live = driver.Decode(7, frame, 14, settings);
    EXPECT_EQ(live.status, S_OK);
    // The pass moves the offset over the 20-byte IPv4 header, 14 + 20 = 34, and leaves the 40
    // payload bytes to the next protocol, 6 (TCP).
    EXPECT_EQ(live.offsetBefore, 14u);
    EXPECT_EQ(live.offsetAfter, 34u);
    EXPECT_TRUE(live.nextProtocolSet);
    EXPECT_EQ(live.nextProtocol, 6);
    EXPECT_EQ(live.payloadLength, 40);
    EXPECT_FALSE(driver.Session().sink.Redecoding());
    // The count is copied because both outcomes and the sink belong to a driver that is about to
    // run again; the live results are checked before that.
    const std::size_t liveRecords = driver.Session().sink.Records().size();
    EXPECT_GT(liveRecords, 0u);
    EXPECT_FALSE(driver.Session().text.text.empty());

    // Takes no frame, number or offset: the driver must still hold them from Decode. It starts at
    // 14 again, not at the 34 where the live pass ended.
    const tsl::local::PassOutcome &second = driver.Redecode(settings);
    EXPECT_EQ(second.status, S_OK);
    EXPECT_EQ(second.offsetBefore, 14u) << "the second pass starts from the captured bytes";
    EXPECT_EQ(driver.Message().GetMessageNumber(), 7);
    EXPECT_TRUE(driver.Session().sink.Redecoding());
    // The live pass's records are now the stored attributes, none lost or added.
    EXPECT_EQ(driver.Session().sink.Stored().size(), liveRecords);
}

TEST(DecoderDriver, DiscardingSinkKeepsNothing)
{
    // Declared before the driver, which is given its address, so that it is destroyed after it.
    tsl::local::DiscardingAttributeSink discard;
    DecoderDriver driver(tsp::test::ModulePath(), {&discard});
    ASSERT_TRUE(driver.Ok()) << driver.Error();
    EXPECT_EQ(&driver.Session().Attributes(), &discard);
    const std::vector<std::uint8_t> frame = Datagram();
    EXPECT_EQ(driver.Decode(1, frame, 14, PassSettings{}).status, S_OK);
    // The session's own sink stays empty because the attributes went to the other one; the offset
    // of 34 below shows that the decode did run.
    EXPECT_TRUE(driver.Session().sink.Records().empty());
    EXPECT_EQ(driver.LastPass().offsetAfter, 34u);
}

TEST(DecoderDriver, DecodersOfOneLoadedModule)
{
    tsl::local::ModuleLoader module;
    ASSERT_TRUE(module.Open(tsp::test::ModulePath())) << module.Error();
    const std::vector<std::uint8_t> frame = Datagram();
    // The driver dies at the end of each round, so the second round shows that the module stays
    // usable without it.
    for (int round = 0; round < 2; ++round) {
        // No sink of its own, and attribute ids expected from 5000 up, where the driver made
        // without options is checked from 1000.
        DecoderDriver driver(module, {nullptr, 5000});
        ASSERT_TRUE(driver.Ok()) << driver.Error();
        EXPECT_GE(driver.Resolver().IdOf("ATTR_ID_PACKET_CORRUPTED"), 5000);
        EXPECT_EQ(driver.Decode(1, frame, 14, PassSettings{}).status, S_OK);
        EXPECT_EQ(driver.Reinitialize(), S_OK);
        EXPECT_TRUE(driver.Ok());
    }
    // Never opened, so there is no path for the error to name.
    tsl::local::ModuleLoader closed;
    const DecoderDriver unloaded(closed);
    EXPECT_FALSE(unloaded.Ok());
    EXPECT_EQ(unloaded.Error(), "decoder module: not loaded");
}

} // namespace
