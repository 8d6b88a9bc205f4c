// The header fields as typed attributes, their order, and truncation.
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "LoadedModule.h"
#include "Reported.h"

namespace tsp::test {
namespace {

using tsl::local::AttributeType;

// Decodes built datagrams and checks the attributes the host receives for the header: names,
// types, values and order, and how lengths behave when the message is shorter or longer than the
// header says. Bytes go in through the fixture's DecodeMessage, and the results are read from the
// session's sink, either as an ordered list or one attribute by name. The parameterised tests
// reuse the same fixture for single bit fields.
class HeaderAttributes : public LoadedModuleTest {
protected:
    // Returns the leading records, so a test can fix the order of the header group without fixing
    // what follows it.
    std::vector<Reported> Group(std::size_t count)
    {
        std::vector<Reported> all = AllReported(session.sink, resolver);
        // The minimum keeps resize from padding a short list with empty records. A missing
        // attribute then appears as a shorter list in the comparison.
        all.resize(std::min(all.size(), count));
        return all;
    }
};

TEST_F(HeaderAttributes, ReportsEverySixteenFieldsThenTheLengthsInOrder)
{
    Ipv4Fields fields;
    fields.tos = 0xB8; // precedence 5, low delay, high throughput, normal reliability
    fields.identification = 0xBEEF;
    fields.dontFragment = true;
    fields.ttl = 200;
    fields.protocol = 17;
    fields.source = 0xC0A80001;
    fields.destination = 0x0A000002;
    // 20 + 12 gives the total length of 32 expected in both frame length attributes.
    fields.payload = PatternBytes(12);
    const std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    // Read back from the built header, high byte first, because the builder works the checksum out
    // from the other fields.
    const std::int64_t checksum = (bytes[10] << 8) | bytes[11];
    ASSERT_EQ(DecodeMessage(1, bytes), S_OK);

    // The vectors are compared element by element, so a changed order or type fails just as a
    // wrong value does.
    const std::vector<Reported> expected = {
        {"ATTR_ID_GPRS_IP_VERSION", AttributeType::UInt8, 4},
        {"ATTR_ID_GPRS_IP_IHL", AttributeType::UInt8, 5},
        {"ATTR_ID_GPRS_IP_PRECEDENCE", AttributeType::UInt8, 5},
        {"ATTR_ID_GPRS_IP_DELAY", AttributeType::UInt8, 1},
        {"ATTR_ID_GPRS_IP_THROUGHPUT", AttributeType::UInt8, 1},
        {"ATTR_ID_GPRS_IP_RELIABILITY", AttributeType::UInt8, 0},
        {"ATTR_ID_GPRS_IP_FRAMELENGTH_FULL", AttributeType::UInt16, 32},
        {"ATTR_ID_GPRS_IP_IDENTIFICATION", AttributeType::UInt16, 0xBEEF},
        {"ATTR_ID_GPRS_IP_DONTFRAGMENT", AttributeType::UInt8, 1},
        {"ATTR_ID_GPRS_IP_MOREFRAGMENT", AttributeType::UInt8, 0},
        {"ATTR_ID_GPRS_IP_FRAGMENTOFFSET", AttributeType::UInt16, 0},
        {"ATTR_ID_GPRS_IP_TIME2LIVE", AttributeType::UInt8, 200},
        {"ATTR_ID_GPRS_IP_PROTOCOL", AttributeType::UInt8, 17},
        {"ATTR_ID_GPRS_IP_HDRCHECKSUM", AttributeType::UInt16, checksum},
        {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS", AttributeType::UInt32, 0xC0A80001},
        {"ATTR_ID_GPRS_IP_DEST_ADDRESS", AttributeType::UInt32, 0x0A000002},
        {"ATTR_ID_GPRS_IP_FRAMELENGTH", AttributeType::UInt16, 32},
        {"ATTR_ID_GPRS_IP_PAYLOADLENGTH", AttributeType::UInt16, 12},
    };
    EXPECT_EQ(Group(expected.size()), expected);
}

// One datagram and the attributes worth checking on it. The list names the fields a case is about,
// not everything reported.
struct FieldCase {
    const char *what;
    std::uint8_t tos;
    std::uint16_t flagsAndOffset; // bytes 6-7
    std::vector<std::pair<const char *, std::int64_t>> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a dump of raw bytes.
void PrintTo(const FieldCase &c, std::ostream *out) { *out << c.what; }

class FieldValues : public HeaderAttributes, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldValues, ReachTheHostUnchanged)
{
    const FieldCase &c = GetParam();
    Ipv4Fields fields;
    fields.tos = c.tos;
    // Splits the 16-bit field as the header does: 0x4000 is don't fragment, 0x2000 is more
    // fragments and the low 13 bits are the offset. For 0x3FFF that gives 0, 1 and 0x1FFF = 8191.
    fields.dontFragment = (c.flagsAndOffset & 0x4000) != 0;
    fields.moreFragments = (c.flagsAndOffset & 0x2000) != 0;
    fields.fragmentOffset = c.flagsAndOffset & 0x1FFF;
    fields.payload = PatternBytes(8);
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
    for (const auto &[name, value] : c.expected) {
        const tsl::local::AttributeRecord *record = Attr(name);
        // Stops the test before the record is dereferenced when the attribute was not reported.
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->value, value) << name;
    }
}

// The type-of-service cases follow the bits from the top: three for precedence, then one each for
// delay, throughput and reliability. 0xB8 is 101 1 1 0 00, giving 5, 1, 1, 0. 0x07 is 000 0 0 1
// 11, so reliability is 1 and the last two bits have no effect. Case names become part of the test
// names and must keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldValues,
    ::testing::Values(
        FieldCase{"dont_fragment", 0, 0x4000,
                  {{"ATTR_ID_GPRS_IP_DONTFRAGMENT", 1}, {"ATTR_ID_GPRS_IP_MOREFRAGMENT", 0},
                   {"ATTR_ID_GPRS_IP_FRAGMENTOFFSET", 0}}},
        FieldCase{"all_fragment_bits", 0, 0x3FFF,
                  {{"ATTR_ID_GPRS_IP_DONTFRAGMENT", 0}, {"ATTR_ID_GPRS_IP_MOREFRAGMENT", 1},
                   {"ATTR_ID_GPRS_IP_FRAGMENTOFFSET", 8191}}},
        FieldCase{"tos_b8", 0xB8, 0,
                  {{"ATTR_ID_GPRS_IP_PRECEDENCE", 5}, {"ATTR_ID_GPRS_IP_DELAY", 1},
                   {"ATTR_ID_GPRS_IP_THROUGHPUT", 1}, {"ATTR_ID_GPRS_IP_RELIABILITY", 0}}},
        FieldCase{"tos_e0", 0xE0, 0,
                  {{"ATTR_ID_GPRS_IP_PRECEDENCE", 7}, {"ATTR_ID_GPRS_IP_DELAY", 0},
                   {"ATTR_ID_GPRS_IP_THROUGHPUT", 0}, {"ATTR_ID_GPRS_IP_RELIABILITY", 0}}},
        FieldCase{"tos_low_bits_ignored", 0x07, 0,
                  {{"ATTR_ID_GPRS_IP_PRECEDENCE", 0}, {"ATTR_ID_GPRS_IP_RELIABILITY", 1}}}),
    [](const auto &p) { return std::string(p.param.what); });

TEST_F(HeaderAttributes, TruncatedDatagramKeepsHeaderLengthsAndIsMarked)
{
    Ipv4Fields fields;
    fields.totalLength = 1500;
    fields.payload = PatternBytes(80); // 100 bytes in the message
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_PACKET_TRUNCATED")->type, AttributeType::Integer);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_PACKET_TRUNCATED")->value, 1);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_FRAMELENGTH_FULL")->value, 1500);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_FRAMELENGTH")->value, 1500);
    // Attributes follow the header even when data is missing: 1500 - 20 = 1480. The request
    // separates the two views, with 100 - 20 = 80 bytes really there and 1480 declared.
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_PAYLOADLENGTH")->value, 1480);
    EXPECT_EQ(session.request.payloadLength, 80);
    EXPECT_EQ(session.request.declaredPayloadLength, 1480);
    EXPECT_NE(session.text.text.find("Total Length (in octets): Packet Value (1500) Actual (100) Truncated\n"),
              std::string::npos);
}

