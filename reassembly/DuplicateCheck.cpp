#include "DuplicateCheck.h"

#include "AttributeIds.h"
#include "AttributeReport.h"
#include "AttributeSink.h"
#include "DecodeTextSink.h"
#include "IPIdentifications.h"
#include "ReassemblyTables.h"
#include "TslRetVal.h"

namespace {

void CheckAgainstHistory(AttributeSink &sink, const FlowCheck &check, const IPIdentificationEntry &packet)
{
    const auto [history, hint] = IPIdentificationTable.FindWithHint(check.flow, check.hash);
    if (history == nullptr) {
        // Destroyed by the table reset, the only place flows are forgotten.
        (void)InsertTableValue(IPIdentificationTable, check.flow, packet);
        *IPIdentificationTable.FindWithHint(check.flow, check.hash).hint = IPIdentifications::HintFor(packet);
        return;
    }
    // Most packets are settled by the slot's hint: their history is then
    // recorded into without a scan, so no load waits on its tag, key and
    // stamp lines.
    if (IPIdentifications::RulesOut(*hint, packet.stamp)) {
        history->Record(packet);
        IPIdentifications::Advance(*hint, packet.stamp);
        return;
    }
    if (history->HasRecentRepeat(packet)) {
        // The repeat itself is not recorded: a third copy is measured
        // against the first.
        ReportInteger(sink, ATTR_ID_IP_PACKET_DUPLICATED, 1);
        return;
    }
    history->Record(packet);
    if (hint->bits != 0) {
        IPIdentifications::Advance(*hint, packet.stamp);
    } else {
        *hint = history->Hint();
    }
}

void ReportStoredMark(AttributeSink &sink, DecodeTextSink &text)
{
    TslRetVal stored;
    sink.ReadBack(stored, ATTR_ID_IP_PACKET_DUPLICATED, 0, AttributeSink::kInstanceLimit);
    // Only the presence of the mark counts, not its value.
    if (stored.Status() == TslRetVal::kStatusFound) {
        AppendDecodeText(text, "\nSuspected duplicated IP packet\n");
    }
}

} // namespace

FlowCheck BeginDuplicateCheck(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination)
{
    FlowCheck check{.flow = {.protocol = protocol, .source = source, .destination = destination}};
    check.hash = IPIdentificationTable.LookupHash(check.flow);
    IPIdentificationTable.Prefetch(check.hash);
    return check;
}

void CheckDuplicatePacket(AttributeSink &sink, DecodeTextSink &text, const FlowCheck &check,
                          std::uint16_t identification, std::uint16_t totalLength)
{
    if (sink.IsRedecoding() || identification == 0) {
        ReportStoredMark(sink, text);
        return;
    }
    CheckAgainstHistory(sink, check,
                        IPIdentificationEntry{.identification = identification,
                                              .totalLength = totalLength,
                                              .stamp = text.messageStamp});
}
