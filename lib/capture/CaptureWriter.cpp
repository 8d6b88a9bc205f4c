#include "CaptureWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tsp::capture {

bool CaptureWriter::Open(const std::string &path, int linkType, int snapLength)
{
    Close();
    path_ = path;
    failed_ = false;
    error_.clear();
    dead_ = pcap_open_dead(linkType, snapLength);
    if (dead_ == nullptr) {
        error_ = path + ": cannot write: no pcap writer for link type " + std::to_string(linkType);
        return false;
    }
    dumper_ = pcap_dump_open(dead_, path.c_str());
    if (dumper_ == nullptr) {
        error_ = path + ": cannot write: " + pcap_geterr(dead_);
        pcap_close(dead_);
        dead_ = nullptr;
        return false;
    }
    return true;
}

bool CaptureWriter::Fail(const std::string &cause)
{
    if (!failed_) {
        failed_ = true;
        error_ = path_ + ": cannot write: " + cause;
    }
    return false;
}

bool CaptureWriter::Write(std::int64_t timeMicros, std::span<const std::uint8_t> frame, std::uint32_t wireLength)
{
    if (dumper_ == nullptr || failed_) {
        return false;
    }
    pcap_pkthdr header{};
    // Floor division, so that times before 1970 keep a non-negative fraction.
    std::int64_t seconds = timeMicros / 1000000;
    std::int64_t micros = timeMicros % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(micros);
    header.caplen = static_cast<bpf_u_int32>(frame.size());
    header.len = wireLength != 0 ? wireLength : header.caplen;
    // pcap_dump reports nothing itself; its stream does.
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &header, frame.data());
    if (std::ferror(pcap_dump_file(dumper_)) != 0) {
        return Fail(std::strerror(errno != 0 ? errno : EIO));
    }
    return true;
}

bool CaptureWriter::Flush()
{
    if (dumper_ == nullptr || failed_) {
        return false;
    }
    if (pcap_dump_flush(dumper_) != 0) {
        return Fail(std::strerror(errno != 0 ? errno : EIO));
    }
    return true;
}

bool CaptureWriter::Close()
{
    if (dumper_ != nullptr) {
        if (pcap_dump_flush(dumper_) != 0 || std::ferror(pcap_dump_file(dumper_)) != 0) {
            Fail(std::strerror(errno != 0 ? errno : EIO));
        }
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    if (dead_ != nullptr) {
        pcap_close(dead_);
        dead_ = nullptr;
    }
    return !failed_;
}

} // namespace tsp::capture
