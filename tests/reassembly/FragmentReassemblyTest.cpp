// Fragments decoded one message at a time through the module, as a host
// drives it: reassembly in any order, repeats, overlaps, truncation, the
// capacity of the rebuilt message and the re-decode of stored datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "FragmentDecode.h"

namespace tsp::test {
namespace {

using tsl::local::AttributeType;

constexpr const char *kNotLastLine = "IP Datagram fragment - not last received fragment\n";

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t> &bytes, std::size_t from, std::size_t to)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

using Reassembly = FragmentDecodeTest;

// The two-fragment datagram of 2000 bytes: 1480 at 0, then 520 at 1480.
struct TwoFragments {
    std::vector<std::uint8_t> payload = PatternBytes(2000, 3);
    std::vector<Fragment> pieces = Split(payload, 1480);
};

TEST_F(Reassembly, TwoFragmentsInOrder)
{
    const TwoFragments d;
    ExpectNotDelivered(Send(1, d.pieces[0]));
    ExpectDelivered(Send(2, d.pieces[1]), d.payload, {1, 2});
    EXPECT_EQ(StoredText().size(), 4000u);
    EXPECT_EQ(message.Contents().size(), kLinkHeader + 20 + 2000);

    // The delivery removed the datagram: its last piece alone completes nothing.
    ExpectNotDelivered(Send(3, d.pieces[1]));
}

TEST_F(Reassembly, TwoFragmentsReversed)
{
    const TwoFragments d;
    ExpectNotDelivered(Send(1, d.pieces[1]));
    // Instance 0 is the offset-0 piece, which arrived second.
    ExpectDelivered(Send(2, d.pieces[0]), d.payload, {2, 1});
    ExpectNotDelivered(Send(3, d.pieces[0]));
}

// Every arrival order of a 4-fragment datagram, as a table of orders.
std::vector<std::vector<int>> AllOrders(int n)
{
    std::vector<int> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::vector<int>> out;
    do {
        out.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    return out;
}

class ArrivalOrder : public FragmentDecodeTest, public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(ArrivalOrder, FourFragmentsCompleteWithTheLastArrival)
{
    const std::vector<std::uint8_t> payload = PatternBytes(3600, 9);
    const std::vector<Fragment> pieces = Split(payload, 1000);
    ASSERT_EQ(pieces.size(), 4u);
    const std::vector<int> &order = GetParam();
    std::vector<std::int32_t> numberOfPiece(4);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto number = static_cast<std::int32_t>(100 + i);
        numberOfPiece[static_cast<std::size_t>(order[i])] = number;
        const HRESULT status = Send(number, pieces[static_cast<std::size_t>(order[i])]);
        if (i + 1 < order.size()) {
            ExpectNotDelivered(status);
        } else {
            ExpectDelivered(status, payload, numberOfPiece);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, ArrivalOrder, ::testing::ValuesIn(AllOrders(4)));

TEST_F(Reassembly, ExactRepeatStartsASecondCandidate)
{
    const std::vector<std::uint8_t> payload = PatternBytes(2000, 1);
    const std::vector<Fragment> pieces = Split(payload, 1480);
    Fragment repeat = pieces[0];
    // Same offset and length is a repeat even when the bytes differ.
    repeat.bytes = PatternBytes(1480, 77);

    ExpectNotDelivered(Send(1, pieces[0]));
    ExpectNotDelivered(Send(2, repeat));
    ExpectDelivered(Send(3, pieces[1]), payload, {1, 3});
    // The second candidate waits with the repeat and completes with the
    // next copy of the last piece.
    ExpectDelivered(Send(4, pieces[1]), Concat({repeat.bytes, pieces[1].bytes}), {2, 4});
    // Now nothing of the datagram is left.
    ExpectNotDelivered(Send(5, pieces[1]));
}

TEST_F(Reassembly, DatagramSentTwiceIsDeliveredTwice)
{
    const TwoFragments d;
    ExpectNotDelivered(Send(1, d.pieces[0]));
    ExpectDelivered(Send(2, d.pieces[1]), d.payload, {1, 2});
    ExpectNotDelivered(Send(3, d.pieces[0]));
    ExpectDelivered(Send(4, d.pieces[1]), d.payload, {3, 4});
}

struct KeyChange {
    const char *field;
    void (*apply)(Fragment &);
};

TEST_F(Reassembly, FragmentsOfAnotherKeyNeverJoin)
{
    const KeyChange changes[] = {
        {"protocol", [](Fragment &f) { f.protocol = 6; }},
        {"source", [](Fragment &f) { f.source ^= 0x100; }},
        {"destination", [](Fragment &f) { f.destination ^= 1; }},
        {"identification", [](Fragment &f) { f.identification ^= 0x8000; }},
    };
    std::int32_t number = 1;
    for (const KeyChange &change : changes) {
        SCOPED_TRACE(change.field);
        const TwoFragments d;
        Fragment other = d.pieces[1];
        change.apply(other);
        ExpectNotDelivered(Send(number, d.pieces[0]));
        ExpectNotDelivered(Send(number + 1, other));
        ExpectDelivered(Send(number + 2, d.pieces[1]), d.payload, {number, number + 2});
        number += 3;
    }
}

// A datagram of `payloadBytes` whose last piece arrives behind `prefix`
// bytes before its IPv4 header.
struct CapacityCase {
    std::uint32_t prefix;
    std::size_t payloadBytes;
    bool delivered;
};

TEST_F(Reassembly, RebuiltMessageIsAtMost65535Bytes)
{
    const CapacityCase cases[] = {
        // 100 bytes of prefix leave room for 65435.
        {80, 65435, true},
        {80, 65436, false},
        {80, 65500, false},
        {14, 65500, true},
    };
    std::uint16_t identification = 1;
    for (const CapacityCase &c : cases) {
        SCOPED_TRACE(c.payloadBytes);
        const std::vector<std::uint8_t> payload = PatternBytes(c.payloadBytes, 5);
        std::vector<Fragment> pieces = Split(payload, 8000);
        std::int32_t number = 1;
        for (Fragment &piece : pieces) {
            piece.identification = identification;
            const HRESULT status = Send(number++, piece, piece.moreFragments ? kLinkHeader : c.prefix);
            if (piece.moreFragments || !c.delivered) {
                ExpectNotDelivered(status);
            } else {
                EXPECT_TRUE(Delivered());
                EXPECT_EQ(message.Contents().size(), c.prefix + 20 + c.payloadBytes);
                EXPECT_EQ(session.request.payloadLength, static_cast<std::int32_t>(c.payloadBytes));
            }
        }
        ++identification;
    }
}

TEST_F(Reassembly, CompleteDatagramThatDoesNotFitWaitsForAMessageWithRoom)
{
    const std::vector<std::uint8_t> payload = PatternBytes(65500, 5);
    const std::vector<Fragment> pieces = Split(payload, 8000);
    std::int32_t number = 1;
    for (const Fragment &piece : pieces) {
        ExpectNotDelivered(Send(number++, piece, piece.moreFragments ? kLinkHeader : 80));
    }
    // A further, shorter piece at offset 0 is no exact repeat: it joins the
    // complete candidate, which now fits behind a 34-byte prefix.
    Fragment extra = pieces[0];
    extra.bytes.resize(8);
    std::vector<std::int32_t> numbers{1, number};
    for (std::int32_t n = 2; n < number; ++n) {
        numbers.push_back(n);
    }
    ExpectDelivered(Send(number, extra), payload, numbers);
}

TEST_F(Reassembly, PrefixFillingTheWholeRebuiltMessageBuildsNothing)
{
    const TwoFragments d;
    ExpectNotDelivered(Send(1, d.pieces[0]));
    // 65515 bytes of link header plus the 20-byte header leave no room.
    ExpectNotDelivered(Send(2, d.pieces[1], 65515));
    ExpectNotDelivered(Send(3, d.pieces[1], 70000));
    // The complete candidate stayed and is built from a message with room.
    Fragment extra = d.pieces[0];
    extra.bytes.resize(8);
    ExpectDelivered(Send(4, extra), d.payload, {1, 4, 2});
}

TEST_F(Reassembly, PrefixLongerThanTheLargestMessageBuildsNothing)
{
    // The last piece would complete the datagram, but it comes behind
    // 70000 bytes of link header: there is no room left, not a wrapped one.
    const TwoFragments d;
    ExpectNotDelivered(Send(1, d.pieces[0]));
    ExpectNotDelivered(Send(2, d.pieces[1], 70000));
    Fragment extra = d.pieces[0];
    extra.bytes.resize(8);
    ExpectDelivered(Send(3, extra), d.payload, {1, 3, 2});
}

TEST_F(Reassembly, OverlappingFragmentsTakeEachByteFromTheLowestOffset)
{
    Fragment a{.offset = 0, .bytes = PatternBytes(1000, 10)};
    Fragment b{.offset = 496, .bytes = PatternBytes(1000, 20)};
    Fragment c{.offset = 1000, .bytes = PatternBytes(1000, 30), .moreFragments = false};
    ExpectNotDelivered(Send(1, a));
    ExpectNotDelivered(Send(2, b));
    // Positions 0-999 from A, 1000-1495 from B, 1496-1999 from C.
    const std::vector<std::uint8_t> expected =
        Concat({a.bytes, Slice(b.bytes, 504, 1000), Slice(c.bytes, 496, 1000)});
    ASSERT_EQ(expected.size(), 2000u);
    ExpectDelivered(Send(3, c), expected, {1, 2, 3});
}

TEST_F(Reassembly, GapHiddenBehindAnOverlapKeepsTheDatagramIncomplete)
{
    // 2800 bytes for a 2400-byte datagram, yet 1200-1599 never arrived.
    Fragment a{.offset = 0, .bytes = PatternBytes(1000, 10)};
    Fragment b{.offset = 200, .bytes = PatternBytes(1000, 20)};
    Fragment c{.offset = 1600, .bytes = PatternBytes(800, 30), .moreFragments = false};
    Fragment gap{.offset = 1200, .bytes = PatternBytes(400, 40)};
    ExpectNotDelivered(Send(1, a));
    ExpectNotDelivered(Send(2, b));
    ExpectNotDelivered(Send(3, c));
    const std::vector<std::uint8_t> expected = Concat({a.bytes, Slice(b.bytes, 800, 1000), gap.bytes, c.bytes});
    ExpectDelivered(Send(4, gap), expected, {1, 2, 4, 3});
}

struct TruncationCase {
    const char *name;
    std::size_t cutFromFirst;
    std::size_t cutFromLast;
};

TEST_F(Reassembly, FragmentCutShortByTheCaptureLeavesItsTailMissing)
{
    const TruncationCase cases[] = {
        {"last fragment", 0, 220},
        {"first fragment", 480, 0},
        {"last fragment down to one byte", 0, 519},
    };
    std::uint16_t identification = 100;
    std::int32_t number = 1;
    for (const TruncationCase &c : cases) {
        SCOPED_TRACE(c.name);
        TwoFragments d;
        for (Fragment &piece : d.pieces) {
            piece.identification = identification;
        }
        Fragment first = d.pieces[0];
        Fragment last = d.pieces[1];
        first.cutShort = c.cutFromFirst;
        last.cutShort = c.cutFromLast;
        ExpectNotDelivered(Send(number, first));
        ExpectNotDelivered(Send(number + 1, last));
        // The whole copy of the cut piece fills what is missing.
        const Fragment &whole = c.cutFromFirst != 0 ? d.pieces[0] : d.pieces[1];
        const std::vector<std::int32_t> numbers = c.cutFromFirst != 0
                                                      ? std::vector<std::int32_t>{number, number + 2, number + 1}
                                                      : std::vector<std::int32_t>{number, number + 1, number + 2};
        ExpectDelivered(Send(number + 2, whole), d.payload, numbers);
        number += 3;
        ++identification;
    }
}

// Re-decode of the message that completed the datagram, whichever piece it
// carried: the same whole datagram, the same payload reported.
struct RedecodeCase {
    const char *name;
    std::vector<int> order;
};

TEST_F(Reassembly, RedecodeOfTheCompletingMessageDeliversTheWholeDatagram)
{
    const RedecodeCase cases[] = {
        {"completed by the last piece", {0, 1, 2}},
        {"completed by the first piece", {2, 1, 0}},
        {"completed by a middle piece", {0, 2, 1}},
    };
    std::uint16_t identification = 1;
    for (const RedecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> payload = PatternBytes(2400, 2);
        std::vector<Fragment> pieces = Split(payload, 800);
        for (Fragment &piece : pieces) {
            piece.identification = identification;
        }
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            Send(static_cast<std::int32_t>(i + 1), pieces[static_cast<std::size_t>(c.order[i])]);
        }
        ASSERT_TRUE(Delivered());
        const auto live = message.Contents();
        const std::vector<std::uint8_t> liveContents(live.begin(), live.end());

        EXPECT_EQ(RedecodeMessage(), S_OK);
        const auto again = message.Contents();
        EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()), liveContents);
        EXPECT_EQ(session.request.payloadLength, 2400);
        EXPECT_EQ(session.request.declaredPayloadLength, 2400);
        EXPECT_EQ(session.next.protocol, kUdp);
        EXPECT_EQ(message.GetOffset(), messageOffset + 20);
        // Nothing is reported again and no table entry is made.
        EXPECT_EQ(Attr("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM"), nullptr);
        EXPECT_EQ(Attr("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), nullptr);
        EXPECT_EQ(session.text.text.find(kNotLastLine), std::string::npos);
        // Had the re-decode filed its piece again, the other pieces would
        // complete a second copy.
        for (std::size_t i = 0; i + 1 < c.order.size(); ++i) {
            ExpectNotDelivered(Send(static_cast<std::int32_t>(10 + i), pieces[static_cast<std::size_t>(c.order[i])]));
        }
        ++identification;
    }
}

TEST_F(Reassembly, RedecodeOfAMessageThatCompletedNothing)
{
    const TwoFragments d;
    Send(1, d.pieces[0]);
    const std::string liveText = session.text.text;
    EXPECT_EQ(liveText.find(kNotLastLine), std::string::npos);

    EXPECT_EQ(RedecodeMessage(true), S_OK);
    EXPECT_NE(session.text.text.find(kNotLastLine), std::string::npos);
    EXPECT_EQ(session.text.text, liveText + kNotLastLine);
    EXPECT_FALSE(message.Replaced());
    EXPECT_EQ(session.request.payloadLength, 0);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(message.GetOffset(), messageOffset);

    EXPECT_EQ(RedecodeMessage(false), S_OK);
    EXPECT_TRUE(session.text.text.empty());
    EXPECT_EQ(session.request.payloadLength, 0);

    // The re-decodes filed nothing: the last piece completes the datagram
    // from the one live copy of the first, and a second copy of the last
    // piece finds nothing left to complete.
    ExpectDelivered(Send(2, d.pieces[1]), d.payload, {1, 2});
    ExpectNotDelivered(Send(3, d.pieces[1]));
}

class StoredDatagram : public FragmentDecodeTest {
protected:
    // Re-decodes the fragment as a host would that holds `text` as the
    // message's stored datagram.
    HRESULT RedecodeWithStoredText(const Fragment &fragment, std::uint32_t prefix, const char *text)
    {
        messageBytes = WithPrefix(prefix, fragment.Datagram());
        messageOffset = prefix;
        message.Reset(7, messageBytes, prefix);
        session.BeginMessage(true, 0);
        session.sink.SetText(Id("ATTR_ID_REASSEMBLED_IP_DATAGRAM"), text, 0, AttributeSink::kInstanceLimit, 0);
        session.BeginRedecode(true, 0);
        return decoder->Decode(&message, &session.sink, &session.request, &session.next);
    }
};

TEST_F(StoredDatagram, PrefixWithoutRoomLeavesTheMessageAlone)
{
    const TwoFragments d;
    EXPECT_EQ(RedecodeWithStoredText(d.pieces[1], 65515, "00112233"), S_OK);
    EXPECT_EQ(message.ReplaceCalls(), 0);
    EXPECT_EQ(session.request.payloadLength, 0);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(message.GetOffset(), messageOffset);
}

TEST_F(StoredDatagram, WhatConvertsIsTheDatagram)
{
    struct Case {
        const char *text;
        std::vector<std::uint8_t> payload;
    };
    const Case cases[] = {
        {"00112233", {0x00, 0x11, 0x22, 0x33}},
        {"", {}},
        {"ABCDzz99", {0xAB, 0xCD}},
    };
    const TwoFragments d;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RedecodeWithStoredText(d.pieces[1], kLinkHeader, c.text), S_OK);
        ExpectMessageIs(PrefixOfLastMessage(), c.payload);
        EXPECT_EQ(session.request.payloadLength, static_cast<std::int32_t>(c.payload.size()));
    }
}

