// Writes frames to a pcap file with libpcap, checking every write: a full
// disk or a closed pipe shows in Write's and Close's results, not as a
// silently short file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <pcap/pcap.h>

namespace tsp::capture {

class CaptureWriter {
public:
    // Room for the largest IPv4 datagram (65535 bytes) behind any link header.
    static constexpr int kDefaultSnapLength = 262144;

    CaptureWriter() = default;
    ~CaptureWriter() { Close(); }
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Creates path ("-": standard output) for frames of linkType. On failure
    // Error() is one line naming the file and the cause.
    bool Open(const std::string &path, int linkType, int snapLength = kDefaultSnapLength);
    // One frame; wireLength 0 means the frame was captured whole. False,
    // with Error() set, once the file cannot be written; later calls
    // write nothing.
    bool Write(std::int64_t timeMicros, std::span<const std::uint8_t> frame, std::uint32_t wireLength = 0);
    // Flushes and closes; false when the file could not be written whole.
    bool Close();
    // Everything written so far out to the file, for a reader that follows
    // it as it grows; false, as Write, once the file cannot be written.
    bool Flush();

    bool IsOpen() const { return dumper_ != nullptr; }
    const std::string &Error() const { return error_; }

private:
    bool Fail(const std::string &cause);

    pcap_t *dead_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
    std::string path_;
    bool failed_ = false;
    std::string error_;
};

} // namespace tsp::capture
