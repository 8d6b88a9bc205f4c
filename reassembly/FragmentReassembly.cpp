#include "FragmentReassembly.h"

#include <cstring>
#include <vector>

#include "AttributeIds.h"
#include "AttributeReport.h"
#include "AttributeSink.h"
#include "CopyWithHex.h"
#include "DecodeTextSink.h"
#include "IPFragReassembly.h"
#include "MessageBuffer.h"
#include "ReassemblyTables.h"
#include "TsdHexText.h"
#include "TslRetVal.h"

namespace {

constexpr std::int32_t kLimit = AttributeSink::kInstanceLimit;

// Every byte before the IP payload: link layers and the IPv4 header.
std::uint32_t PrefixLength(const FragmentFields &fragment)
{
    return fragment.headerOffset + fragment.headerLength;
}

// Room for the rebuilt payload behind the prefix; 0 when the prefix alone
// fills the rebuilt message.
std::uint32_t PayloadRoom(std::uint32_t prefixLength)
{
    return prefixLength < ReassemblyWorkingBuffer::kMaxMessage ? ReassemblyWorkingBuffer::kMaxMessage - prefixLength
                                                               : 0;
}

// The message becomes its own prefix followed by the rebuilt payload that
// already sits behind the prefix in the buffer.
FragmentDelivery ReplaceMessage(MessageBuffer &message, ReassemblyWorkingBuffer &buffer, std::uint32_t prefixLength,
                                std::uint32_t payloadLength)
{
    std::memcpy(buffer.message, message.GetData(), prefixLength);
    message.ReplaceContents(buffer.message, prefixLength + payloadLength);
    return FragmentDelivery{
        .deliver = true,
        .payload = buffer.message + prefixLength,
        .payloadLength = static_cast<std::int32_t>(payloadLength),
        .declaredPayloadLength = static_cast<std::uint16_t>(payloadLength),
    };
}

// Each run of the rebuilt payload goes into the message with its hex text
// beside it, the text of the runs back to back being that of the payload.
void CopyRunWithHex(void *context, std::uint8_t *destination, const std::uint8_t *source, std::uint32_t begin,
                    std::uint32_t count)
{
    char *hexText = static_cast<ReassemblyWorkingBuffer *>(context)->hexText;
    CopyWithHex(destination, hexText + 2 * std::size_t{begin}, source, count);
}

// The payload's hex text is already in buffer, but for its terminator.
void ReportReassembled(AttributeSink &sink, ReassemblyWorkingBuffer &buffer, std::uint32_t payloadLength,
                       const std::vector<std::int32_t> &messageNumbers)
{
    for (std::size_t i = 0; i < messageNumbers.size(); ++i) {
        const auto instance = static_cast<std::int32_t>(i);
        ReportInteger(sink, ATTR_ID_FRAGMENT_MESSAGE_NUMBER, messageNumbers[i], instance);
        ReportInteger(sink, ATTR_ID_DATAGRAM_SEGMENTED_MSGS, messageNumbers[i], instance);
    }
    ReportInteger(sink, ATTR_ID_NUM_FRAGMENTS_IN_PACKET, static_cast<std::int32_t>(messageNumbers.size()));
    // The stored text is what a re-decode rebuilds the datagram from.
    buffer.hexText[2 * std::size_t{payloadLength}] = '\0';
    ReportText(sink, ATTR_ID_REASSEMBLED_IP_DATAGRAM, buffer.hexText);
    ReportFlag(sink, ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM, true);
}

FragmentDelivery NotDelivered(AttributeSink &sink, std::int32_t &nextProtocol)
{
    ReportAbsent(sink, ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM);
    nextProtocol = 0;
    return FragmentDelivery{};
}

// The fragment's part of a live pass once it is filed with its datagram;
// changes no table, so that LivePass can take the fragment back out if
// this fails.
FragmentDelivery DeliverIfComplete(MessageBuffer &message, AttributeSink &sink, const FragmentFields &fragment,
                                   ReassemblyWorkspace &workspace, const IPFragReassembly &reassembly,
                                   bool complete, std::int32_t &nextProtocol)
{
    const std::uint32_t prefixLength = PrefixLength(fragment);
    const std::uint32_t room = PayloadRoom(prefixLength);
    // A prefix that leaves no room is a datagram that cannot be built.
    if (!complete || room == 0) {
        return NotDelivered(sink, nextProtocol);
    }
    ReassemblyWorkingBuffer &buffer = workspace.Buffer();
    std::vector<std::int32_t> &messageNumbers = workspace.MessageNumbers();
    messageNumbers.clear();
    std::uint32_t payloadLength = 0;
    if (!reassembly.BuildFirstComplete(buffer.message + prefixLength, room, payloadLength, messageNumbers,
                                       PayloadCopy{CopyRunWithHex, &buffer})) {
        return NotDelivered(sink, nextProtocol);
    }
    ReportReassembled(sink, buffer, payloadLength, messageNumbers);
    return ReplaceMessage(message, buffer, prefixLength, payloadLength);
}

FragmentDelivery LivePass(MessageBuffer &message, AttributeSink &sink, const FragmentFields &fragment,
                          ReassemblyWorkspace &workspace, std::int32_t &nextProtocol)
{
    const IPFragReassemblyKey key{.protocol = fragment.protocol,
                                  .source = fragment.source,
                                  .destination = fragment.destination,
                                  .identification = fragment.identification};
    IPFragReassembly *reassembly = IPFragReassemblyTable.Find(key, fragment.datagramHash);
    // Destroyed below once its last candidate is delivered, or by the
    // table reset.
    const bool created = reassembly == nullptr;
    if (created) {
        reassembly = InsertHashedTableValue(IPFragReassemblyTable, key, fragment.datagramHash);
    }
    IPFragReassembly::Filing filing;
    bool filed = false;
    FragmentDelivery delivery;
    try {
        // A fragment that completes its datagram lends its bytes for the
        // build rather than being copied first: they are still in the
        // message, and the build copies them into place.
        const bool complete = reassembly->AddFragment(FragmentPiece{
            .data = fragment.payload,
            .length = static_cast<std::uint32_t>(fragment.payloadLength),
            .declaredLength = fragment.declaredPayloadLength,
            .offset = fragment.offsetBytes,
            .messageNumber = message.GetMessageNumber(),
            .isLast = !fragment.moreFragments,
        }, nextDatagramSerial, &filing, true);
        filed = true;
        delivery = DeliverIfComplete(message, sink, fragment, workspace, *reassembly, complete, nextProtocol);
        // A datagram that stays (too large to rebuild behind its prefix)
        // keeps a copy of its own.
        if (!delivery.deliver) {
            reassembly->Keep(filing);
        }
    } catch (...) {
        // Out of memory, most likely, here or in the host's sink: the
        // tables go back to what they were before the fragment, so that
        // it can come again.
        if (filed) {
            reassembly->Forget(filing);
            reassembly->Withdraw(filing, nextDatagramSerial);
        }
        if (created) {
            IPFragReassemblyTable.Remove(key, fragment.datagramHash);
            DestroyTableValue(IPFragReassemblyTable, reassembly);
        }
        throw;
    }
    if (delivery.deliver) {
        reassembly->Forget(filing);
        reassembly->DropFirstComplete();
        if (reassembly->Empty()) {
            IPFragReassemblyTable.Remove(key, fragment.datagramHash);
            DestroyTableValue(IPFragReassemblyTable, reassembly);
        }
    }
    return delivery;
}

FragmentDelivery RedecodePass(MessageBuffer &message, AttributeSink &sink, DecodeTextSink &text,
                              const FragmentFields &fragment, ReassemblyWorkspace &workspace)
{
    TslRetVal stored;
    sink.ReadBack(stored, ATTR_ID_REASSEMBLED_IP_DATAGRAM, 0, kLimit);
    if (stored.Status() != TslRetVal::kStatusFound) {
        AppendDecodeText(text, "IP Datagram fragment - not last received fragment\n");
        return FragmentDelivery{};
    }
    const std::uint32_t prefixLength = PrefixLength(fragment);
    const std::uint32_t room = PayloadRoom(prefixLength);
    if (room == 0) {
        // The live pass could not have built it either.
        return FragmentDelivery{};
    }
    // Whatever converts is the datagram; an empty or broken text gives less.
    ReassemblyWorkingBuffer &buffer = workspace.Buffer();
    std::uint16_t payloadLength = 0;
    tsHexLineToBinary(stored, buffer.message + prefixLength, payloadLength, static_cast<std::uint16_t>(room));
    // Always the whole rebuilt payload, as the live pass delivered it.
    return ReplaceMessage(message, buffer, prefixLength, payloadLength);
}

} // namespace

FragmentDelivery HandleFragment(MessageBuffer &message, AttributeSink &sink, DecodeTextSink &text,
                                const FragmentFields &fragment, ReassemblyWorkspace &workspace,
                                std::int32_t &nextProtocol)
{
    if (sink.IsRedecoding()) {
        return RedecodePass(message, sink, text, fragment, workspace);
    }
    return LivePass(message, sink, fragment, workspace, nextProtocol);
}
