// The module delivers a rebuilt datagram behind the completing fragment's
// own IPv4 header, whose length, flags and checksum still describe that
// one fragment. Other tools read a written copy as a whole datagram only
// once that header says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "OnesComplementSum.h"

namespace tsp::ipdecode {

// Rewrites the IPv4 header at ipv4Offset in place: total length = the
// bytes from the header to the end of message, more-fragments and
// fragment offset cleared (don't-fragment and the reserved bit kept), the
// header checksum recomputed. False, with nothing changed, when no whole
// IPv4 header is there or the datagram would not fit its 16-bit length.
bool RewriteAsWholeDatagram(std::span<std::uint8_t> message, std::size_t ipv4Offset);

} // namespace tsp::ipdecode