TEST_F(StoredDatagram, StoredTextLongerThanTheRoomIsCutAtTheRoom)
{
    const TwoFragments d;
    const std::vector<std::uint8_t> bytes = PatternBytes(40, 1);
    // 65515 bytes of prefix plus the header leave room for 0; 65505 for 10.
    EXPECT_EQ(RedecodeWithStoredText(d.pieces[1], 65505, Hex(bytes.data(), bytes.size()).c_str()), S_OK);
    ASSERT_EQ(message.Contents().size(), 65535u);
    ExpectMessageIs(PrefixOfLastMessage(), Slice(bytes, 0, 10));
}

using GreFragments = FragmentDecodeTest;

TEST_F(GreFragments, ReassembledDatagramGoesToTheGreDecoderWithItsAddresses)
{
    const std::vector<std::uint8_t> payload = PatternBytes(2000, 4);
    std::vector<Fragment> pieces = Split(payload, 1480);
    for (Fragment &piece : pieces) {
        piece.protocol = kGre;
    }
    ExpectNotDelivered(Send(1, pieces[0]));
    EXPECT_EQ(Attr("ATTR_ID_NW_SOURCE_ADDRESS"), nullptr);
    EXPECT_EQ(Attr("ATTR_ID_GPRS_IP_PROTOCOL"), nullptr);

    EXPECT_EQ(Send(2, pieces[1]), S_OK);
    EXPECT_TRUE(Delivered());
    EXPECT_EQ(MessageNumbers(), (std::vector<std::int32_t>{1, 2}));
    ExpectMessageIs(PrefixOfLastMessage(), payload);
    EXPECT_EQ(Value("ATTR_ID_NW_SOURCE_ADDRESS"), 0xC0A80001);
    EXPECT_EQ(Value("ATTR_ID_NW_DEST_ADDRESS"), 0xC0A80002);
    // Handed to the GRE decoder: the offset moves by the rebuilt payload,
    // no next protocol, and the host does not continue.
    EXPECT_EQ(message.GetOffset(), messageOffset + 2000);
    EXPECT_EQ(session.next.protocol, 0);
    EXPECT_EQ(session.next.continueCalls, 0);
    EXPECT_EQ(session.request.payloadLength, 0);

    EXPECT_EQ(RedecodeMessage(), S_OK);
    ExpectMessageIs(PrefixOfLastMessage(), payload);
    EXPECT_EQ(Value("ATTR_ID_NW_SOURCE_ADDRESS"), 0xC0A80001);
    EXPECT_EQ(Value("ATTR_ID_NW_DEST_ADDRESS"), 0xC0A80002);
    EXPECT_EQ(message.GetOffset(), messageOffset + 2000);
    EXPECT_EQ(session.next.continueCalls, 0);
}

} // namespace
} // namespace tsp::test
