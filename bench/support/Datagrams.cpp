#include "Datagrams.h"

#include <algorithm>

namespace bench {
namespace {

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

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t initial)
{
    std::uint64_t sum = initial;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (i < bytes.size()) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

void AppendIpv4(Bytes &out, const Ipv4Fields &f, std::span<const std::uint8_t> payload)
{
    const std::size_t start = out.size();
    out.resize(start + kIpv4HeaderLength);
    std::uint8_t *h = out.data() + start;
    h[0] = 0x45;
    h[1] = f.tos;
    PutBe16(h + 2, static_cast<std::uint32_t>(kIpv4HeaderLength + payload.size()));
    PutBe16(h + 4, f.identification);
    PutBe16(h + 6, (f.dontFragment ? 0x4000u : 0u) | (f.moreFragments ? 0x2000u : 0u) |
                       (f.fragmentOffsetUnits & 0x1FFFu));
    h[8] = f.ttl;
    h[9] = f.protocol;
    PutBe32(h + 12, f.source);
    PutBe32(h + 16, f.destination);
    PutBe16(h + 10, InternetChecksum({h, kIpv4HeaderLength}));
    out.insert(out.end(), payload.begin(), payload.end());
}

Bytes MakeIpv4(const Ipv4Fields &fields, std::span<const std::uint8_t> payload)
{
    Bytes out;
    out.reserve(kIpv4HeaderLength + payload.size());
    AppendIpv4(out, fields, payload);
    return out;
}

std::vector<Bytes> Fragment(const Ipv4Fields &fields, std::span<const std::uint8_t> payload,
                            std::size_t fragmentPayload)
{
    std::vector<Bytes> fragments;
    for (std::size_t at = 0; at < payload.size(); at += fragmentPayload) {
        const std::size_t length = std::min(fragmentPayload, payload.size() - at);
        Ipv4Fields piece = fields;
        piece.fragmentOffsetUnits = static_cast<std::uint16_t>(at / 8);
        piece.moreFragments = at + length < payload.size();
        piece.dontFragment = false;
        fragments.push_back(MakeIpv4(piece, payload.subspan(at, length)));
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
    std::uint16_t checksum = InternetChecksum(datagram, PseudoHeaderSum(ip, datagram.size()));
    // 0 means "no checksum" in UDP; a sum of 0 is sent as all ones.
    PutBe16(u + 6, checksum == 0 ? 0xFFFF : checksum);
    return datagram;
}

Bytes PatternBytes(std::size_t count, std::uint32_t seed)
{
    Bytes bytes(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

} // namespace bench
