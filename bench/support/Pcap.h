// Classic pcap files with Ethernet framing: the writer the input generator
// uses and the reader the comparison programs share, so that the module and
// its peers are fed the very same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::uint32_t kLinkTypeEthernet = 1;
inline constexpr std::size_t kEthernetHeaderLength = 14;
inline constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;

class PcapWriter {
public:
    // Creates path with the global header; throws std::runtime_error.
    explicit PcapWriter(const std::string &path);
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    void Write(std::uint64_t microseconds, std::span<const std::uint8_t> frame);
    // Flushes and closes; throws when the file could not be written.
    void Close();

private:
    std::FILE *file_ = nullptr;
};

// Every frame of a capture, held in one buffer.
struct Capture {
    std::vector<std::uint8_t> bytes;
    std::vector<std::span<const std::uint8_t>> frames;
};

// Reads a little-endian microsecond pcap of link type Ethernet; throws
// std::runtime_error for anything else.
Capture ReadCapture(const std::string &path);

// The IPv4 datagram of an Ethernet frame (everything after the Ethernet
// header, padding included), or an empty span for any other frame.
std::span<const std::uint8_t> Ipv4Of(std::span<const std::uint8_t> frame);

// True when the datagram's header says it is a fragment.
bool IsFragment(std::span<const std::uint8_t> datagram);

} // namespace bench
