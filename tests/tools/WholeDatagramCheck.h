// What makes a written datagram readable whole by other tools: an IPv4
// header that describes the whole datagram and verifies, and a transport
// checksum (UDP, TCP, ICMP) that verifies over the rebuilt payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tsp::test {

// Each "" when datagram (from its IPv4 header to its end) passes, else what
// fails, for the test's message. The header: one that describes the whole
// datagram (length, no fragment fields) and verifies. The transport: a
// UDP, TCP or ICMP checksum that verifies over the payload.
std::string WholeHeaderFault(std::span<const std::uint8_t> datagram);
std::string TransportChecksumFault(std::span<const std::uint8_t> datagram);

} // namespace tsp::test
