// The decoder's operations as the host sees them: argument checks, how a
// decode moves the message and names the next protocol, the request record.
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "LoadedModule.h"
#include "Reported.h"

namespace tsp::test {
namespace {

using tsl::local::AttributeType;

// Drives the decoder through its host-side operations and checks what a call leaves behind: the
// message offset, the next protocol, the request record and the reported attributes. Tests on the
// fixture share its message, session and decoder: they load bytes, begin a session message, run an
// operation, then read the sinks and the request. The order matters, because beginning a session
// message prepares the request that a test then adjusts. Tests about object creation and load-time
// state open the module themselves. The 14-byte prefix keeps the start offset away from zero, so
// message-relative and header-relative positions cannot be mixed up unnoticed.
constexpr std::uint32_t kLinkHeader = 14;

// With the default payload the message is 14 + 20 + 20 = 54 bytes. The builder's default fields
// supply protocol 6, the two 192.168.0.x addresses and identification 0x1234 that later tests
// expect.
std::vector<std::uint8_t> TcpDatagram(std::size_t payload = 20)
{
    Ipv4Fields fields;
    fields.payload = PatternBytes(payload);
    return WithPrefix(kLinkHeader, BuildIpv4(fields));
}

std::vector<std::uint8_t> BadChecksum()
{
    std::vector<std::uint8_t> bytes = TcpDatagram();
    // Header byte 10 is the high byte of the checksum. Flipping it breaks the checksum while the
    // other header fields stay as built.
    bytes[kLinkHeader + 10] ^= 0xFF;
    return bytes;
}

class DecodeOperations : public LoadedModuleTest {
protected:
    // Takes a separate sink for the operation's argument, while the fixture's session keeps its
    // own, so a test can tell which of the two received the attributes. The bytes are stored in
    // the fixture first, so they outlive this call and the message can still be examined
    // afterwards.
    HRESULT DecodeInContext(std::span<const std::uint8_t> bytes, std::uint32_t offset, AttributeSink *argument)
    {
        messageBytes.assign(bytes.begin(), bytes.end());
        message.Reset(1, messageBytes, offset);
        session.BeginMessage(true, 0);
        return decoder->DecodeInContext(&message, argument, &session.request, &session.next);
    }
};

TEST(Exports, GetDecoderNeedsAnAddressAndHandsOutFreshObjects)
{
    tsl::local::ModuleLoader module;
    ASSERT_TRUE(module.Open(ModulePath())) << module.Error();
    EXPECT_EQ(module.GetDecoder(nullptr), E_POINTER);
    ITslProtocolDecoder *first = nullptr;
    ITslProtocolDecoder *second = nullptr;
    ASSERT_EQ(module.GetDecoder(&first), S_OK);
    ASSERT_EQ(module.GetDecoder(&second), S_OK);
    EXPECT_NE(first, nullptr);
    // Two requests must give two objects, which is why both are released separately at the end.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->Reserved2(1, 2), S_OK);
    EXPECT_EQ(first->Reserved3(3), S_OK);
    EXPECT_EQ(first->Reserved7(nullptr, nullptr, nullptr, nullptr), S_OK);
    // A null argument makes Initialize fail, yet Terminate still succeeds on the same object: it
    // does not depend on an earlier successful Initialize.
    EXPECT_EQ(first->Initialize(nullptr), E_INVALIDARG);
    EXPECT_EQ(first->Terminate(), S_OK);
    // The objects' code lives in the module, so they are released while the local loader still
    // exists.
    first->Release();
    second->Release();
}

TEST_F(DecodeOperations, MissingArgumentsAreRejectedBeforeAnyEffect)
{
    messageBytes = TcpDatagram();
    message.Reset(1, messageBytes, kLinkHeader);
    session.BeginMessage(true, 0);
    // A decode that gets past the argument checks clears this flag, so finding it still set
    // afterwards shows that the calls stopped earlier.
    session.request.flags = DecodeRequest::kFlagClearedByDecode;
    MessageBuffer *m = &message;
    AttributeSink *s = &session.sink;
    DecodeRequest *r = &session.request;
    NextProtocolSink *n = &session.next;
    using Op = HRESULT (ITslProtocolDecoder::*)(MessageBuffer *, AttributeSink *, DecodeRequest *,
                                                NextProtocolSink *);
    // The three operations share one signature, so a member pointer can run the same four calls on
    // them. A call passes one null and three valid arguments, which ties E_POINTER to that one
    // argument.
    for (Op op : {&ITslProtocolDecoder::Decode, &ITslProtocolDecoder::DecodeInContext,
                  &ITslProtocolDecoder::ReportDirection}) {
        EXPECT_EQ((decoder->*op)(nullptr, s, r, n), E_POINTER);
        EXPECT_EQ((decoder->*op)(m, nullptr, r, n), E_POINTER);
        EXPECT_EQ((decoder->*op)(m, s, nullptr, n), E_POINTER);
        EXPECT_EQ((decoder->*op)(m, s, r, nullptr), E_POINTER);
    }
    // Nothing resets the session inside the loop, so these checks cover all 3 x 4 = 12 rejected
    // calls together.
    EXPECT_TRUE(session.sink.Records().empty());
    EXPECT_EQ(session.text.text, "");
    EXPECT_EQ(session.request.flags, DecodeRequest::kFlagClearedByDecode);
}

TEST_F(DecodeOperations, WrongVersionIsRejectedAndKeepsFlags)
{
    messageBytes = TcpDatagram();
    message.Reset(1, messageBytes, kLinkHeader);
    session.BeginMessage(true, 0);
    // Set after BeginMessage, which prepares the request. The pointers are all valid here, so the
    // version alone causes the refusal, and the code is E_INVALIDARG rather than E_POINTER.
    session.request.version = 2;
    session.request.flags = DecodeRequest::kFlagClearedByDecode;
    EXPECT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), E_INVALIDARG);
    EXPECT_EQ(decoder->DecodeInContext(&message, &session.sink, &session.request, &session.next), E_INVALIDARG);
    EXPECT_EQ(decoder->ReportDirection(&message, &session.sink, &session.request, &session.next), E_INVALIDARG);
    EXPECT_EQ(session.request.flags, DecodeRequest::kFlagClearedByDecode);
    EXPECT_TRUE(session.sink.Records().empty());
    EXPECT_EQ(message.SetOffsetCalls(), 0);
}

