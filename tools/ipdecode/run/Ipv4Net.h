// An IPv4 network written as CIDR ("10.0.0.0/8"), and the direction of a
// packet relative to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tsp::ipdecode {

struct Ipv4Net {
    std::uint32_t address = 0;  // network address, host bits cleared
    std::uint32_t mask = 0;

    bool Contains(std::uint32_t host) const { return (host & mask) == address; }
};

// "a.b.c.d/len" or a bare address (a /32). Host bits below the prefix are
// cleared. Nothing for malformed text.
std::optional<Ipv4Net> ParseIpv4Net(std::string_view text);

// The request direction for a datagram whose header starts at ip: uplink
// (2) when the source lies inside net, else downlink (1) when the
// destination does, else 0. 0 as well when the addresses are not captured.
std::int32_t DirectionOf(const Ipv4Net &net, const std::uint8_t *ip, std::size_t available);

} // namespace tsp::ipdecode
