// Reads a pcap or pcapng capture frame by frame with libpcap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pcap/pcap.h>

namespace ipdecode {

struct CapturedFrame {
    std::uint64_t number = 0;         // from 1
    std::int64_t timeMicros = 0;      // capture time, microseconds since the epoch
    std::uint32_t capturedLength = 0; // bytes present in data
    std::uint32_t wireLength = 0;     // bytes the frame had on the wire
    const std::uint8_t *data = nullptr;
};

class CaptureReader {
public:
    CaptureReader() = default;
    ~CaptureReader();
    CaptureReader(const CaptureReader &) = delete;
    CaptureReader &operator=(const CaptureReader &) = delete;

    // Opens path ("-": standard input). On failure Error() is one line
    // naming the file and the cause.
    bool Open(const std::string &path);

    enum class ReadOutcome { Frame, End, Failed };
    // The next frame; its data stay valid until the next call. Failed: the
    // capture breaks off here (Error() says how).
    ReadOutcome Next(CapturedFrame &frame);

    int LinkType() const { return linkType_; }
    // "EN10MB (Ethernet)"-style text for messages.
    std::string LinkTypeText() const;
    const std::string &Error() const { return error_; }
    const std::string &DisplayName() const { return displayName_; }

    // Size of the file in bytes, 0 when unknown (a pipe); how far reading got.
    std::uint64_t FileSize() const { return fileSize_; }
    std::uint64_t BytesRead() const;

private:
    // Declared before pcap_ so that it outlives the stream that uses it.
    std::unique_ptr<char[]> readBuffer_;
    pcap_t *pcap_ = nullptr;
    std::FILE *file_ = nullptr;  // owned by pcap_ once opened
    int linkType_ = -1;
    std::uint64_t fileSize_ = 0;
    std::uint64_t frames_ = 0;
    std::string displayName_;
    std::string error_;
};

} // namespace ipdecode
