#include "Ipv4Attributes.h"

#include "AttributeIds.h"
#include "AttributeSink.h"

namespace {
constexpr std::int32_t kLimit = AttributeSink::kInstanceLimit;
constexpr std::int32_t kOptions = AttributeSink::kNoOptions;

std::uint8_t Bit(bool flag) { return flag ? 1 : 0; }
} // namespace

void ReportHeaderAttributes(AttributeSink &sink, const Ipv4Header &h)
{
    sink.SetUInt8(ATTR_ID_GPRS_IP_VERSION, h.version, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_IHL, h.ihl, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_PRECEDENCE, h.precedence, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_DELAY, Bit(h.lowDelay), 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_THROUGHPUT, Bit(h.highThroughput), 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_RELIABILITY, Bit(h.highReliability), 0, kLimit, kOptions);
    sink.SetUInt16(ATTR_ID_GPRS_IP_FRAMELENGTH_FULL, h.totalLength, 0, kLimit, kOptions);
    sink.SetUInt16(ATTR_ID_GPRS_IP_IDENTIFICATION, h.identification, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_DONTFRAGMENT, Bit(h.dontFragment), 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_MOREFRAGMENT, Bit(h.moreFragments), 0, kLimit, kOptions);
    sink.SetUInt16(ATTR_ID_GPRS_IP_FRAGMENTOFFSET, h.fragmentOffset, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_TIME2LIVE, h.timeToLive, 0, kLimit, kOptions);
    sink.SetUInt8(ATTR_ID_GPRS_IP_PROTOCOL, h.protocol, 0, kLimit, kOptions);
    sink.SetUInt16(ATTR_ID_GPRS_IP_HDRCHECKSUM, h.checksum, 0, kLimit, kOptions);
    sink.SetUInt32(ATTR_ID_GPRS_IP_SOURCE_ADDRESS, h.source, 0, kLimit, kOptions);
    sink.SetUInt32(ATTR_ID_GPRS_IP_DEST_ADDRESS, h.destination, 0, kLimit, kOptions);
}

void ReportTruncated(AttributeSink &sink)
{
    sink.SetInteger(ATTR_ID_GPRS_IP_PACKET_TRUNCATED, 1, 0, kLimit, kOptions);
}

void ReportLengths(AttributeSink &sink, std::uint16_t totalLength, std::uint16_t declaredPayloadLength)
{
    sink.SetUInt16(ATTR_ID_GPRS_IP_FRAMELENGTH, totalLength, 0, kLimit, kOptions);
    sink.SetUInt16(ATTR_ID_GPRS_IP_PAYLOADLENGTH, declaredPayloadLength, 0, kLimit, kOptions);
}

void ReportNetworkAddresses(AttributeSink &sink, std::uint32_t source, std::uint32_t destination)
{
    sink.SetUInt32(ATTR_ID_NW_SOURCE_ADDRESS, source, 0, kLimit, kOptions);
    sink.SetUInt32(ATTR_ID_NW_DEST_ADDRESS, destination, 0, kLimit, kOptions);
}

void ReportRejected(AttributeSink &sink, RejectReason reason)
{
    sink.SetInteger(ATTR_ID_PACKET_CORRUPTED, static_cast<std::int32_t>(reason), 0, kLimit, kOptions);
}
