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

// A GRE packet (RFC 2784, RFC 2890): the optional fields present when
// given, the checksum computed unless wrongChecksum flips its last bit.
struct GreFields {
    std::uint16_t protocolType = 0x0800;
    bool checksum = false;
    bool wrongChecksum = false;
    bool hasKey = false;
    std::uint32_t key = 0;
    bool hasSequence = false;
    std::uint32_t sequence = 0;
    std::uint16_t extraFlags = 0;  // ORed into the first word: reserved bits, a version
};
std::vector<std::uint8_t> MakeGre(const GreFields &fields, const std::vector<std::uint8_t> &payload);

// prefixLength bytes of link header (0xEE), then bytes.
std::vector<std::uint8_t> WithPrefix(std::size_t prefixLength, const std::vector<std::uint8_t> &bytes);

} // namespace tsp::test
