#include "DatagramBuilder.h"

#include <algorithm>

#include "OnesComplementSum.h"

namespace tsp::datagrams {
namespace {

constexpr std::uint16_t kReservedFlag = 0x8000;
constexpr std::uint16_t kDontFragment = 0x4000;
constexpr std::uint16_t kMoreFragments = 0x2000;
constexpr std::uint16_t kOffsetMask = 0x1FFF;

void PutBe16(std::uint8_t *at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void PutBe32(std::uint8_t *at, std::uint32_t value)
{
    PutBe16(at, value >> 16);
    PutBe16(at + 2, value);
}

std::uint32_t PseudoHeaderSum(const Ipv4Fields &ip, std::size_t transportLength)
{
    return (ip.source >> 16) + (ip.source & 0xFFFF) + (ip.destination >> 16) + (ip.destination & 0xFFFF) +
           ip.protocol + static_cast<std::uint32_t>(transportLength);
}

} // namespace

void Ipv4Fields::SetVersionIhl(std::uint8_t byte)
{
    version = static_cast<std::uint8_t>(byte >> 4);
    ihl = static_cast<std::uint8_t>(byte & 0x0F);
}

void Ipv4Fields::SetFlagsAndOffset(std::uint16_t word)
{
    reservedFlag = (word & kReservedFlag) != 0;
    dontFragment = (word & kDontFragment) != 0;
    moreFragments = (word & kMoreFragments) != 0;
    fragmentOffset = static_cast<std::uint16_t>(word & kOffsetMask);
}

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t initial)
{
    return static_cast<std::uint16_t>(~OnesComplementSum(bytes, initial));
}

void AppendIpv4(Bytes &out, const Ipv4Fields &f, std::span<const std::uint8_t> payload)
{
    const std::size_t headerLength = static_cast<std::size_t>(f.ihl & 0x0F) * 4;
    const std::size_t headerRoom = std::max(headerLength, kIpv4HeaderLength);
    const std::size_t start = out.size();
    out.resize(start + headerRoom, 0);
    std::uint8_t *h = out.data() + start;
    h[0] = static_cast<std::uint8_t>((f.version << 4) | (f.ihl & 0x0F));
    h[1] = f.tos;
    PutBe16(h + 2, f.totalLength >= 0 ? static_cast<std::uint32_t>(f.totalLength)
                                      : static_cast<std::uint32_t>(headerLength + payload.size()));
    PutBe16(h + 4, f.identification);
    PutBe16(h + 6, (f.reservedFlag ? kReservedFlag : 0u) | (f.dontFragment ? kDontFragment : 0u) |
                       (f.moreFragments ? kMoreFragments : 0u) | (f.fragmentOffset & kOffsetMask));
    h[8] = f.ttl;
    h[9] = f.protocol;
    PutBe32(h + 12, f.source);
    PutBe32(h + 16, f.destination);
    // The decoder sums IHL words; a header shorter than the fixed part is
    // summed as the decoder would, so that only the other checks can fail.
    std::uint16_t checksum = f.checksum >= 0 ? static_cast<std::uint16_t>(f.checksum)
                                             : InternetChecksum({h, std::min(headerLength, headerRoom)});
    if (f.wrongChecksum) {
        checksum = static_cast<std::uint16_t>(checksum ^ 0x0001);
    }
    PutBe16(h + 10, checksum);
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes BuildIpv4(const Ipv4Fields &fields, std::span<const std::uint8_t> payload)
{
    Bytes out;
    out.reserve(std::max<std::size_t>(static_cast<std::size_t>(fields.ihl & 0x0F) * 4, kIpv4HeaderLength) +
                payload.size());
    AppendIpv4(out, fields, payload);
    return out;
}

Bytes BuildIpv4(const Ipv4Fields &fields) { return BuildIpv4(fields, fields.payload); }

std::vector<Bytes> Fragment(const Ipv4Fields &fields, std::span<const std::uint8_t> payload,
                            std::size_t fragmentPayload)
{
    std::vector<Bytes> fragments;
    for (std::size_t at = 0; at < payload.size(); at += fragmentPayload) {
        const std::size_t length = std::min(fragmentPayload, payload.size() - at);
        Ipv4Fields piece = fields;
        piece.payload.clear();
        piece.fragmentOffset = static_cast<std::uint16_t>(at / 8);
        piece.moreFragments = at + length < payload.size();
        piece.dontFragment = false;
        fragments.push_back(BuildIpv4(piece, payload.subspan(at, length)));
    }
    return fragments;
}

Bytes MakeTcp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::uint32_t sequence, std::span<const std::uint8_t> payload)
{
    Bytes segment(20 + payload.size());
    std::uint8_t *t = segment.data();
    PutBe16(t, sourcePort);
    PutBe16(t + 2, destinationPort);
    PutBe32(t + 4, sequence);
    PutBe32(t + 8, sequence ^ 0x5A5A5A5Au);
    t[12] = 5 << 4;
    t[13] = payload.empty() ? 0x10 : 0x18;
    PutBe16(t + 14, 64240);
    std::copy(payload.begin(), payload.end(), segment.begin() + 20);
    PutBe16(t + 16, InternetChecksum(segment, PseudoHeaderSum(ip, segment.size())));
    return segment;
}

Bytes MakeUdp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::span<const std::uint8_t> payload)
{
    Bytes datagram(8 + payload.size());
    std::uint8_t *u = datagram.data();
    PutBe16(u, sourcePort);
    PutBe16(u + 2, destinationPort);
    PutBe16(u + 4, static_cast<std::uint32_t>(datagram.size()));
    std::copy(payload.begin(), payload.end(), datagram.begin() + 8);
    const std::uint16_t checksum = InternetChecksum(datagram, PseudoHeaderSum(ip, datagram.size()));
    // 0 means "no checksum" in UDP; a sum of 0 is sent as all ones.
    PutBe16(u + 6, checksum == 0 ? 0xFFFF : checksum);
    return datagram;
}

} // namespace tsp::datagrams
