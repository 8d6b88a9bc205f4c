// The fixed part of an IPv4 header (RFC 791), read field by field.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |Version|  IHL  |Prec |D|T|R|0 0|          Total Length         |
// |         Identification        |0|D|M|      Fragment Offset    |
// |  Time to Live |    Protocol   |         Header Checksum       |
// |                       Source Address                          |
// |                    Destination Address                        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#pragma once

#include <cstdint>

#include "BigEndianReader.h"

inline constexpr std::uint32_t kIpv4MinimumHeaderLength = 20;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolGre = 47;

struct Ipv4Header {
    std::uint8_t version = 0;
    std::uint8_t ihl = 0;             // in 32-bit words
    std::uint8_t precedence = 0;      // 0..7
    bool lowDelay = false;
    bool highThroughput = false;
    bool highReliability = false;
    std::uint16_t totalLength = 0;    // octets of header and payload
    std::uint16_t identification = 0;
    bool dontFragment = false;
    bool moreFragments = false;
    std::uint16_t fragmentOffset = 0; // in 8-byte units, as carried
    std::uint8_t timeToLive = 0;
    std::uint8_t protocol = 0;
    std::uint16_t checksum = 0;       // as carried
    std::uint32_t source = 0;         // first address byte most significant
    std::uint32_t destination = 0;

    std::uint32_t HeaderLength() const { return static_cast<std::uint32_t>(ihl) * 4; }
    std::uint32_t FragmentOffsetBytes() const { return static_cast<std::uint32_t>(fragmentOffset) * 8; }
    bool IsFragment() const { return moreFragments || fragmentOffset != 0; }
};

// Reads the first 20 bytes of a header. Bits 1-0 of byte 1 and the
// reserved flag bit are not read; options are left to the checksum.
inline Ipv4Header ReadIpv4Header(const BigEndianReader &in)
{
    Ipv4Header h;
    const std::uint8_t versionIhl = in.U8(0);
    h.version = static_cast<std::uint8_t>(versionIhl >> 4);
    h.ihl = static_cast<std::uint8_t>(versionIhl & 0x0F);
    const std::uint8_t tos = in.U8(1);
    h.precedence = static_cast<std::uint8_t>(tos >> 5);
    h.lowDelay = (tos & 0x10) != 0;
    h.highThroughput = (tos & 0x08) != 0;
    h.highReliability = (tos & 0x04) != 0;
    h.totalLength = in.U16(2);
    h.identification = in.U16(4);
    const std::uint16_t flagsOffset = in.U16(6);
    h.dontFragment = (flagsOffset & 0x4000) != 0;
    h.moreFragments = (flagsOffset & 0x2000) != 0;
    h.fragmentOffset = static_cast<std::uint16_t>(flagsOffset & 0x1FFF);
    h.timeToLive = in.U8(8);
    h.protocol = in.U8(9);
    h.checksum = in.U16(10);
    h.source = in.U32(12);
    h.destination = in.U32(16);
    return h;
}
