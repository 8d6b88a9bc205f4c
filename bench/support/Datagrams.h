// Builds the IPv4 datagrams, fragments and transport headers the
// benchmarks feed to the module and to its peers, with valid checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bench {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::size_t kIpv4HeaderLength = 20;

struct Ipv4Fields {
    std::uint8_t protocol = kProtocolTcp;
    std::uint16_t identification = 1;
    std::uint32_t source = 0x0A000001;       // 10.0.0.1
    std::uint32_t destination = 0xC0A80001;  // 192.168.0.1
    std::uint8_t ttl = 64;
    std::uint8_t tos = 0;
    bool dontFragment = false;
    bool moreFragments = false;
    std::uint16_t fragmentOffsetUnits = 0;   // 8-byte units
};

// The Internet checksum of bytes, ready to store in a header field.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t initial = 0);

// A 20-byte header and the payload appended to out.
void AppendIpv4(Bytes &out, const Ipv4Fields &fields, std::span<const std::uint8_t> payload);
Bytes MakeIpv4(const Ipv4Fields &fields, std::span<const std::uint8_t> payload);

// The datagram's payload cut into fragments of fragmentPayload bytes (a
// multiple of 8; the last one takes the rest), in datagram order.
std::vector<Bytes> Fragment(const Ipv4Fields &fields, std::span<const std::uint8_t> payload,
                            std::size_t fragmentPayload);

// A TCP segment (20-byte header, ACK|PSH) or UDP datagram with payload,
// checksummed over the IPv4 pseudo header.
Bytes MakeTcp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::uint32_t sequence, std::span<const std::uint8_t> payload);
Bytes MakeUdp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::span<const std::uint8_t> payload);

// count bytes of a fixed pattern that depends on seed.
Bytes PatternBytes(std::size_t count, std::uint32_t seed = 0);

} // namespace bench
