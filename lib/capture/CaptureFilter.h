// A capture filter in libpcap's language (as tcpdump takes it), compiled
// for the capture's link type and tried on each frame as it was captured.
#pragma once

#include <cstdint>
#include <string>

#include <pcap/pcap.h>

#include "CaptureReader.h"

namespace tsp::capture {

class CaptureFilter {
public:
    CaptureFilter() = default;
    ~CaptureFilter();
    CaptureFilter(const CaptureFilter &) = delete;
    CaptureFilter &operator=(const CaptureFilter &) = delete;

    // False, with Error() libpcap's own message, when expression does not
    // compile for that link type.
    bool Compile(const std::string &expression, int linkType, int snapLength);
    bool Matches(const CapturedFrame &frame) const
    {
        // The program looks at the lengths and the bytes, never the time.
        pcap_pkthdr header{};
        header.caplen = frame.capturedLength;
        header.len = frame.wireLength;
        return pcap_offline_filter(&program_, &header, frame.data) != 0;
    }
    const std::string &Error() const { return error_; }

private:
    bpf_program program_{};
    bool compiled_ = false;
    std::string error_;
};

} // namespace tsp::capture
