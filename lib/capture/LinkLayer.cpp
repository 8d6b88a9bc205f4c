#include "LinkLayer.h"

#include "BigEndianReader.h"

namespace tsp::capture {

namespace {

constexpr std::uint32_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint32_t kEtherTypeArp = 0x0806;
constexpr std::uint32_t kEtherTypeIpv6 = 0x86DD;
// VLAN tags: 802.1Q, 802.1ad (service tag), and the pre-standard Q-in-Q
// value some switches still put on outer tags.
constexpr std::uint32_t kEtherTypeVlan = 0x8100;
constexpr std::uint32_t kEtherTypeServiceVlan = 0x88A8;
constexpr std::uint32_t kEtherTypeQinQ = 0x9100;
// EtherType values start at 0x0600; anything up to 1500 is an 802.3 length.
constexpr std::uint32_t kMaxIeee8023Length = 1500;

constexpr std::size_t kEthernetHeaderLength = 14;
constexpr std::size_t kEthernetTypeOffset = 12;
constexpr std::size_t kVlanTagLength = 4;
constexpr std::size_t kSllHeaderLength = 16;
constexpr std::size_t kSllProtocolOffset = 14;
constexpr std::size_t kSll2HeaderLength = 20;
constexpr std::size_t kLoopbackHeaderLength = 4;

// BSD address families: AF_INET is 2 everywhere, AF_INET6 differs by system.
constexpr std::uint32_t kFamilyInet = 2;
constexpr std::uint32_t kFamilyInet6NetBsd = 24;
constexpr std::uint32_t kFamilyInet6FreeBsd = 28;
constexpr std::uint32_t kFamilyInet6Darwin = 30;

std::uint32_t ReadLe32(const std::uint8_t *p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

bool IsVlanTag(std::uint32_t etherType)
{
    return etherType == kEtherTypeVlan || etherType == kEtherTypeServiceVlan || etherType == kEtherTypeQinQ;
}

Ipv4Location Short(std::size_t needed)
{
    return {SkipCause::ShortLinkHeader, static_cast<std::uint32_t>(needed), 0};
}

Ipv4Location Found(std::uint32_t protocol, std::size_t offset, std::size_t length)
{
    if (offset >= length) {
        return {SkipCause::NoNetworkData, static_cast<std::uint32_t>(offset), protocol};
    }
    return {SkipCause::None, static_cast<std::uint32_t>(offset), protocol};
}

Ipv4Location Skipped(SkipCause cause, std::uint32_t protocol) { return {cause, 0, protocol}; }

// type names the payload, which starts at offset; VLAN tags in front of it
// are stepped over one by one, whatever their number, each ending with the
// EtherType of what follows it.
Ipv4Location FromEtherType(const BigEndianReader &frame, std::uint32_t type, std::size_t offset)
{
    const std::size_t length = frame.Size();
    while (IsVlanTag(type)) {
        if (length - offset < kVlanTagLength) {
            return Short(offset + kVlanTagLength);
        }
        type = frame.U16(offset + 2);
        offset += kVlanTagLength;
    }
    switch (type) {
    case kEtherTypeIpv4: return Found(type, offset, length);
    case kEtherTypeIpv6: return Skipped(SkipCause::Ipv6, type);
    case kEtherTypeArp: return Skipped(SkipCause::Arp, type);
    default: break;
    }
    return Skipped(type <= kMaxIeee8023Length ? SkipCause::Llc : SkipCause::OtherProtocol, type);
}

Ipv4Location FromFamily(std::uint32_t family, std::size_t length)
{
    if (family == kFamilyInet) {
        return Found(family, kLoopbackHeaderLength, length);
    }
    if (family == kFamilyInet6NetBsd || family == kFamilyInet6FreeBsd || family == kFamilyInet6Darwin) {
        return Skipped(SkipCause::Ipv6, family);
    }
    return Skipped(SkipCause::OtherProtocol, family);
}

Ipv4Location FromNull(const BigEndianReader &frame)
{
    if (frame.Size() < kLoopbackHeaderLength) {
        return Short(kLoopbackHeaderLength);
    }
    // The family is in the byte order of the machine that wrote the file,
    // which the file does not record: a value that makes sense read one
    // way (families are small numbers) is taken that way.
    const std::uint32_t little = ReadLe32(frame.Data());
    return FromFamily(little <= 0xFFFF ? little : frame.U32(0), frame.Size());
}

Ipv4Location FromLoop(const BigEndianReader &frame)
{
    if (frame.Size() < kLoopbackHeaderLength) {
        return Short(kLoopbackHeaderLength);
    }
    return FromFamily(frame.U32(0), frame.Size());
}

Ipv4Location FromRaw(const std::uint8_t *frame, std::size_t length, bool ipv4Only)
{
    if (length == 0) {
        return {SkipCause::NoNetworkData, 0, 0};
    }
    // Raw IP carries IPv4 and IPv6 alike; the version nibble tells them
    // apart. Any other version is left for the decoder to reject.
    if (!ipv4Only && (frame[0] >> 4) == 6) {
        return Skipped(SkipCause::Ipv6, 0);
    }
    return {SkipCause::None, 0, 0};
}

} // namespace

bool IsSupportedLinkType(int linkType)
{
    switch (linkType) {
    case kLinkNull:
    case kLinkEthernet:
    case kLinkRaw:
    case kLinkRawFileType:
    case kLinkLoop:
    case kLinkLinuxSll:
    case kLinkIpv4:
    case kLinkLinuxSll2: return true;
    default: return false;
    }
}

Ipv4Location LocateIpv4Otherwise(int linkType, const std::uint8_t *frame, std::size_t length)
{
    if (frame == nullptr) {
        length = 0;
    }
    const BigEndianReader bytes(frame, length);
    switch (linkType) {
    case kLinkEthernet:
        if (length < kEthernetHeaderLength) {
            return Short(kEthernetHeaderLength);
        }
        return FromEtherType(bytes, bytes.U16(kEthernetTypeOffset), kEthernetHeaderLength);
    case kLinkLinuxSll:
        if (length < kSllHeaderLength) {
            return Short(kSllHeaderLength);
        }
        return FromEtherType(bytes, bytes.U16(kSllProtocolOffset), kSllHeaderLength);
    case kLinkLinuxSll2:
        // The protocol leads the v2 header; the payload follows all 20 bytes.
        if (length < kSll2HeaderLength) {
            return Short(kSll2HeaderLength);
        }
        return FromEtherType(bytes, bytes.U16(0), kSll2HeaderLength);
    case kLinkNull: return FromNull(bytes);
    case kLinkLoop: return FromLoop(bytes);
    case kLinkRaw:
    case kLinkRawFileType: return FromRaw(frame, length, false);
    case kLinkIpv4: return FromRaw(frame, length, true);
    default: return Skipped(SkipCause::OtherProtocol, 0);
    }
}

const char *SkipCauseName(SkipCause cause)
{
    switch (cause) {
    case SkipCause::None: return "IPv4";
    case SkipCause::ShortLinkHeader: return "shorter than its link header";
    case SkipCause::NoNetworkData: return "no data after the link header";
    case SkipCause::Ipv6: return "IPv6";
    case SkipCause::Arp: return "ARP";
    case SkipCause::Llc: return "802.3 LLC";
    case SkipCause::OtherProtocol: return "other network protocol";
    }
    return "?";
}

} // namespace tsp::capture