TEST_F(HeaderAttributes, TrailingBytesBeyondTotalLengthAreNotPayload)
{
    Ipv4Fields fields;
    fields.payload = PatternBytes(40);
    std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    // The message grows to 70 bytes while the header still says 60. The extra bytes must count
    // neither as payload nor as a length mismatch.
    bytes.resize(bytes.size() + 10, 0); // link-layer padding
    ASSERT_EQ(DecodeMessage(1, bytes), S_OK);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_PACKET_TRUNCATED"), nullptr);
    EXPECT_EQ(session.request.payloadLength, 40);
    EXPECT_EQ(session.request.declaredPayloadLength, 40);
    // The actual length in the text is capped at the total length, so it reads 60 and not 70.
    EXPECT_NE(session.text.text.find("Packet Value (60) Actual (60) Ok\n"), std::string::npos);
}

// Names of the attributes that describe the header itself.
const char *const kHeaderFieldNames[] = {
    "ATTR_ID_GPRS_IP_VERSION", "ATTR_ID_GPRS_IP_IHL", "ATTR_ID_GPRS_IP_PRECEDENCE",
    "ATTR_ID_GPRS_IP_DELAY", "ATTR_ID_GPRS_IP_THROUGHPUT", "ATTR_ID_GPRS_IP_RELIABILITY",
    "ATTR_ID_GPRS_IP_FRAMELENGTH_FULL", "ATTR_ID_GPRS_IP_IDENTIFICATION", "ATTR_ID_GPRS_IP_DONTFRAGMENT",
    "ATTR_ID_GPRS_IP_MOREFRAGMENT", "ATTR_ID_GPRS_IP_FRAGMENTOFFSET", "ATTR_ID_GPRS_IP_TIME2LIVE",
    "ATTR_ID_GPRS_IP_PROTOCOL", "ATTR_ID_GPRS_IP_HDRCHECKSUM", "ATTR_ID_GPRS_IP_SOURCE_ADDRESS",
    "ATTR_ID_GPRS_IP_DEST_ADDRESS", "ATTR_ID_GPRS_IP_FRAMELENGTH", "ATTR_ID_GPRS_IP_PAYLOADLENGTH",
};

TEST_F(HeaderAttributes, GreFirstFragmentReportsNoHeaderAttribute)
{
    // An opening fragment whose remainder never comes. A complete GRE datagram would report its
    // two network addresses; this one must not report even those.
    const std::vector<std::uint8_t> bytes = MakeIpv4(47, 7, 0, /*moreFragments=*/true, PatternBytes(64));
    ASSERT_EQ(DecodeMessage(1, bytes), S_OK);
    // Checking name by name lets a failure say which attribute slipped through.
    for (const char *name : kHeaderFieldNames) {
        EXPECT_EQ(Attr(name), nullptr) << name;
    }
    EXPECT_EQ(Attr("ATTR_ID_NW_SOURCE_ADDRESS"), nullptr);
    EXPECT_EQ(Attr("ATTR_ID_NW_DEST_ADDRESS"), nullptr);
}

} // namespace
} // namespace tsp::test
