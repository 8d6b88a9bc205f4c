// The quick header path and the direction attributes.
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "LoadedModule.h"
#include "Reported.h"

namespace tsp::test {
namespace {

using tsl::local::AttributeType;

// Exercises the decode path taken when the request asks for a summary, and the separate report of
// direction attributes. On the summary path a decode moves the offset, names the next protocol and
// fills the two payload lengths, but reports no attributes and writes no text. ReportDirection
// works from the request, so the tests first run a decode or set the request by hand, then restart
// the sink where earlier records would get in the way.
struct SummaryCase {
    const char *what;
    std::uint8_t ihl;
    int totalLength;
    std::size_t available;
    std::uint8_t protocol;
    std::int32_t consumed;
    std::int32_t next;
    std::int32_t payloadLength;
    std::int32_t declaredPayloadLength;
};

// Makes failure messages show the case name instead of raw bytes.
void PrintTo(const SummaryCase &c, std::ostream *out) { *out << c.what; }

class SummaryPath : public LoadedModuleTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryPath, MovesPastTheHeaderAndFillsTheLengths)
{
    const SummaryCase &c = GetParam();
    Ipv4Fields fields;
    fields.ihl = c.ihl;
    fields.totalLength = c.totalLength;
    fields.protocol = c.protocol;
    std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    // Cuts or pads the datagram to the number of bytes the case wants in the message, without
    // touching the total length already written in the header.
    bytes.resize(c.available, 0x55);
    // Four bytes in front prove that the move is relative to the starting offset.
    messageBytes = WithPrefix(4, bytes);
    message.Reset(1, messageBytes, 4);
    session.BeginMessage(true, 0, 1, /*summaryOnly=*/true);
    ASSERT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_EQ(message.GetOffset(), 4u + static_cast<std::uint32_t>(c.consumed));
    EXPECT_EQ(session.next.protocol, c.next);
    EXPECT_EQ(session.next.continueCalls, 1);
    EXPECT_EQ(session.request.payloadLength, c.payloadLength);
    EXPECT_EQ(session.request.declaredPayloadLength, c.declaredPayloadLength);
    EXPECT_TRUE(session.sink.Records().empty());
    EXPECT_EQ(session.text.text, "");
    // The direction stays as it was handed in and the source address stays 0, whereas a full
    // decode fills in the addresses.
    EXPECT_EQ(session.request.direction, 1);
    EXPECT_EQ(session.request.sourceAddress, 0u);
}

// Payload length is the smaller of total length and available bytes, less the header: truncated
// gives 100 - 20 = 80 with 1480 declared, and trailing_bytes gives 100 - 20 = 80, not 90. In
// total_below_header, 20 - 24 stays -4 in one field and wraps to 65536 - 4 = 65532 in the other.
// An ihl of zero moves nothing. Protocol 6 is handed on as 0 here, while a full decode names it as
// 6; 17 passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryPath,
    ::testing::Values(SummaryCase{"tcp", 5, 40, 60, 6, 20, 0, 20, 20},
                      SummaryCase{"udp", 5, 40, 60, 17, 20, 17, 20, 20},
                      SummaryCase{"truncated", 5, 1500, 100, 17, 20, 17, 80, 1480},
                      SummaryCase{"trailing_bytes", 5, 100, 110, 6, 20, 0, 80, 80},
                      SummaryCase{"total_below_header", 6, 20, 60, 6, 24, 0, -4, 65532},
                      SummaryCase{"ihl_zero", 0, 40, 60, 17, 0, 17, 40, 40}),
    [](const auto &p) { return std::string(p.param.what); });

class SummaryPathChecks : public LoadedModuleTest {
protected:
    HRESULT Summary(const std::vector<std::uint8_t> &bytes)
    {
        messageBytes = bytes;
        message.Reset(1, messageBytes, 0);
        session.BeginMessage(true, 0, 0, true);
        // A marker value, written after BeginMessage has prepared the request, so a test can tell
        // an untouched field from one that was filled.
        session.request.payloadLength = 12345;
        return decoder->Decode(&message, &session.sink, &session.request, &session.next);
    }
};

TEST_F(SummaryPathChecks, ValidatesNothing)
{
    Ipv4Fields fields;
    fields.version = 6;
    // A full decode fails on a wrong checksum; here the lengths are still worked out, 40 - 20 =
    // 20.
    fields.checksum = 0xDEAD;
    fields.payload = PatternBytes(20);
    EXPECT_EQ(Summary(BuildIpv4(fields)), S_OK);
    EXPECT_TRUE(session.sink.Records().empty());
    EXPECT_EQ(session.request.payloadLength, 20);
}

