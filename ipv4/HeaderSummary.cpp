#include "HeaderSummary.h"

#include "AttributeIds.h"
#include "AttributeReport.h"
#include "AttributeSink.h"
#include "DecodeRequest.h"
#include "Ipv4Header.h"
#include "MessageBuffer.h"

namespace {
// The path reads bytes 0, 2, 3 and 9 of the header.
constexpr std::uint32_t kSummaryBytes = 10;
} // namespace

HRESULT DecodeHeaderSummary(MessageBuffer &message, const MessageExtent &extent, AttributeSink &, DecodeTextSink &,
                            std::int32_t, std::int32_t &consumedLength, std::int32_t &nextProtocol,
                            DecodeRequest &request)
{
    const std::uint32_t offset = extent.offset;
    const std::uint32_t available = extent.length - offset;
    if (available < kSummaryBytes) {
        // Too short to hold the fields this path reads: report nothing
        // rather than read past the message.
        return S_OK;
    }
    const BigEndianReader in(message.GetData() + offset, available);
    const std::int32_t headerLength = (in.U8(0) & 0x0F) * 4;
    const std::int32_t totalLength = in.U16(2);
    const std::uint8_t protocol = in.U8(9);

    consumedLength = headerLength;
    nextProtocol = protocol == kProtocolUdp ? kProtocolUdp : 0;
    const std::int32_t declared = totalLength - headerLength;
    const std::int32_t present = static_cast<std::int32_t>(available) - headerLength;
    request.payloadLength = declared < present ? declared : present;
    request.declaredPayloadLength = static_cast<std::uint16_t>(declared);
    return S_OK;
}

HRESULT ReportDirectionAttributes(AttributeSink &sink, std::uint32_t source, std::uint32_t destination,
                                  std::int32_t direction)
{
    std::int32_t sourceId = 0;
    std::int32_t destinationId = 0;
    if (direction == DecodeRequest::kDirectionDownlink) {
        sourceId = ATTR_ID_GPRS_IP_SOURCE_ADDRESS_DL;
        destinationId = ATTR_ID_GPRS_IP_DEST_ADDRESS_DL;
    } else if (direction == DecodeRequest::kDirectionUplink) {
        sourceId = ATTR_ID_GPRS_IP_SOURCE_ADDRESS_UL;
        destinationId = ATTR_ID_GPRS_IP_DEST_ADDRESS_UL;
    } else {
        return S_OK;
    }
    ReportInteger(sink, ATTR_ID_IP_DIR, direction);
    ReportUInt32(sink, sourceId, source);
    ReportUInt32(sink, destinationId, destination);
    return S_OK;
}
