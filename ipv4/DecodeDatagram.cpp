#include "DecodeDatagram.h"

#include <optional>

#include "AttributeSink.h"
#include "DecodeRequest.h"
#include "DecodeTextSink.h"
#include "DuplicateCheck.h"
#include "FragmentReassembly.h"
#include "HeaderChecksum.h"
#include "Ipv4Attributes.h"
#include "Ipv4Header.h"
#include "Ipv4TextReport.h"
#include "MessageBuffer.h"
#include "ReassemblyTables.h"
#include "SubDecoderEntries.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

namespace {

// The checks in their fixed order; the first that fails names the reason.
std::optional<RejectReason> CheckHeader(const BigEndianReader &in, const Ipv4Header &h)
{
    const std::uint32_t available = static_cast<std::uint32_t>(in.Size());
    const std::uint32_t headerLength = h.HeaderLength();
    if (h.totalLength < headerLength) {
        return RejectReason::Truncated;
    }
    if (headerLength > available) {
        // The header itself is not all there, so its checksum cannot be taken.
        return RejectReason::LengthCheckFailed;
    }
    // Senders that do not compute the checksum leave the field 0, so 0
    // accepts any sum.
    if (h.checksum != 0 && !VerifyHeaderChecksum(static_cast<std::uint16_t>(headerLength), in.Data())) {
        return RejectReason::ChecksumFailed;
    }
    if (h.totalLength == 0 || available <= headerLength) {
        return RejectReason::LengthCheckFailed;
    }
    if (h.ihl < 5) {
        return RejectReason::HeaderLengthFailed;
    }
    if (h.version != 4) {
        return RejectReason::VersionFailed;
    }
    return std::nullopt;
}

HRESULT Reject(AttributeSink &sink, DecodeTextSink &text, RejectReason reason)
{
    AppendDecodeText(text, RejectLine(reason));
    ReportRejected(sink, reason);
    return E_FAIL;
}

std::int32_t RequestDirection(std::int32_t direction)
{
    if (direction == DecodeRequest::kDirectionDownlink || direction == DecodeRequest::kDirectionUplink) {
        return direction;
    }
    return DecodeRequest::kDirectionNone;
}

// The payload a datagram hands on: its own, or the one reassembly rebuilt.
struct DeliveredPayload {
    const std::uint8_t *data = nullptr;
    std::int32_t length = 0;           // becomes payloadLength
    std::uint16_t declaredLength = 0;  // becomes declaredPayloadLength
};

// The end of every decode that delivers a payload: to the GRE decoder, or
// to the host for the layer above.
HRESULT DeliverPayload(AttributeSink &sink, DecodeTextSink &text, const Ipv4Header &h,
                       const DeliveredPayload &payload, std::int32_t direction, std::int32_t &consumedLength,
                       std::int32_t &nextProtocol, DecodeRequest &request)
{
    if (h.protocol == kProtocolGre) {
        nextProtocol = 0;
        consumedLength = payload.length;
        ReportNetworkAddresses(sink, h.source, h.destination);
        AddressPairList addresses{};
        addresses.entries[0] = (std::uint64_t{h.source} << 32) | h.destination;
        addresses.count = 1;
        theApp.CallDecodeGRE(payload.data, payload.length, &sink, &text, &addresses,
                             h.identification);
        return kPayloadHandedToGre;
    }

    consumedLength = static_cast<std::int32_t>(h.HeaderLength());
    nextProtocol = h.protocol;
    request.payloadLength = payload.length;
    request.declaredPayloadLength = payload.declaredLength;
    request.direction = RequestDirection(direction);
    request.sourceAddress = h.source;
    request.destinationAddress = h.destination;
    request.identification = h.identification;
    return S_OK;
}

// A fragment is delivered only once its datagram is rebuilt.
HRESULT DecodeFragment(MessageBuffer &message, AttributeSink &sink, DecodeTextSink &text,
                       ReassemblyWorkspace &workspace, const Ipv4Header &h, std::uint32_t headerOffset,
                       const DeliveredPayload &received, std::uint64_t datagramHash, std::int32_t direction,
                       std::int32_t &consumedLength, std::int32_t &nextProtocol, DecodeRequest &request)
{
    const FragmentFields fragment{
        .protocol = h.protocol,
        .source = h.source,
        .destination = h.destination,
        .identification = h.identification,
        .moreFragments = h.moreFragments,
        .offsetBytes = h.FragmentOffsetBytes(),
        .headerOffset = headerOffset,
        .headerLength = h.HeaderLength(),
        .payload = received.data,
        .payloadLength = received.length,
        .declaredPayloadLength = received.declaredLength,
        .datagramHash = datagramHash,
    };
    const FragmentDelivery delivery = HandleFragment(message, sink, text, fragment, workspace, nextProtocol);
    if (!delivery.deliver) {
        return S_OK;
    }
    return DeliverPayload(sink, text, h,
                          DeliveredPayload{delivery.payload, delivery.payloadLength, delivery.declaredPayloadLength},
                          direction, consumedLength, nextProtocol, request);
}

} // namespace

