// Rejected headers: each reason code with its line, and nothing else.
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "LoadedModule.h"
#include "Reported.h"

namespace tsp::test {
namespace {

using tsl::local::AttributeType;

// Feeds the decoder headers that must be refused and checks that a refusal leaves one corruption
// code, one line of text and no other trace. RejectCases builds the table, mostly from Valid with
// a few fields changed, and Rejection runs each entry with text on and again with text off.
// Several entries fail two checks at once and so fix the order in which the checks are made.
// Acceptance covers the other side, headers whose checksum handling must let them through.
struct RejectCase {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::int64_t code;
    const char *line;
};

void PrintTo(const RejectCase &c, std::ostream *out) { *out << c.what; }

// The default gives 20 + 20 = 40 bytes. Valid(0) yields a bare header, which is itself refused
// with code 20, so it serves only as raw material for bad cases.
Ipv4Fields Valid(std::size_t payload = 20)
{
    Ipv4Fields fields;
    fields.payload = PatternBytes(payload);
    return fields;
}

std::vector<RejectCase> RejectCases()
{
    std::vector<RejectCase> cases;
    auto add = [&](const char *what, std::vector<std::uint8_t> bytes, std::int64_t code, const char *line) {
        cases.push_back({what, std::move(bytes), code, line});
    };
    const char *truncated = "Truncated IP frame, decode aborted\n";
    const char *checksum = "IP Header checksum failed, decode aborted\n";
    const char *length = "IP Frame length check failed, decode aborted\n";

    std::vector<std::uint8_t> nineteen = BuildIpv4(Valid(0));
    // One byte short of the smallest IPv4 header.
    nineteen.resize(19);
    add("19 bytes available", nineteen, 14, truncated);

    Ipv4Fields shortTotal = Valid();
    // The header takes 20 bytes, so a total of 16 cannot even cover it.
    shortTotal.totalLength = 16;
    add("total length below header length", BuildIpv4(shortTotal), 14, truncated);

    std::vector<std::uint8_t> offByOne = BuildIpv4(Valid());
    offByOne[11] = static_cast<std::uint8_t>(offByOne[11] + 1);
    add("checksum field off by one", offByOne, 15, checksum);

    Ipv4Fields longHeader = Valid(0);
    // 15 words are a 60-byte header. The total of 100 covers it, but the message is cut to 50
    // bytes, so only the length check can object.
    longHeader.ihl = 15;
    longHeader.totalLength = 100;
    longHeader.checksum = 1; // wrong, but never computed: the header is not all there
    std::vector<std::uint8_t> fifty = BuildIpv4(longHeader);
    fifty.resize(50);
    add("header longer than the message", fifty, 20, length);

    Ipv4Fields noPayload = Valid(0);
    add("no byte after the header", BuildIpv4(noPayload), 20, length);

    Ipv4Fields zeroTotal = Valid(40);
    // With IHL 0 the header length is 0 too, so a total of 0 is not below it and code 14 does not
    // apply. The IHL is also below 5; getting 20 and not 21 shows that the length check comes
    // first.
    zeroTotal.ihl = 0;
    zeroTotal.totalLength = 0;
    zeroTotal.checksum = 0;
    add("total length 0", BuildIpv4(zeroTotal), 20, length);

    Ipv4Fields ihl4 = Valid(80);
    // Four words make 16 bytes. The total of 100 matches the 20 + 80 bytes built, and the zero
    // checksum turns the sum check off, so nothing but the IHL is left to fail.
    ihl4.ihl = 4;
    ihl4.totalLength = 100;
    ihl4.checksum = 0;
    add("IHL below 5", BuildIpv4(ihl4), 21, "IP Header length check failed, decode aborted\n");

    Ipv4Fields v6 = Valid();
    v6.version = 6;
    add("version 6", BuildIpv4(v6), 22, "IP Version check failed, decode aborted\n");

    // Headers that fail two checks: the one made first gives the code.
    auto badChecksum = [](Ipv4Fields fields) {
        std::vector<std::uint8_t> bytes = BuildIpv4(fields);
        // Byte 11 is the low byte of the checksum field. It is changed after building, so the
        // other faulty fields stay as given.
        bytes[11] = static_cast<std::uint8_t>(bytes[11] + 1);
        return bytes;
    };
    add("bad checksum and version 6", badChecksum(v6), 15, checksum);
    Ipv4Fields ihl4Summed = ihl4;
    // Only the checksum setting differs from ihl4. The IHL still fails its check, so the expected
    // 15 instead of 21 shows the order.
    ihl4Summed.checksum = -1;
    add("bad checksum and IHL 4", badChecksum(ihl4Summed), 15, checksum);
    add("bad checksum and no byte after the header", badChecksum(noPayload), 15, checksum);
    // The total length is compared before the sum is computed, hence 14 and not 15.
    add("total length below header length and bad checksum", badChecksum(shortTotal), 14, truncated);
    return cases;
}

class Rejection : public LoadedModuleTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(Rejection, ReportsOnlyTheReasonCodeAndItsLine)
{
    const RejectCase &c = GetParam();
    // The header starts behind a 14-byte prefix, so a decoder that reads from the start of the
    // message or moves the offset on failure is caught.
    const std::uint32_t offset = 14;
    const std::vector<std::uint8_t> bytes = WithPrefix(offset, c.bytes);
    EXPECT_EQ(DecodeMessage(1, bytes, offset), E_FAIL);

