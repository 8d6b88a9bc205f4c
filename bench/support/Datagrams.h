// The benchmarks' datagrams: the shared builder, starting from the flow
// every benchmark datagram is a variation of, and the payload pattern the
// benchmarks and their peers fill datagrams with.
#pragma once

#include <cstddef>
#include <cstdint>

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

// count bytes of a fixed pseudo-random pattern that depends on seed.
Bytes PatternBytes(std::size_t count, std::uint32_t seed = 0);

} // namespace tsp::bench
