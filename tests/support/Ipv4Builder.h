// The tests' datagrams: the shared builder's fields and functions, and the
// shorthands the tests write most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DatagramBuilder.h"

namespace tsp::test {

using tsp::datagrams::BuildIpv4;
using tsp::datagrams::Ipv4Fields;

// A fragment: payload bytes at offsetUnits * 8 of the datagram.
std::vector<std::uint8_t> MakeIpv4(std::uint8_t protocol, std::uint16_t identification,
                                   std::uint16_t offsetUnits, bool moreFragments,
                                   const std::vector<std::uint8_t> &payload);

// count bytes following a recognisable pattern starting at seed.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint8_t seed = 0);

// prefixLength bytes of link header (0xEE), then bytes.
std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes);

} // namespace tsp::test
