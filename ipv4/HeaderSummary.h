#pragma once

#include <cstdint>

#include "MessageExtent.h"
#include "TslStatus.h"

class AttributeSink;
class MessageBuffer;
struct DecodeRequest;
struct DecodeTextSink;

// The quick path: moves past the header, hands UDP on and fills the two
// payload lengths of the request, with no check, attribute, text or table.
// Takes the arguments of DecodeDatagram; always 0.
HRESULT DecodeHeaderSummary(MessageBuffer &message, const MessageExtent &extent, AttributeSink &sink,
                            DecodeTextSink &text, std::int32_t direction, std::int32_t &consumedLength,
                            std::int32_t &nextProtocol, DecodeRequest &request);

// Reports the message's direction and its addresses under the downlink or
// uplink attributes; any direction but 1 or 2 reports nothing. Always 0.
HRESULT ReportDirectionAttributes(AttributeSink &sink, std::uint32_t source, std::uint32_t destination,
                                  std::int32_t direction);
