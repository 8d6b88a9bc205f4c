// Fixture for reassembly through the module's exports: builds fragments,
// decodes them as numbered messages behind a link header, and reads back
// what the completing message delivered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Ipv4Builder.h"
#include "LoadedModule.h"

namespace tsp::test {

// Every datagram below is UDP from 192.168.0.1 to 192.168.0.2 unless the
// case says otherwise.
inline constexpr std::uint8_t kUdp = 17;
inline constexpr std::uint8_t kGre = 47;
inline constexpr std::uint32_t kLinkHeader = 14;

// One fragment: byte offset within the datagram (a multiple of 8) and its
// payload bytes.
struct Fragment {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;
    bool moreFragments = true;
    std::uint16_t identification = 0x1234;
    std::uint8_t protocol = kUdp;
    std::uint32_t source = 0xC0A80001;
    std::uint32_t destination = 0xC0A80002;
    // Bytes of payload the capture dropped from the end of the message.
    std::size_t cutShort = 0;

    std::vector<std::uint8_t> Datagram() const
    {
        Ipv4Fields fields;
        fields.protocol = protocol;
        fields.identification = identification;
        fields.fragmentOffset = static_cast<std::uint16_t>(offset / 8);
        fields.moreFragments = moreFragments;
        fields.source = source;
        fields.destination = destination;
        fields.payload = bytes;
        std::vector<std::uint8_t> out = BuildIpv4(fields);
        out.resize(out.size() - cutShort);
        return out;
    }
};

// Splits payload into fragments of at most `size` bytes (a multiple of 8).
inline std::vector<Fragment> Split(const std::vector<std::uint8_t> &payload, std::size_t size)
{
    std::vector<Fragment> out;
    for (std::size_t at = 0; at < payload.size(); at += size) {
        const std::size_t end = std::min(payload.size(), at + size);
        Fragment f;
        f.offset = static_cast<std::uint32_t>(at);
        f.bytes.assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(end));
        f.moreFragments = end < payload.size();
        out.push_back(f);
    }
    return out;
}

inline std::string Hex(const std::uint8_t *bytes, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

class FragmentDecodeTest : public LoadedModuleTest {
protected:
    // Decodes the fragment as message `number`, behind a link header of
    // `prefix` bytes.
    HRESULT Send(std::int32_t number, const Fragment &fragment, std::uint32_t prefix = kLinkHeader,
                 bool text = true)
    {
        return DecodeMessage(number, WithPrefix(prefix, fragment.Datagram()), prefix, text);
    }

    // The value of (name, instance) in the last pass; -1 when not reported.
    std::int64_t Value(const char *name, std::int32_t instance = 0) const
    {
        const tsl::local::AttributeRecord *r = Attr(name, instance);
        return r != nullptr ? r->value : -1;
    }

    // Whether the last pass delivered a reassembled datagram.
    bool Delivered() const
    {
        const tsl::local::AttributeRecord *r = Attr("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM");
        return r != nullptr && r->type == tsl::local::AttributeType::Flag && r->value == 1;
    }

    // The message numbers the last pass reported, in instance order, after
    // checking that both attributes and the count agree.
    std::vector<std::int32_t> MessageNumbers() const
    {
        std::vector<std::int32_t> numbers;
        for (std::int32_t i = 0; Attr("ATTR_ID_FRAGMENT_MESSAGE_NUMBER", i) != nullptr; ++i) {
            numbers.push_back(static_cast<std::int32_t>(Value("ATTR_ID_FRAGMENT_MESSAGE_NUMBER", i)));
            EXPECT_EQ(Value("ATTR_ID_DATAGRAM_SEGMENTED_MSGS", i), numbers.back()) << "instance " << i;
        }
        EXPECT_EQ(Attr("ATTR_ID_DATAGRAM_SEGMENTED_MSGS", static_cast<std::int32_t>(numbers.size())), nullptr);
        if (!numbers.empty()) {
            EXPECT_EQ(Value("ATTR_ID_NUM_FRAGMENTS_IN_PACKET"), static_cast<std::int64_t>(numbers.size()));
        }
        return numbers;
    }

    // The stored hex text of the reassembled datagram.
    std::string StoredText() const
    {
        const tsl::local::AttributeRecord *r = Attr("ATTR_ID_REASSEMBLED_IP_DATAGRAM");
        return r != nullptr ? std::string(session.sink.TextOf(*r)) : std::string();
    }

    // The message after the decode: its prefix as received, then `payload`.
    void ExpectMessageIs(const std::vector<std::uint8_t> &prefix, const std::vector<std::uint8_t> &payload) const
    {
        std::vector<std::uint8_t> expected = prefix;
        expected.insert(expected.end(), payload.begin(), payload.end());
        const auto contents = message.Contents();
        EXPECT_TRUE(message.Replaced());
        EXPECT_EQ(std::vector<std::uint8_t>(contents.begin(), contents.end()), expected);
    }

    // The prefix a message carried: link header and IPv4 header.
    std::vector<std::uint8_t> PrefixOfLastMessage(std::uint32_t headerLength = 20) const
    {
        return {messageBytes.begin(), messageBytes.begin() + messageOffset + headerLength};
    }

    // A fragment that completes nothing: reported as not reassembled, no
    // payload, and the host continues with no next protocol.
    void ExpectNotDelivered(HRESULT status)
    {
        EXPECT_EQ(status, S_OK);
        const tsl::local::AttributeRecord *r = Attr("ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, tsl::local::AttributeType::Absent);
        EXPECT_EQ(Attr("ATTR_ID_FRAGMENT_MESSAGE_NUMBER"), nullptr);
        EXPECT_EQ(Attr("ATTR_ID_REASSEMBLED_IP_DATAGRAM"), nullptr);
        EXPECT_FALSE(message.Replaced());
        EXPECT_EQ(message.GetOffset(), messageOffset);
        EXPECT_EQ(session.request.payloadLength, 0);
        EXPECT_EQ(session.next.protocol, 0);
        EXPECT_EQ(session.next.setCalls, 1);
        EXPECT_EQ(session.next.continueCalls, 1);
    }

    // The completing message of a UDP datagram with `payload`, from the
    // messages `numbers` in offset order.
    void ExpectDelivered(HRESULT status, const std::vector<std::uint8_t> &payload,
                         const std::vector<std::int32_t> &numbers)
    {
        EXPECT_EQ(status, S_OK);
        EXPECT_TRUE(Delivered());
        EXPECT_EQ(MessageNumbers(), numbers);
        EXPECT_EQ(StoredText(), Hex(payload.data(), payload.size()));
        ExpectMessageIs(PrefixOfLastMessage(), payload);
        EXPECT_EQ(session.request.payloadLength, static_cast<std::int32_t>(payload.size()));
        EXPECT_EQ(session.request.declaredPayloadLength, static_cast<std::int32_t>(payload.size()));
        EXPECT_EQ(session.next.protocol, kUdp);
        EXPECT_EQ(session.next.continueCalls, 1);
        EXPECT_EQ(message.GetOffset(), messageOffset + 20);
    }
};

} // namespace tsp::test
