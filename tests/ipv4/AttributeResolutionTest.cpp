// How the host's identifiers reach the module-wide identifier variables.
#include <gtest/gtest.h>

#include <algorithm>

#include "Ipv4Builder.h"
#include "LoadedModule.h"

namespace tsp::test {
namespace {

class Resolution : public LoadedModuleTest {
protected:
    // The identifier the module reported the version attribute under.
    std::int32_t ReportedVersionId()
    {
        Ipv4Fields fields;
        fields.payload = PatternBytes(8);
        EXPECT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
        EXPECT_FALSE(session.sink.Records().empty());
        return session.sink.Records().empty() ? 0 : session.sink.Records().front().id;
    }
};

TEST_F(Resolution, AsksOnceForEveryNameInByteWiseOrder)
{
    const std::vector<std::string> &asked = resolver.Requests();
    ASSERT_EQ(asked.size(), 33u);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end()) << "a name was asked twice";
    EXPECT_EQ(asked.front(), "ATTR_ID_DATAGRAM_SEGMENTED_MSGS");
    EXPECT_EQ(asked.back(), "ATTR_ID_REASSEMBLED_IP_DATAGRAM");
    const auto position = [&](const char *name) {
        return std::find(asked.begin(), asked.end(), name) - asked.begin();
    };
    EXPECT_LT(position("ATTR_ID_GPRS_IP_DEST_ADDRESS"), position("ATTR_ID_GPRS_IP_DEST_ADDRESS_DL"));
    EXPECT_LT(position("ATTR_ID_GPRS_IP_VERSION"), position("ATTR_ID_IP_DIR"));
}

TEST_F(Resolution, ReportsUnderTheIdentifiersTheHostHandedOut)
{
    EXPECT_EQ(ReportedVersionId(), resolver.IdOf("ATTR_ID_GPRS_IP_VERSION"));
    for (const tsl::local::AttributeRecord &r : session.sink.Records()) {
        EXPECT_FALSE(resolver.NameOf(r.id).empty()) << r.id;
    }
}

// Not a fixture test: the module must be freshly loaded, so that the
// refused name was never resolved.
TEST(FreshResolution, AFailedNameKeepsItsIdentifierAndTheRestAreStored)
{
    tsl::local::LocalResolver refusing;
    refusing.Refuse("ATTR_ID_GPRS_IP_VERSION");
    tsl::local::DriverSetup setup;
    setup.resolver = &refusing;
    tsl::local::DecoderDriver driver(ModulePath(), setup);
    ASSERT_TRUE(driver.Ok()) << driver.Error();
    EXPECT_EQ(refusing.Requests().size(), 33u);
    Ipv4Fields fields;
    fields.payload = PatternBytes(8);
    const std::vector<std::uint8_t> datagram = BuildIpv4(fields);
    ASSERT_EQ(driver.Decode(1, datagram, 0, tsl::local::PassSettings{.text = true}).status, S_OK);
    const std::vector<tsl::local::AttributeRecord> &records = driver.Session().sink.Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].id, -1);
    EXPECT_EQ(records[1].id, refusing.IdOf("ATTR_ID_GPRS_IP_IHL"));
}

TEST_F(Resolution, ALaterFailureKeepsTheEarlierValue)
{
    const std::int32_t first = resolver.IdOf("ATTR_ID_GPRS_IP_VERSION");
    resolver.RefuseAll(true);
    EXPECT_EQ(decoder->Initialize(&resolver), S_OK);
    EXPECT_EQ(ReportedVersionId(), first);
}

TEST_F(Resolution, TheLatestInitializeOfAnyDecoderWins)
{
    ITslProtocolDecoder *second = nullptr;
    ASSERT_EQ(module.GetDecoder(&second), S_OK);
    tsl::local::LocalResolver other(5000);
    ASSERT_EQ(second->Initialize(&other), S_OK);
    EXPECT_EQ(ReportedVersionId(), other.IdOf("ATTR_ID_GPRS_IP_VERSION"));
    second->Release();
}

// Hands out negative identifiers with success, or writes a value and fails.
class OddResolver final : public AttributeNameResolver {
public:
    explicit OddResolver(HRESULT status, std::int32_t id) : status_(status), id_(id) {}
    HRESULT ResolveAttributeId(char *, std::int32_t *id) override
    {
        *id = id_;
        return status_;
    }

private:
    HRESULT status_;
    std::int32_t id_;
};

TEST_F(Resolution, NegativeIdentifierWithSuccessIsStoredUnchanged)
{
    OddResolver negative(S_OK, -77);
    ASSERT_EQ(decoder->Initialize(&negative), S_OK);
    EXPECT_EQ(ReportedVersionId(), -77);
}

TEST_F(Resolution, ValueWrittenWithAFailureIsIgnored)
{
    const std::int32_t first = resolver.IdOf("ATTR_ID_GPRS_IP_VERSION");
    OddResolver failing(E_FAIL, 12);
    ASSERT_EQ(decoder->Initialize(&failing), S_OK);
    EXPECT_EQ(ReportedVersionId(), first);
}

} // namespace
} // namespace tsp::test
