// Writes the messages whose contents the module replaced (reassembled
// datagrams behind their frame's own link and IPv4 headers) to a pcap file
// of the capture's link type.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <pcap/pcap.h>

namespace ipdecode {

class ReassembledWriter {
public:
    ReassembledWriter() = default;
    ~ReassembledWriter() { Close(); }
    ReassembledWriter(const ReassembledWriter &) = delete;
    ReassembledWriter &operator=(const ReassembledWriter &) = delete;

    // On failure Error() is one line naming the file and the cause.
    bool Open(const std::string &path, int linkType);
    void Write(std::int64_t timeMicros, std::span<const std::uint8_t> message);
    // Flushes and closes; false when the file could not be written whole.
    bool Close();

    bool IsOpen() const { return dumper_ != nullptr; }
    std::uint64_t Written() const { return written_; }
    const std::string &Error() const { return error_; }

private:
    // Room for the largest message the module builds (65535 bytes) behind
    // any link header.
    static constexpr int kSnapLength = 262144;

    pcap_t *dead_ = nullptr;
    pcap_dumper_t *dumper_ = nullptr;
    std::string path_;
    std::uint64_t written_ = 0;
    std::string error_;
};

} // namespace ipdecode
