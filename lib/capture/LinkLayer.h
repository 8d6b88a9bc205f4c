// Finds the IPv4 datagram inside a captured link-layer frame.
//
// A plain function interface over (link type, bytes): no allocation, no
// state, no exception, and never a read past the frame, so that it can be
// driven directly by a fuzzer as well as by ipdecode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsp::capture {

// Link types as libpcap's pcap_datalink() reports them (DLT_ values on
// this platform), plus the file-format number of raw IP.
inline constexpr int kLinkNull = 0;           // BSD loopback, family in the writer's byte order
inline constexpr int kLinkEthernet = 1;       // Ethernet, any stack of VLAN tags
inline constexpr int kLinkRaw = 12;           // raw IP (DLT_RAW on Linux)
inline constexpr int kLinkRawFileType = 101;  // raw IP as numbered in capture files
inline constexpr int kLinkLoop = 108;         // BSD loopback, family in network byte order
inline constexpr int kLinkLinuxSll = 113;     // Linux cooked capture v1
inline constexpr int kLinkIpv4 = 228;         // raw IPv4 only
inline constexpr int kLinkLinuxSll2 = 276;    // Linux cooked capture v2

// Why a frame carries no IPv4 datagram to decode.
enum class SkipCause : std::uint8_t {
    None,             // an IPv4 datagram starts at Ipv4Location::offset
    ShortLinkHeader,  // the frame ends inside its link header or a VLAN tag
    NoNetworkData,    // the link header says IPv4, but not one byte follows it
    Ipv6,
    Arp,
    Llc,              // an IEEE 802.3 length field instead of an EtherType
    OtherProtocol,    // any other network protocol
};
inline constexpr int kSkipCauseCount = 7;

struct Ipv4Location {
    SkipCause cause = SkipCause::None;
    // Start of the IPv4 header in the frame (cause None); for a frame cut
    // short, how many bytes its link header needs.
    std::uint32_t offset = 0;
    // The network protocol the link header names: an EtherType, or the
    // address family of a BSD loopback header (0 for raw IP).
    std::uint32_t protocol = 0;
};

// True when LocateIpv4 understands frames of this link type.
bool IsSupportedLinkType(int linkType);

// LocateIpv4 of every frame but an untagged Ethernet frame of IPv4.
Ipv4Location LocateIpv4Otherwise(int linkType, const std::uint8_t *frame, std::size_t length);

// Where the IPv4 header starts in frame[0, length), or why there is none.
// An unsupported link type gives OtherProtocol.
inline Ipv4Location LocateIpv4(int linkType, const std::uint8_t *frame, std::size_t length)
{
    // The common case inline: an Ethernet header with the IPv4 EtherType
    // and at least a byte after it.
    constexpr std::size_t kEthernetHeaderLength = 14;
    if (linkType == kLinkEthernet && frame != nullptr && length > kEthernetHeaderLength && frame[12] == 0x08 &&
        frame[13] == 0x00) {
        return {SkipCause::None, kEthernetHeaderLength, 0x0800};
    }
    return LocateIpv4Otherwise(linkType, frame, length);
}

// Short display text of a skip cause ("ARP", "IPv6", ...).
const char *SkipCauseName(SkipCause cause);

} // namespace tsp::capture