HRESULT DecodeDatagram(MessageBuffer &message, const MessageExtent &extent, AttributeSink &sink,
                       DecodeTextSink &text, ReassemblyWorkspace &workspace, std::int32_t direction,
                       std::int32_t &consumedLength, std::int32_t &nextProtocol, DecodeRequest &request)
{
    AppendDecodeText(text, "\n\n*** IP Frame *** \n");

    const std::uint32_t offset = extent.offset;
    const std::uint8_t *header = message.GetData() + offset;
    const std::uint32_t available = extent.length - offset;
    if (available < kIpv4MinimumHeaderLength) {
        return Reject(sink, text, RejectReason::Truncated);
    }
    const BigEndianReader in(header, available);
    const Ipv4Header h = ReadIpv4Header(in);
    // Before the checks: the table line the datagram's lookup needs loads
    // while they run.
    FlowCheck flowCheck;
    std::uint64_t datagramHash = 0;
    if (h.IsFragment()) {
        datagramHash = PrefetchFragmentDatagram(IPFragReassemblyKey{.protocol = h.protocol,
                                                                    .source = h.source,
                                                                    .destination = h.destination,
                                                                    .identification = h.identification});
        const std::uint32_t headerLength = h.HeaderLength();
        const std::uint32_t end = h.totalLength < available ? h.totalLength : available;
        if (end > headerLength) {
            PrefetchFragmentPayload(header + headerLength, end - headerLength);
        }
    } else {
        flowCheck = BeginDuplicateCheck(h.protocol, h.source, h.destination);
    }
    if (const std::optional<RejectReason> reason = CheckHeader(in, h)) {
        return Reject(sink, text, *reason);
    }

    const bool gre = h.protocol == kProtocolGre;
    const std::uint32_t headerLength = h.HeaderLength();
    if (!gre) {
        ReportHeaderAttributes(sink, h);
    }
    if (h.totalLength > available) {
        ReportTruncated(sink);
    }
    // The checks guarantee totalLength >= headerLength and available > headerLength.
    const std::uint16_t declaredPayloadLength = static_cast<std::uint16_t>(h.totalLength - headerLength);
    std::int32_t payloadLength = static_cast<std::int32_t>(
        declaredPayloadLength < available - headerLength ? declaredPayloadLength : available - headerLength);
    if (!gre) {
        ReportLengths(sink, h.totalLength, declaredPayloadLength);
    }
    if (TextWanted(text)) {
        AppendHeaderReport(*text.text, h, available);
    }

    const DeliveredPayload payload{header + headerLength, payloadLength, declaredPayloadLength};
    if (h.IsFragment()) {
        return DecodeFragment(message, sink, text, workspace, h, offset, payload, datagramHash, direction,
                              consumedLength, nextProtocol, request);
    }
    CheckDuplicatePacket(sink, text, flowCheck, h.identification, h.totalLength);
    return DeliverPayload(sink, text, h, payload, direction, consumedLength, nextProtocol, request);
}
