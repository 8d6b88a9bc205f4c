/*
 * Writes and reads little-endian microsecond pcap files and picks IPv4 datagrams out of their
 * Ethernet frames. A writer puts the global header out on construction, then one record per Write,
 * and Close reports any failure gathered on the way. The reader loads the whole file into one
 * buffer and describes each frame as a span of it.
 */
#include "Pcap.h"

#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::size_t kGlobalHeaderLength = 24;
constexpr std::size_t kRecordHeaderLength = 16;

// Shifting byte by byte fixes the file's order whatever the host's: 0xA1B2C3D4 is stored as D4 C3
// B2 A1.
void PutLe32(std::uint8_t *at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t GetLe32(const std::uint8_t *at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

PcapWriter::PcapWriter(const std::string &path) : file_(std::fopen(path.c_str(), "wb"))
{
    if (file_ == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    // Zero filling also settles the fields not set below, the time zone and timestamp accuracy.
    std::uint8_t header[kGlobalHeaderLength] = {};
    PutLe32(header, kMagicMicroseconds);
    header[4] = 2;  // version 2.4
    header[6] = 4;
    PutLe32(header + 16, 65535);  // snap length
    PutLe32(header + 20, kLinkTypeEthernet);
    std::fwrite(header, 1, sizeof header, file_);
}

PcapWriter::~PcapWriter()
{
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

// Write results are not tested here; the stream's error flag keeps a failure until Close looks at
// it. The file must still be open.
void PcapWriter::Write(std::uint64_t microseconds, std::span<const std::uint8_t> frame)
{
    std::uint8_t record[kRecordHeaderLength];
    PutLe32(record, static_cast<std::uint32_t>(microseconds / 1000000));
    PutLe32(record + 4, static_cast<std::uint32_t>(microseconds % 1000000));
    // Captured and original length are equal, as frames are never cut.
    PutLe32(record + 8, static_cast<std::uint32_t>(frame.size()));
    PutLe32(record + 12, static_cast<std::uint32_t>(frame.size()));
    std::fwrite(record, 1, sizeof record, file_);
    std::fwrite(frame.data(), 1, frame.size(), file_);
}

void PcapWriter::Close()
{
    // The flag has to be read before fclose ends the stream. fclose is checked too, since it
    // flushes the last buffered bytes. Clearing file_ keeps the destructor from closing it again.
    const bool failed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed || closeFailed) {
        throw std::runtime_error("writing the capture failed");
    }
}

Capture ReadCapture(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    Capture capture;
    // The stream was opened at its end, so tellg gives the file size.
    capture.bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(capture.bytes.data()), static_cast<std::streamsize>(capture.bytes.size()))) {
        throw std::runtime_error("cannot read " + path);
    }
    const std::vector<std::uint8_t> &b = capture.bytes;
    if (b.size() < kGlobalHeaderLength || GetLe32(b.data()) != kMagicMicroseconds ||
        GetLe32(b.data() + 20) != kLinkTypeEthernet) {
        throw std::runtime_error(path + " is not a little-endian Ethernet pcap");
    }
    std::size_t at = kGlobalHeaderLength;
    while (at + kRecordHeaderLength <= b.size()) {
        const std::uint32_t length = GetLe32(b.data() + at + 8);
        at += kRecordHeaderLength;
        // The loop condition keeps at within the buffer, so the subtraction cannot wrap, whereas
        // at + length might on a narrow size_t.
        if (length > b.size() - at) {
            throw std::runtime_error(path + " ends inside a frame");
        }
        // The spans rely on bytes not being resized from here on.
        capture.frames.emplace_back(b.data() + at, length);
        at += length;
    }
    return capture;
}

std::span<const std::uint8_t> Ipv4Of(std::span<const std::uint8_t> frame)
{
    if (frame.size() <= kEthernetHeaderLength ||
        (frame[12] << 8 | frame[13]) != kEtherTypeIpv4) {
        return {};
    }
    return frame.subspan(kEthernetHeaderLength);
}

bool IsFragment(std::span<const std::uint8_t> datagram)
{
    // 0x3F drops the don't-fragment bit: bytes 40 00 are no fragment, 20 00 are a first one. Fewer
    // than 8 bytes count as unfragmented.
    return datagram.size() >= 8 && ((datagram[6] & 0x3F) != 0 || datagram[7] != 0);
}

} // namespace bench
