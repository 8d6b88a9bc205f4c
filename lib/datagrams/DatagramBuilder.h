// Builds IPv4 datagrams, fragments and transport headers for the tests,
// the fuzzers and the benchmarks: any field value the header can carry,
// inconsistent ones included, with a correct checksum unless told
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tsp::datagrams {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolGre = 47;
inline constexpr std::size_t kIpv4HeaderLength = 20;

struct Ipv4Fields {
    std::uint8_t version = 4;           // with ihl, any first byte
    std::uint8_t ihl = 5;               // header words; options are zero bytes
    std::uint8_t tos = 0;
    int totalLength = -1;               // -1: header plus payload
    std::uint16_t identification = 0x1234;
    bool reservedFlag = false;          // the flag bit that must be zero
    bool dontFragment = false;
    bool moreFragments = false;
    std::uint16_t fragmentOffset = 0;   // 8-byte units
    std::uint8_t ttl = 64;
    std::uint8_t protocol = kProtocolTcp;
    int checksum = -1;                  // -1: computed
    bool wrongChecksum = false;         // the computed checksum with its last bit flipped
    std::uint32_t source = 0xC0A80001;  // 192.168.0.1
    std::uint32_t destination = 0xC0A80002;
    Bytes payload;                      // what BuildIpv4(fields) puts behind the header

    // The first byte and the flags-and-offset word, from their raw values.
    void SetVersionIhl(std::uint8_t byte);
    void SetFlagsAndOffset(std::uint16_t word);
};

// The header (IHL words, at least the 20 fixed bytes, options zero)
// followed by fields.payload.
Bytes BuildIpv4(const Ipv4Fields &fields);
// The same with another payload (fields.payload is not used).
Bytes BuildIpv4(const Ipv4Fields &fields, std::span<const std::uint8_t> payload);
void AppendIpv4(Bytes &out, const Ipv4Fields &fields, std::span<const std::uint8_t> payload);

// The payload cut into fragments of fragmentPayload bytes (a multiple of 8;
// the last one takes the rest), in datagram order, DF clear.
std::vector<Bytes> Fragment(const Ipv4Fields &fields, std::span<const std::uint8_t> payload,
                            std::size_t fragmentPayload);

// The Internet checksum of bytes, ready to store in a header field;
// initial adds a sum computed elsewhere (a pseudo header).
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes, std::uint32_t initial = 0);

// A TCP segment (20-byte header, ACK, PSH when it carries data) or a UDP
// datagram with payload, checksummed over the IPv4 pseudo header of ip.
Bytes MakeTcp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::uint32_t sequence, std::span<const std::uint8_t> payload);
Bytes MakeUdp(const Ipv4Fields &ip, std::uint16_t sourcePort, std::uint16_t destinationPort,
              std::span<const std::uint8_t> payload);

} // namespace tsp::datagrams