TEST_F(DecodeOperations, OffsetAtTheEndDoesNothingButClearTheFlag)
{
    messageBytes = TcpDatagram();
    // The offset equals the length, 54 of 54 bytes, so nothing is left to decode. That counts as
    // success, not as a short header.
    message.Reset(1, messageBytes, static_cast<std::uint32_t>(messageBytes.size()));
    session.BeginMessage(true, 0);
    // Two flags are set to show that the decode masks out one bit and does not zero the whole
    // field.
    session.request.flags = DecodeRequest::kFlagClearedByDecode | DecodeRequest::kFlagSummaryOnly;
    EXPECT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_EQ(session.request.flags, DecodeRequest::kFlagSummaryOnly);
    EXPECT_EQ(message.SetOffsetCalls(), 0);
    EXPECT_EQ(session.next.setCalls, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
    EXPECT_EQ(session.text.text, "");
}

TEST_F(DecodeOperations, TcpDatagramMovesPastTheHeaderAndContinues)
{
    // Direction 7 is neither 1 nor 2, so the decode is expected to replace it with kDirectionNone.
    ASSERT_EQ(DecodeMessage(1, TcpDatagram(), kLinkHeader, true, 0, /*direction=*/7), S_OK);
    EXPECT_EQ(message.SetOffsetCalls(), 1);
    // 14 + 20 = 34, the first byte after a header without options.
    EXPECT_EQ(message.GetOffset(), kLinkHeader + 20);
    EXPECT_EQ(session.next.protocol, 6);
    EXPECT_EQ(session.next.setCalls, 1);
    EXPECT_EQ(session.next.continueCalls, 1);
    EXPECT_EQ(session.request.payloadLength, 20);
    EXPECT_EQ(session.request.declaredPayloadLength, 20);
    EXPECT_EQ(session.request.direction, DecodeRequest::kDirectionNone);
    // Addresses are held as numbers with the first octet highest: 0xC0A80001 is 192.168.0.1.
    EXPECT_EQ(session.request.sourceAddress, 0xC0A80001u);
    EXPECT_EQ(session.request.destinationAddress, 0xC0A80002u);
    EXPECT_EQ(session.request.identification, 0x1234u);
}

TEST_F(DecodeOperations, DirectionOneAndTwoAreKept)
{
    for (std::int32_t direction : {1, 2}) {
        ASSERT_EQ(DecodeMessage(1, TcpDatagram(), kLinkHeader, false, 0, direction), S_OK);
        EXPECT_EQ(session.request.direction, direction);
    }
}

TEST_F(DecodeOperations, GrePayloadIsHandedOnWithoutContinuing)
{
    Ipv4Fields fields;
    fields.protocol = 47;
    // 30 payload bytes differ from the 20 header bytes, so the offset check below can tell the two
    // apart: 14 + 30 = 44, not 34.
    fields.payload = PatternBytes(30);
    ASSERT_EQ(DecodeMessage(1, WithPrefix(kLinkHeader, BuildIpv4(fields)), kLinkHeader, true, 0, 1), S_OK);
    const std::vector<Reported> expected = {
        {"ATTR_ID_NW_SOURCE_ADDRESS", AttributeType::UInt32, 0xC0A80001},
        {"ATTR_ID_NW_DEST_ADDRESS", AttributeType::UInt32, 0xC0A80002},
    };
    EXPECT_EQ(AllReported(session.sink, resolver), expected);
    // The offset moves by the payload length, not the header length.
    EXPECT_EQ(message.GetOffset(), kLinkHeader + 30);
    EXPECT_EQ(session.next.protocol, 0);
    // The next protocol is set once, to 0, but the host is not told to continue. A held fragment
    // differs: it also sets 0 but does continue.
    EXPECT_EQ(session.next.setCalls, 1);
    EXPECT_EQ(session.next.continueCalls, 0);
    EXPECT_EQ(session.request.payloadLength, 0);
    EXPECT_EQ(session.request.direction, 1) << "the request must not be written";
    EXPECT_EQ(session.request.sourceAddress, 0u);
}

TEST_F(DecodeOperations, TruncatedGreDatagramIsMarkedBeforeTheAddresses)
{
    Ipv4Fields fields;
    fields.protocol = 47;
    // The header claims 400 bytes while 20 + 30 = 50 are present, which makes the datagram
    // truncated.
    fields.totalLength = 400;
    fields.payload = PatternBytes(30);
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
    const std::vector<Reported> expected = {
        {"ATTR_ID_GPRS_IP_PACKET_TRUNCATED", AttributeType::Integer, 1},
        {"ATTR_ID_NW_SOURCE_ADDRESS", AttributeType::UInt32, 0xC0A80001},
        {"ATTR_ID_NW_DEST_ADDRESS", AttributeType::UInt32, 0xC0A80002},
    };
    EXPECT_EQ(AllReported(session.sink, resolver), expected);
    // The move uses the 30 bytes present, not the 380 that the header declares.
    EXPECT_EQ(message.GetOffset(), 30u);
}

TEST_F(DecodeOperations, FragmentThatCompletesNothingReportsNoPayload)
{
    // An opening fragment with more to follow. The rest never arrives, so the datagram stays
    // incomplete.
    const std::vector<std::uint8_t> first = WithPrefix(kLinkHeader, MakeIpv4(17, 99, 0, true, PatternBytes(64)));
    ASSERT_EQ(DecodeMessage(1, first, kLinkHeader), S_OK);
    EXPECT_NE(Attr("ATTR_ID_GPRS_IP_MOREFRAGMENT"), nullptr);
    // SetOffset is called, but with the value the message already had, so a call count of one does
    // not mean that the offset moved.
    EXPECT_EQ(message.SetOffsetCalls(), 1);
    EXPECT_EQ(message.GetOffset(), kLinkHeader);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(session.next.continueCalls, 1);
    EXPECT_EQ(session.request.payloadLength, 0);
}

TEST_F(DecodeOperations, BadChecksumFailsTheDecode)
{
    // Plain Decode returns the failure and leaves the message and the next-protocol sink alone.
    // The next test feeds the same bytes to DecodeInContext.
    EXPECT_EQ(DecodeMessage(1, BadChecksum(), kLinkHeader), E_FAIL);
    EXPECT_EQ(message.SetOffsetCalls(), 0);
    EXPECT_EQ(session.next.setCalls, 0);
}

TEST_F(DecodeOperations, DecodeInContextReportsAFailureOnlyThroughTheContextSink)
{
    tsl::local::LocalAttributeSink argument;
    // The same broken header gives S_OK here, so a caller must look for the corruption attribute
    // instead of relying on the result.
    EXPECT_EQ(DecodeInContext(BadChecksum(), kLinkHeader, &argument), S_OK);
    EXPECT_TRUE(argument.Records().empty()) << "attributes go to the context's sink";
    ASSERT_NE(Attr("ATTR_ID_PACKET_CORRUPTED"), nullptr);
    EXPECT_EQ(Attr("ATTR_ID_PACKET_CORRUPTED")->value, 15);
    // Unlike the failing Decode, this path writes the unchanged offset back and sets the next
    // protocol to 0.
    EXPECT_EQ(message.SetOffsetCalls(), 1);
    EXPECT_EQ(message.GetOffset(), kLinkHeader);
    EXPECT_EQ(session.next.setCalls, 1);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
}

TEST_F(DecodeOperations, DecodeInContextNeverContinues)
{
    tsl::local::LocalAttributeSink argument;
    EXPECT_EQ(DecodeInContext(TcpDatagram(), kLinkHeader, &argument), S_OK);
    EXPECT_EQ(message.GetOffset(), kLinkHeader + 20);
    EXPECT_EQ(session.next.protocol, 6);
    // Offset and next protocol come out as they do for Decode on this datagram; the missing
    // continue call is the difference.
    EXPECT_EQ(session.next.continueCalls, 0);
    EXPECT_NE(Attr("ATTR_ID_GPRS_IP_VERSION"), nullptr);
}

TEST(UnresolvedIdentifiers, AreMinusOneUntilTheFirstInitialize)
{
    // Each loading of the module starts from its load-time state.
    tsl::local::ModuleLoader module;
    ASSERT_TRUE(module.Open(ModulePath())) << module.Error();
    // Initialize is deliberately not called on this decoder, since it would end the state under
    // test.
    ITslProtocolDecoder *decoder = nullptr;
    ASSERT_EQ(module.GetDecoder(&decoder), S_OK);
    const std::vector<std::uint8_t> bytes = TcpDatagram();
    tsl::local::LocalMessage message(1, bytes, kLinkHeader);
    tsl::local::LocalDecodeSession session;
    // Direction 1 is needed for ReportDirection to add its three records to the count below.
    session.BeginMessage(false, 0, 1);
    ASSERT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), S_OK);
    // Has to follow Decode, which fills in the request that the direction report reads. The sink
    // is not restarted between the two, so the records add up: 18 + 3 = 21.
    ASSERT_EQ(decoder->ReportDirection(&message, &session.sink, &session.request, &session.next), S_OK);
    ASSERT_EQ(session.sink.Records().size(), 21u); // 18 header attributes, direction and two addresses
    for (const tsl::local::AttributeRecord &r : session.sink.Records()) {
        // Attributes without a resolved identifier are still reported, under -1, rather than
        // dropped.
        EXPECT_EQ(r.id, -1);
    }
    decoder->Release();
}

