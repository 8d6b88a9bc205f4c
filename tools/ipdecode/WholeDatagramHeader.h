// The module delivers a rebuilt datagram behind the completing fragment's
// own IPv4 header, whose length, flags and checksum still describe that
// one fragment. Other tools read a written copy as a whole datagram only
// once that header says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tsp::ipdecode {

// Rewrites the IPv4 header at ipv4Offset in place: total length = the
// bytes from the header to the end of message, more-fragments and
// fragment offset cleared (don't-fragment and the reserved bit kept), the
// header checksum recomputed. False, with nothing changed, when no whole
// IPv4 header is there or the datagram would not fit its 16-bit length.
bool RewriteAsWholeDatagram(std::span<std::uint8_t> message, std::size_t ipv4Offset);

// The one's-complement sum of bytes (an odd last byte padded with zero),
// added to start and folded to 16 bits: the Internet checksum's sum.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t start = 0);

} // namespace tsp::ipdecode
