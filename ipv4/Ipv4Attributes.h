// The attributes through which the header reaches the host. Identifiers
// are read straight from their module-wide variables.
#pragma once

#include <cstdint>

#include "Ipv4Header.h"
#include "RejectReason.h"

class AttributeSink;

// The sixteen header fields, in their fixed order (not for GRE datagrams).
void ReportHeaderAttributes(AttributeSink &sink, const Ipv4Header &header);
// The message holds fewer bytes than the total length announces.
void ReportTruncated(AttributeSink &sink);
// Total length and declared payload length, both as the header gives them.
void ReportLengths(AttributeSink &sink, std::uint16_t totalLength, std::uint16_t declaredPayloadLength);
// Source and destination of a datagram whose payload goes to the GRE decoder.
void ReportNetworkAddresses(AttributeSink &sink, std::uint32_t source, std::uint32_t destination);
void ReportRejected(AttributeSink &sink, RejectReason reason);
