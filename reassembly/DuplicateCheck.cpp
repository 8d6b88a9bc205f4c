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
        IPIdentifications *made = InsertHashedTableValue(IPIdentificationTable, check.flow, check.hash, packet);
        *IPIdentificationTable.FindWithHint(check.flow, check.hash).hint = made->Hint();
        return;
    }
    // Most packets are settled by the slot's hint, which the decode began
    // loading with the header: no load then waits on the history's lines.
    // The rest scan the history's storage, found from the slot too; only a
    // history that must grow, or whose hint went stale, is read itself.
    if (!IPIdentifications::RulesOut(*hint, packet) && IPIdentifications::RepeatsIn(*hint, packet)) {
        // The repeat itself is not recorded: a third copy is measured
        // against the first.
        ReportInteger(sink, ATTR_ID_IP_PACKET_DUPLICATED, 1);
        return;
    }
    if (history->RecordFromHint(*hint, packet)) {
        return;
    }
    history->CatchUp(*hint);
    history->Record(packet, *hint);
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
    // A re-decode must stay away from the table: the packet could match the entry its own live
    // pass recorded and be marked as its own duplicate.
    if (sink.IsRedecoding() || identification == 0) {
        ReportStoredMark(sink, text);
        return;
    }
    CheckAgainstHistory(sink, check,
                        IPIdentificationEntry{.identification = identification,
                                              .totalLength = totalLength,
                                              .stamp = text.messageStamp});
}
