#include "ReassembledWriter.h"

namespace ipdecode {

bool ReassembledWriter::Open(const std::string &path, int linkType)
{
    Close();
    path_ = path;
    dead_ = pcap_open_dead(linkType, kSnapLength);
    if (dead_ == nullptr) {
        error_ = "cannot write " + path + ": no pcap writer for link type " + std::to_string(linkType);
        return false;
    }
    dumper_ = pcap_dump_open(dead_, path.c_str());
    if (dumper_ == nullptr) {
        error_ = "cannot write " + path + ": " + pcap_geterr(dead_);
        pcap_close(dead_);
        dead_ = nullptr;
        return false;
    }
    return true;
}

void ReassembledWriter::Write(std::int64_t timeMicros, std::span<const std::uint8_t> message)
{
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
    header.caplen = static_cast<bpf_u_int32>(message.size());
    header.len = header.caplen;
    pcap_dump(reinterpret_cast<u_char *>(dumper_), &header, message.data());
    ++written_;
}

bool ReassembledWriter::Close()
{
    bool ok = true;
    if (dumper_ != nullptr) {
        ok = pcap_dump_flush(dumper_) == 0;
        if (!ok) {
            error_ = "cannot write " + path_ + ": write failed";
        }
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    if (dead_ != nullptr) {
        pcap_close(dead_);
        dead_ = nullptr;
    }
    return ok;
}

} // namespace ipdecode
