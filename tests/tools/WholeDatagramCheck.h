// What makes a written datagram readable whole by other tools: an IPv4
// header that describes the whole datagram and verifies, and a transport
// checksum (UDP, TCP, ICMP) that verifies over the rebuilt payload.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

// "" when datagram (from its IPv4 header to its end) passes, else what
// fails, for the test's message.
std::string WholeDatagramFault(std::span<const std::uint8_t> datagram);

} // namespace testsupport
