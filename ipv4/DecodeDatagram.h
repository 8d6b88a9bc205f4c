#pragma once

#include <cstdint>

#include "MessageExtent.h"
#include "TslStatus.h"

class AttributeSink;
class MessageBuffer;
class ReassemblyWorkspace;
struct DecodeRequest;
struct DecodeTextSink;

// Status of a datagram whose payload went to the GRE decoder; the decode
// operations report it to the host as success without continuing.
inline constexpr HRESULT kPayloadHandedToGre = 1;

// The full decode of the IPv4 header at extent.offset, the message's
// current offset. consumedLength and nextProtocol are outputs the caller
// preset to 0. A fragment is rebuilt in workspace, where a delivered
// payload then lies. E_FAIL for a rejected header, kPayloadHandedToGre for
// a GRE payload, otherwise 0. Throws std::bad_alloc when memory runs out,
// with the tables left as they were before the call.
HRESULT DecodeDatagram(MessageBuffer &message, const MessageExtent &extent, AttributeSink &sink,
                       DecodeTextSink &text, ReassemblyWorkspace &workspace, std::int32_t direction,
                       std::int32_t &consumedLength, std::int32_t &nextProtocol, DecodeRequest &request);
