// Where LocateIpv4 finds the IPv4 header, or why it finds none, for every
// supported link type, VLAN stacks of any depth and frames cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LinkLayer.h"

namespace {

using tsp::capture::Ipv4Location;
using tsp::capture::LocateIpv4;
using tsp::capture::SkipCause;
using Bytes = std::vector<std::uint8_t>;

// A link header is assembled piece by piece in front of the network data.
struct Frame {
    Bytes bytes;

    // Each helper appends at the end and returns the same Frame, so a chain reads left to right in
    // wire order. A chain ends in .bytes, which copies the vector out before the temporary Frame
    // is destroyed.
    Frame &Raw(std::initializer_list<std::uint8_t> b)
    {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    // High byte first: 0x0800 becomes 08 00. The casts keep 16 bits in all, so anything above them
    // in v is dropped.
    Frame &Be16(std::uint32_t v) { return Raw({static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); }
    // Upper half first, so 2 becomes 00 00 00 02.
    Frame &Be32(std::uint32_t v) { return Be16(v >> 16).Be16(v & 0xFFFF); }
    // Low byte first, so 2 becomes 02 00 00 00. Read in network order those bytes are 0x02000000,
    // the protocol expected of the little-endian LOOP case.
    Frame &Le32(std::uint32_t v)
    {
        return Raw({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                    static_cast<std::uint8_t>(v >> 24)});
    }
    Frame &Zeros(std::size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // Two MAC addresses; the EtherType follows.
    Frame &Macs() { return Zeros(12); }
    // Four bytes per tag, so each tag moves the IPv4 header on by four: 14 untagged, 18 with one
    // tag, 22 with two, 30 with four. The vid fills the whole 16-bit field after the tpid, and the
    // caller must still append the inner EtherType.
    Frame &Vlan(std::uint32_t tpid, std::uint32_t vid) { return Be16(tpid).Be16(vid); }
    // The v1 cooked header up to its protocol field.
    Frame &Sll() { return Be16(0).Be16(1).Be16(6).Zeros(8); }
    // A 20-byte IPv4 header's first bytes: enough to be recognised.
    Frame &Ip(std::uint8_t versionIhl = 0x45) { return Raw({versionIhl}).Zeros(19); }
    Frame &Cut(std::size_t length)
    {
        bytes.resize(length);
        return *this;
    }
};

// One frame with the complete answer expected for it. The cause decides how the offset is to be
// read, so the three expected values belong together.
struct Case {
    const char *name;
    int linkType;
    Bytes frame;
    SkipCause cause;
    std::uint32_t offset;    // IPv4 offset, or the bytes a short frame needs
    std::uint32_t protocol;  // what the link header named
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class LocateIpv4Test : public ::testing::TestWithParam<Case> {};

// All three fields are checked for failing frames too: a cut header must report the length it
// needs, and a protocol that is not IPv4 must report its number with offset 0.
TEST_P(LocateIpv4Test, FindsTheHeaderOrTheCause)
{
    const Case &c = GetParam();
    const Ipv4Location found = LocateIpv4(c.linkType, c.frame.data(), c.frame.size());
    EXPECT_EQ(found.cause, c.cause);
    EXPECT_EQ(found.offset, c.offset);
    EXPECT_EQ(found.protocol, c.protocol);
}

constexpr int kEth = tsp::capture::kLinkEthernet;
constexpr int kSll = tsp::capture::kLinkLinuxSll;
constexpr int kSll2 = tsp::capture::kLinkLinuxSll2;
constexpr int kNull = tsp::capture::kLinkNull;
constexpr int kLoop = tsp::capture::kLinkLoop;
constexpr int kRaw = tsp::capture::kLinkRaw;
constexpr int kRawFile = tsp::capture::kLinkRawFileType;
constexpr int kIpv4 = tsp::capture::kLinkIpv4;

// Expected offsets are the sums of the pieces: 12 + 2 = 14 for Ethernet, 14 + 2 = 16 for SLL, 2 +
// 18 = 20 for SLL2. SLL2 has its protocol field first, so a tag's remaining four bytes come after
// the whole header and give 24. A short header reports the length needed up to the end of the tag
// being read, with protocol 0: ethernet_second_tag_cut has 19 bytes and needs 22. A complete
// header with nothing behind it is NoNetworkData instead, and keeps the protocol it named.
const Case kCases[] = {
    {"ethernet_ipv4", kEth, Frame().Macs().Be16(0x0800).Ip().bytes, SkipCause::None, 14, 0x0800},
    {"ethernet_one_8021q_tag", kEth, Frame().Macs().Vlan(0x8100, 5).Be16(0x0800).Ip().bytes, SkipCause::None, 18,
     0x0800},
    {"ethernet_8021ad_over_8021q", kEth,
     Frame().Macs().Vlan(0x88A8, 7).Vlan(0x8100, 5).Be16(0x0800).Ip().bytes, SkipCause::None, 22, 0x0800},
    {"ethernet_four_tags_with_old_qinq", kEth,
     Frame().Macs().Vlan(0x9100, 1).Vlan(0x88A8, 2).Vlan(0x8100, 3).Vlan(0x8100, 4).Be16(0x0800).Ip().bytes,
     SkipCause::None, 30, 0x0800},
    {"ethernet_arp", kEth, Frame().Macs().Be16(0x0806).Zeros(28).bytes, SkipCause::Arp, 0, 0x0806},
    {"ethernet_ipv6", kEth, Frame().Macs().Be16(0x86DD).Zeros(40).bytes, SkipCause::Ipv6, 0, 0x86DD},
    {"ethernet_ipv6_behind_a_tag", kEth, Frame().Macs().Vlan(0x8100, 5).Be16(0x86DD).Zeros(40).bytes,
     SkipCause::Ipv6, 0, 0x86DD},
    {"ethernet_8023_length_field", kEth, Frame().Macs().Be16(38).Zeros(38).bytes, SkipCause::Llc, 0, 38},
    {"ethernet_other_ethertype", kEth, Frame().Macs().Be16(0x88CC).Zeros(20).bytes, SkipCause::OtherProtocol, 0,
     0x88CC},
    {"ethernet_empty", kEth, Bytes{}, SkipCause::ShortLinkHeader, 14, 0},
    {"ethernet_13_bytes", kEth, Frame().Macs().Raw({0x08}).bytes, SkipCause::ShortLinkHeader, 14, 0},
    {"ethernet_tag_cut_after_two_bytes", kEth, Frame().Macs().Be16(0x8100).Be16(5).bytes,
     SkipCause::ShortLinkHeader, 18, 0},
    {"ethernet_second_tag_cut", kEth, Frame().Macs().Vlan(0x88A8, 7).Be16(0x8100).Raw({0}).bytes,
     SkipCause::ShortLinkHeader, 22, 0},
    {"ethernet_nothing_after_the_header", kEth, Frame().Macs().Be16(0x0800).bytes, SkipCause::NoNetworkData, 14,
     0x0800},
    {"ethernet_nothing_after_the_tag", kEth, Frame().Macs().Vlan(0x8100, 5).Be16(0x0800).bytes,
     SkipCause::NoNetworkData, 18, 0x0800},
    // A short IPv4 datagram is still handed on: rejecting it is the decoder's job.
    {"ethernet_one_byte_of_ipv4", kEth, Frame().Macs().Be16(0x0800).Raw({0x45}).bytes, SkipCause::None, 14, 0x0800},

    {"sll_ipv4", kSll, Frame().Sll().Be16(0x0800).Ip().bytes, SkipCause::None, 16, 0x0800},
    {"sll_tagged_ipv4", kSll, Frame().Sll().Be16(0x8100).Be16(5).Be16(0x0800).Ip().bytes, SkipCause::None, 20,
     0x0800},
    {"sll_arp", kSll, Frame().Sll().Be16(0x0806).Zeros(28).bytes, SkipCause::Arp, 0, 0x0806},
    {"sll_15_bytes", kSll, Frame().Sll().Raw({0x08}).bytes, SkipCause::ShortLinkHeader, 16, 0},
    {"sll_header_only", kSll, Frame().Sll().Be16(0x0800).bytes, SkipCause::NoNetworkData, 16, 0x0800},

    {"sll2_ipv4", kSll2, Frame().Be16(0x0800).Zeros(18).Ip().bytes, SkipCause::None, 20, 0x0800},
    {"sll2_tagged_ipv4", kSll2, Frame().Be16(0x8100).Zeros(18).Be16(5).Be16(0x0800).Ip().bytes, SkipCause::None,
     24, 0x0800},
    {"sll2_ipv6", kSll2, Frame().Be16(0x86DD).Zeros(18).Zeros(40).bytes, SkipCause::Ipv6, 0, 0x86DD},
    {"sll2_19_bytes", kSll2, Frame().Be16(0x0800).Zeros(17).bytes, SkipCause::ShortLinkHeader, 20, 0},
    {"sll2_tag_cut", kSll2, Frame().Be16(0x8100).Zeros(18).Be16(5).bytes, SkipCause::ShortLinkHeader, 24, 0},

    {"null_little_endian_inet", kNull, Frame().Le32(2).Ip().bytes, SkipCause::None, 4, 2},
    {"null_big_endian_inet", kNull, Frame().Be32(2).Ip().bytes, SkipCause::None, 4, 2},
    {"null_inet6_netbsd", kNull, Frame().Le32(24).Zeros(40).bytes, SkipCause::Ipv6, 0, 24},
    {"null_inet6_freebsd_big_endian", kNull, Frame().Be32(28).Zeros(40).bytes, SkipCause::Ipv6, 0, 28},
    {"null_unknown_family", kNull, Frame().Le32(17).Zeros(10).bytes, SkipCause::OtherProtocol, 0, 17},
    {"null_three_bytes", kNull, Frame().Raw({2, 0, 0}).bytes, SkipCause::ShortLinkHeader, 4, 0},
    {"null_header_only", kNull, Frame().Le32(2).bytes, SkipCause::NoNetworkData, 4, 2},

    {"loop_inet", kLoop, Frame().Be32(2).Ip().bytes, SkipCause::None, 4, 2},
    {"loop_inet6_darwin", kLoop, Frame().Be32(30).Zeros(40).bytes, SkipCause::Ipv6, 0, 30},
    // LOOP is always in network byte order: a little-endian 2 is no family.
    {"loop_little_endian_is_not_inet", kLoop, Frame().Le32(2).Ip().bytes, SkipCause::OtherProtocol, 0,
     0x02000000},
    {"loop_two_bytes", kLoop, Frame().Raw({0, 0}).bytes, SkipCause::ShortLinkHeader, 4, 0},

    {"raw_ipv4", kRaw, Frame().Ip().bytes, SkipCause::None, 0, 0},
    {"raw_file_type_number", kRawFile, Frame().Ip().bytes, SkipCause::None, 0, 0},
    {"raw_ipv6", kRaw, Frame().Ip(0x60).bytes, SkipCause::Ipv6, 0, 0},
    // Version 5 is no IPv6: the decoder gets it and rejects the version.
    {"raw_other_version_goes_to_the_decoder", kRaw, Frame().Ip(0x55).bytes, SkipCause::None, 0, 0},
    {"raw_empty", kRaw, Bytes{}, SkipCause::NoNetworkData, 0, 0},
    {"ipv4_linktype_takes_version_6_as_ipv4", kIpv4, Frame().Ip(0x65).bytes, SkipCause::None, 0, 0},
    {"ipv4_linktype_empty", kIpv4, Bytes{}, SkipCause::NoNetworkData, 0, 0},

    {"unsupported_link_type", 105, Frame().Zeros(40).bytes, SkipCause::OtherProtocol, 0, 0},
};

// The case name becomes part of the test name, so it has to be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(LinkTypes, LocateIpv4Test, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

// Checks a rule for all lengths rather than exact answers, which the table above covers.
TEST(LocateIpv4, NeverReadsPastTheFrame)
{
    // Every prefix of a deep VLAN stack, in a buffer of exactly that size
    // (the sanitizer build catches a read beyond it).
    const Bytes whole = Frame().Macs().Vlan(0x88A8, 1).Vlan(0x8100, 2).Vlan(0x8100, 3).Be16(0x0800).Ip().bytes;
    // The bytes are an Ethernet frame, but the other link types read them as their own headers.
    // That makes arbitrary input for those parsers, so no particular cause is expected of them.
    for (int linkType : {kEth, kSll, kSll2, kNull, kLoop, kRaw, kIpv4}) {
        // The bounds include both the empty frame and the whole one of 12 + 3 * 4 + 2 + 20 = 46
        // bytes.
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            // A fresh copy is needed for each length: with a pointer into whole, a read past the
            // prefix would land in valid memory and go unnoticed.
            const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            const Ipv4Location found = LocateIpv4(linkType, prefix.data(), prefix.size());
            // Success promises at least one byte of network data, hence the strict comparison. As
            // Ethernet, the header ends at 26: a prefix of 26 bytes must not be reported as found,
            // while one of 27 may be, with offset 26.
            if (found.cause == SkipCause::None) {
                EXPECT_LT(found.offset, length) << "link type " << linkType << ", length " << length;
            }
        }
    }
}

// The length given with a null pointer must be ignored. The causes are the ones the table expects
// for empty Ethernet and raw frames: the first lacks a link header, while raw has none to lack and
// so lacks only its data.
TEST(LocateIpv4, NullFrameCountsAsEmpty)
{
    EXPECT_EQ(LocateIpv4(kEth, nullptr, 100).cause, SkipCause::ShortLinkHeader);
    EXPECT_EQ(LocateIpv4(kRaw, nullptr, 100).cause, SkipCause::NoNetworkData);
}

// The accepted list holds every link type constant defined above, so a type added there belongs
// here as well.
TEST(IsSupportedLinkType, AcceptsExactlyTheParsedTypes)
{
    for (int linkType : {kEth, kSll, kSll2, kNull, kLoop, kRaw, kRawFile, kIpv4}) {
        EXPECT_TRUE(tsp::capture::IsSupportedLinkType(linkType)) << linkType;
    }
    // The negative value checks that the test is not just an upper bound. Type 105 is also in the
    // table, where LocateIpv4 answers OtherProtocol for it.
    for (int linkType : {-1, 105, 127, 113 + 1, 229, 275}) {
        EXPECT_FALSE(tsp::capture::IsSupportedLinkType(linkType)) << linkType;
    }
}

} // namespace
