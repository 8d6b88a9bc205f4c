// NextProtocolSink: where a decoder names the protocol that follows and
// asks the host to go on decoding the next layer.
#pragma once

#include <cstdint>

class NextProtocolSink {
public:
    // protocol 0 means none.
    /* 0 */ virtual void SetNextProtocol(std::int32_t protocol) = 0;
    /* 1 */ virtual void ContinueDecoding() = 0;

protected:
    NextProtocolSink() = default;
    NextProtocolSink(const NextProtocolSink &) = default;
    NextProtocolSink &operator=(const NextProtocolSink &) = default;
    ~NextProtocolSink() = default;
};