    const std::vector<Reported> expected = {{"ATTR_ID_PACKET_CORRUPTED", AttributeType::Integer, c.code}};
    EXPECT_EQ(AllReported(session.sink, resolver), expected);
    // The heading is written before the checks, so it appears for refused headers as well.
    EXPECT_EQ(session.text.text, std::string("\n\n*** IP Frame *** \n") + c.line);
    EXPECT_EQ(message.SetOffsetCalls(), 0);
    EXPECT_EQ(message.GetOffset(), offset);
    // A refused header must not select or start a next decoder.
    EXPECT_EQ(session.next.setCalls, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
    EXPECT_EQ(session.request.payloadLength, 0) << "the request must not be written";
}

TEST_P(Rejection, WritesNoTextWhenTextIsOff)
{
    EXPECT_EQ(DecodeMessage(1, GetParam().bytes, 0, /*text=*/false), E_FAIL);
    EXPECT_EQ(session.text.text, "");
    // The corruption code is recorded even with text off: the two outputs do not depend on each
    // other.
    ASSERT_EQ(session.sink.Records().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, Rejection, ::testing::ValuesIn(RejectCases()),
                         [](const auto &p) {
                             std::string name = p.param.what;
                             for (char &ch : name) {
                                 // GoogleTest allows only letters, digits and underscores in a
                                 // parameter name: "version 6" becomes "version_6". The cast is
                                 // needed because isalnum is undefined for negative char values.
                                 // Two texts must not become the same name.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

class Acceptance : public LoadedModuleTest {};

TEST_F(Acceptance, ChecksumFieldZeroAcceptsAnySum)
{
    Ipv4Fields fields = Valid();
    fields.checksum = 0;
    EXPECT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
    ASSERT_NE(Attr("ATTR_ID_GPRS_IP_HDRCHECKSUM"), nullptr);
    // The field is reported as it stands in the header, not as a computed sum.
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_HDRCHECKSUM")->value, 0);
    EXPECT_EQ(Attr("ATTR_ID_PACKET_CORRUPTED"), nullptr);
}

TEST_F(Acceptance, ChecksumCoversOptions)
{
    Ipv4Fields fields = Valid();
    // Six words make a 24-byte header, so bytes 20 to 23 are options.
    fields.ihl = 6;
    std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    EXPECT_EQ(DecodeMessage(1, bytes), S_OK);
    // One flipped bit outside the first 20 bytes must break the sum; a sum over the fixed part
    // alone would still accept the header.
    bytes[21] ^= 0x01; // an option byte
    EXPECT_EQ(DecodeMessage(2, bytes), E_FAIL);
    EXPECT_EQ(Attr("ATTR_ID_PACKET_CORRUPTED")->value, 15);
}

} // namespace
} // namespace tsp::test