TEST_F(SummaryPathChecks, ShortMessageReportsNothingAndReadsNothingPastIt)
{
    // The protocol is byte 9 of the header, so lengths 1 to 9 all end before it. Length 0 is left
    // out because an offset at the end of the message is a different case, which makes no continue
    // call.
    for (std::size_t length = 1; length < 10; ++length) {
        // An exact-size heap copy, so that a read past it is caught by ASan.
        std::vector<std::uint8_t> bytes = BuildIpv4(Ipv4Fields{});
        bytes.resize(length);
        EXPECT_EQ(Summary(bytes), S_OK);
        EXPECT_EQ(message.GetOffset(), 0u) << length;
        EXPECT_EQ(session.next.protocol, 0);
        // The host is still told to continue, with protocol 0 and an unmoved offset.
        EXPECT_EQ(session.next.continueCalls, 1);
        EXPECT_EQ(session.request.payloadLength, 12345) << "request untouched";
    }
}

struct DirectionCase {
    std::int32_t direction;
    std::vector<Reported> expected;
};

void PrintTo(const DirectionCase &c, std::ostream *out) { *out << "direction " << c.direction; }

// Runs one full decode per direction value, followed by the direction report.
class Direction : public LoadedModuleTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(Direction, ReportsTheDirectionAttributesOfTheDecodedDatagram)
{
    Ipv4Fields fields;
    fields.source = 0x0A000001;
    fields.destination = 0x0A000002;
    fields.payload = PatternBytes(20);
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields), 0, false, 0, GetParam().direction), S_OK);
    // Starts a new pass, so the header attributes of the decode do not mix with the records
    // compared below.
    session.sink.BeginMessage();
    ASSERT_EQ(decoder->ReportDirection(&message, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_EQ(AllReported(session.sink, resolver), GetParam().expected);
}

// Direction 1 selects the names ending in DL and 2 those ending in UL, with the same addresses.
// For 5 and 0 the list is empty: not even the direction itself is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, Direction,
    ::testing::Values(
        DirectionCase{1,
                      {{"ATTR_ID_IP_DIR", AttributeType::Integer, 1},
                       {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS_DL", AttributeType::UInt32, 0x0A000001},
                       {"ATTR_ID_GPRS_IP_DEST_ADDRESS_DL", AttributeType::UInt32, 0x0A000002}}},
        DirectionCase{2,
                      {{"ATTR_ID_IP_DIR", AttributeType::Integer, 2},
                       {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS_UL", AttributeType::UInt32, 0x0A000001},
                       {"ATTR_ID_GPRS_IP_DEST_ADDRESS_UL", AttributeType::UInt32, 0x0A000002}}},
        DirectionCase{5, {}}, DirectionCase{0, {}}));

TEST_F(SummaryPathChecks, ReportDirectionOnTheSummaryPathReportsNothing)
{
    Ipv4Fields fields;
    fields.payload = PatternBytes(20);
    ASSERT_EQ(Summary(BuildIpv4(fields)), S_OK);
    // Set after the decode to a value that would normally be reported, so the empty sink is due to
    // the summary path and not to a missing direction.
    session.request.direction = 1;
    EXPECT_EQ(decoder->ReportDirection(&message, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_TRUE(session.sink.Records().empty());
}

TEST_F(SummaryPathChecks, ReportDirectionUsesWhatTheRequestHolds)
{
    // A rejected header leaves the host's request as it was.
    session.BeginMessage(false, 0, 2);
    // These addresses do not occur in the datagram, so the report shows where its values came
    // from.
    session.request.sourceAddress = 7;
    session.request.destinationAddress = 8;
    messageBytes = BuildIpv4(Ipv4Fields{});
    // One byte short of the 20-byte header, which makes the decode fail before it writes the
    // request.
    messageBytes.resize(19);
    message.Reset(1, messageBytes);
    ASSERT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), E_FAIL);
    // Drops whatever the failed decode reported.
    session.sink.BeginMessage();
    ASSERT_EQ(decoder->ReportDirection(&message, &session.sink, &session.request, &session.next), S_OK);
    const std::vector<Reported> expected = {
        {"ATTR_ID_IP_DIR", AttributeType::Integer, 2},
        {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS_UL", AttributeType::UInt32, 7},
        {"ATTR_ID_GPRS_IP_DEST_ADDRESS_UL", AttributeType::UInt32, 8},
    };
    // Seeing 7 and 8 shows that the report reads the request and does not parse the message again.
    // A host that calls it after a failed decode therefore gets whatever the request held before.
    EXPECT_EQ(AllReported(session.sink, resolver), expected);
}

} // namespace
} // namespace tsp::test
