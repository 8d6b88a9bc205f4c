#include "CaptureFilter.h"

namespace tsp::capture {

CaptureFilter::~CaptureFilter()
{
    if (compiled_) {
        pcap_freecode(&program_);
    }
}

bool CaptureFilter::Compile(const std::string &expression, int linkType, int snapLength)
{
    if (compiled_) {
        pcap_freecode(&program_);
        compiled_ = false;
    }
    pcap_t *dead = pcap_open_dead(linkType, snapLength);
    if (dead == nullptr) {
        error_ = "no filter compiler for link type " + std::to_string(linkType);
        return false;
    }
    // No netmask is known offline: "ip broadcast" is the one expression
    // that needs it, and libpcap refuses it with its own message.
    const bool ok = pcap_compile(dead, &program_, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (ok) {
        compiled_ = true;
    } else {
        error_ = pcap_geterr(dead);
    }
    pcap_close(dead);
    return ok;
}

} // namespace tsp::capture
