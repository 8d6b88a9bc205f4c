// The benchmarks' datagrams: the shared builder, starting from the flow
// every benchmark datagram is a variation of, and the payload pattern the
// benchmarks and their peers fill datagrams with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "DatagramBuilder.h"

namespace tsp::bench {

using tsp::datagrams::Bytes;
using tsp::datagrams::Fragment;
using tsp::datagrams::InternetChecksum;
using tsp::datagrams::Ipv4Fields;
using tsp::datagrams::kIpv4HeaderLength;
using tsp::datagrams::kProtocolTcp;
using tsp::datagrams::kProtocolUdp;
using tsp::datagrams::MakeTcp;
using tsp::datagrams::MakeUdp;

// TCP from 10.0.0.1 to 192.168.0.1, identification 1, TTL 64.
Ipv4Fields BenchIpv4();

// A 20-byte header and the payload.
inline Bytes MakeIpv4(const Ipv4Fields &fields, std::span<const std::uint8_t> payload)
{
    return tsp::datagrams::BuildIpv4(fields, payload);
}

// The datagram sent again as a new packet: the next identification, and
// the header checksum written to match it.
inline void NextIdentification(std::span<std::uint8_t> ip)
{
    const auto identification = static_cast<std::uint16_t>(((ip[4] << 8) | ip[5]) + 1);
    ip[4] = static_cast<std::uint8_t>(identification >> 8);
    ip[5] = static_cast<std::uint8_t>(identification);
}

inline void RewriteHeaderChecksum(std::span<std::uint8_t> ip)
{
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    ip[10] = ip[11] = 0;
    const std::uint16_t checksum = InternetChecksum(ip.first(headerLength));
    ip[10] = static_cast<std::uint8_t>(checksum >> 8);
    ip[11] = static_cast<std::uint8_t>(checksum);
}

// count bytes of a fixed pseudo-random pattern that depends on seed.
Bytes PatternBytes(std::size_t count, std::uint32_t seed = 0);

} // namespace tsp::bench
