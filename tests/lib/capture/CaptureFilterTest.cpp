// Capture filters compiled for the capture's link type, matched as
// tcpdump would match them.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureFilter.h"

namespace {

using tsp::capture::CaptureFilter;

// An Ethernet frame carrying the start of an IPv4 header: protocol and
// addresses are all a filter on IP looks at here.
std::vector<std::uint8_t> EthernetIpv4(std::uint8_t protocol, std::uint8_t lastSourceByte, bool fragment)
{
    const std::uint8_t header[20] = {0x45, 0, 0, 48, 0, 1, static_cast<std::uint8_t>(fragment ? 0x00 : 0x40),
                                     static_cast<std::uint8_t>(fragment ? 0xB9 : 0x00), 64, protocol, 0, 0, 10, 0, 0,
                                     lastSourceByte, 10, 0, 0, 99};
    const std::uint8_t ports[8] = {0x30, 0x39, 0x00, 0x35, 0, 28, 0, 0};  // 12345 -> 53
    // Sized once and filled in place: GCC 12 at -O3 takes an insert that
    // grows the vector for an overflow (-Warray-bounds).
    std::vector<std::uint8_t> frame(62, 0);
    frame[12] = 0x08;
    std::copy(std::begin(header), std::end(header), frame.begin() + 14);
    std::copy(std::begin(ports), std::end(ports), frame.begin() + 34);
    return frame;
}

bool Matches(const CaptureFilter &filter, const std::vector<std::uint8_t> &frame)
{
    tsp::capture::CapturedFrame captured;
    captured.capturedLength = static_cast<std::uint32_t>(frame.size());
    captured.wireLength = captured.capturedLength;
    captured.data = frame.data();
    return filter.Matches(captured);
}

TEST(CaptureFilterTest, CompilesForTheLinkTypeAndMatchesAsTcpdumpWould)
{
    CaptureFilter filter;
    ASSERT_TRUE(filter.Compile("host 10.0.0.1 and udp", DLT_EN10MB, 262144)) << filter.Error();
    EXPECT_TRUE(Matches(filter, EthernetIpv4(17, 1, false)));
    EXPECT_FALSE(Matches(filter, EthernetIpv4(6, 1, false)));
    EXPECT_FALSE(Matches(filter, EthernetIpv4(17, 2, false)));

    // A port is in the first fragment only: later ones fail a port filter.
    ASSERT_TRUE(filter.Compile("udp port 53", DLT_EN10MB, 262144)) << filter.Error();
    EXPECT_TRUE(Matches(filter, EthernetIpv4(17, 1, false)));
    EXPECT_FALSE(Matches(filter, EthernetIpv4(17, 1, true)));

    // The same expression on raw IP reads the header at the start.
    CaptureFilter raw;
    ASSERT_TRUE(raw.Compile("src host 10.0.0.1", DLT_RAW, 65535)) << raw.Error();
    std::vector<std::uint8_t> frame = EthernetIpv4(17, 1, false);
    frame.erase(frame.begin(), frame.begin() + 14);
    EXPECT_TRUE(Matches(raw, frame));
}

TEST(CaptureFilterTest, AFilterThatDoesNotCompileGivesLibpcapsMessage)
{
    CaptureFilter filter;
    EXPECT_FALSE(filter.Compile("host and", DLT_EN10MB, 262144));
    EXPECT_NE(filter.Error().find("syntax error"), std::string::npos) << filter.Error();
    EXPECT_FALSE(filter.Compile("ether host 00:11:22:33:44:55", DLT_RAW, 65535));
    EXPECT_FALSE(filter.Error().empty());
}

} // namespace