// Counts the getters the module calls on the message it decodes.
class CountingMessage final : public MessageBuffer {
public:
    // Keeps a reference and owns nothing, so the wrapped message must outlive this object.
    explicit CountingMessage(tsl::local::LocalMessage &inner) : inner_(inner) {}
    std::int32_t GetMessageNumber() override { return inner_.GetMessageNumber(); }
    const std::uint8_t *GetData() override { return inner_.GetData(); }
    std::uint32_t GetLength() override
    {
        ++lengthCalls;
        return inner_.GetLength();
    }
    std::uint32_t GetOffset() override
    {
        ++offsetCalls;
        return inner_.GetOffset();
    }
    void SetOffset(std::uint32_t offset) override { inner_.SetOffset(offset); }
    void ReplaceContents(const std::uint8_t *bytes, std::uint32_t length) override
    {
        // Forwarded to the wrapped message, so a reassembled datagram ends up in the fixture's
        // message, where the last check of the test looks for it.
        inner_.ReplaceContents(bytes, length);
    }
    int lengthCalls = 0;
    int offsetCalls = 0;

private:
    tsl::local::LocalMessage &inner_;
};

TEST_F(DecodeOperations, EachDecodeAsksForTheOffsetAndTheLengthOnce)
{
    const std::vector<std::uint8_t> payload = PatternBytes(64);
    const std::vector<std::uint8_t> first = WithPrefix(
        kLinkHeader, MakeIpv4(17, 0x4321, 0, true, std::vector<std::uint8_t>(payload.begin(), payload.begin() + 32)));
    // Fragment offsets count units of 8 bytes: 4 x 8 = 32, exactly where the first half ends. Both
    // halves share protocol, identification and addresses, so they belong to one datagram.
    const std::vector<std::uint8_t> last = WithPrefix(
        kLinkHeader, MakeIpv4(17, 0x4321, 4, false, std::vector<std::uint8_t>(payload.begin() + 32, payload.end())));
    struct Case {
        const char *what;
        // Points at the vectors of this test, which must stay alive and unchanged while the loop
        // runs.
        const std::vector<std::uint8_t> *bytes;
        bool summaryOnly;
        bool inContext;
    };
    const std::vector<std::uint8_t> tcp = TcpDatagram();
    const std::vector<std::uint8_t> bad = BadChecksum();
    // Order matters for the last two cases. The decoder keeps the held fragment between passes,
    // and the completing one can finish the datagram only after it.
    for (const Case &c : {Case{"full decode", &tcp, false, false}, Case{"summary path", &tcp, true, false},
                          Case{"rejected header", &bad, false, false}, Case{"in context", &tcp, false, true},
                          Case{"held fragment", &first, false, false},
                          Case{"completing fragment", &last, false, false}}) {
        SCOPED_TRACE(c.what);
        message.Reset(1, *c.bytes, kLinkHeader);
        session.BeginMessage(true, 0, 0, c.summaryOnly);
        // A new wrapper per case starts both counters at zero.
        CountingMessage counting(message);
        if (c.inContext) {
            // Results are not checked here, because the rejected header is meant to fail and the
            // call counts are what matters.
            decoder->DecodeInContext(&counting, &session.sink, &session.request, &session.next);
        } else {
            decoder->Decode(&counting, &session.sink, &session.request, &session.next);
        }
        EXPECT_EQ(counting.offsetCalls, 1);
        EXPECT_EQ(counting.lengthCalls, 1);
    }
    // Shows that the last case really took the reassembly path. Without it, the counts could pass
    // on a fragment that was merely held.
    EXPECT_TRUE(message.Replaced()) << "the last fragment completed its datagram";
}

} // namespace
} // namespace tsp::test
