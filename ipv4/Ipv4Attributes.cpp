#include "Ipv4Attributes.h"

#include "AttributeIds.h"
#include "AttributeReport.h"
#include "AttributeSink.h"

namespace {

std::uint8_t Bit(bool flag) { return flag ? 1 : 0; }
} // namespace

void ReportHeaderAttributes(AttributeSink &sink, const Ipv4Header &h)
{
    ReportUInt8(sink, ATTR_ID_GPRS_IP_VERSION, h.version);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_IHL, h.ihl);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_PRECEDENCE, h.precedence);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_DELAY, Bit(h.lowDelay));
    ReportUInt8(sink, ATTR_ID_GPRS_IP_THROUGHPUT, Bit(h.highThroughput));
    ReportUInt8(sink, ATTR_ID_GPRS_IP_RELIABILITY, Bit(h.highReliability));
    ReportUInt16(sink, ATTR_ID_GPRS_IP_FRAMELENGTH_FULL, h.totalLength);
    ReportUInt16(sink, ATTR_ID_GPRS_IP_IDENTIFICATION, h.identification);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_DONTFRAGMENT, Bit(h.dontFragment));
    ReportUInt8(sink, ATTR_ID_GPRS_IP_MOREFRAGMENT, Bit(h.moreFragments));
    ReportUInt16(sink, ATTR_ID_GPRS_IP_FRAGMENTOFFSET, h.fragmentOffset);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_TIME2LIVE, h.timeToLive);
    ReportUInt8(sink, ATTR_ID_GPRS_IP_PROTOCOL, h.protocol);
    ReportUInt16(sink, ATTR_ID_GPRS_IP_HDRCHECKSUM, h.checksum);
    ReportUInt32(sink, ATTR_ID_GPRS_IP_SOURCE_ADDRESS, h.source);
    ReportUInt32(sink, ATTR_ID_GPRS_IP_DEST_ADDRESS, h.destination);
}

void ReportTruncated(AttributeSink &sink)
{
    ReportInteger(sink, ATTR_ID_GPRS_IP_PACKET_TRUNCATED, 1);
}

void ReportLengths(AttributeSink &sink, std::uint16_t totalLength, std::uint16_t declaredPayloadLength)
{
    ReportUInt16(sink, ATTR_ID_GPRS_IP_FRAMELENGTH, totalLength);
    ReportUInt16(sink, ATTR_ID_GPRS_IP_PAYLOADLENGTH, declaredPayloadLength);
}

void ReportNetworkAddresses(AttributeSink &sink, std::uint32_t source, std::uint32_t destination)
{
    ReportUInt32(sink, ATTR_ID_NW_SOURCE_ADDRESS, source);
    ReportUInt32(sink, ATTR_ID_NW_DEST_ADDRESS, destination);
}

void ReportRejected(AttributeSink &sink, RejectReason reason)
{
    ReportInteger(sink, ATTR_ID_PACKET_CORRUPTED, static_cast<std::int32_t>(reason));
}
