#include "Statistics.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "AnalysisText.h"
#include "ProtocolNames.h"
#include "WorkerParcels.h"

namespace tsp::ipdecode {

namespace {

constexpr int kLabelWidth = 44;
constexpr int kValueWidth = 12;

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
    }
}

} // namespace

void Statistics::Ended(std::uint64_t lastFrame, int stopSignal)
{
    lastFrame_ = lastFrame;
    stopSignal_ = stopSignal;
}

std::string Statistics::StopText() const
{
    if (stopSignal_ == 0) {
        return {};
    }
    return "stopped by " + SignalName(stopSignal_) +
           (lastFrame_ == 0 ? std::string(" before the first frame") : " after frame " + std::to_string(lastFrame_));
}

void Statistics::AnyMessage(std::uint64_t frameNumber, const PassOutcome &outcome, const PassDigest &digest)
{
    ++messages_;
    if (outcome.status == S_OK) {
        ++accepted_;
    } else if (outcome.status != E_FAIL || digest.corruptedCode < 0) {
        ++otherStatuses_[outcome.status];
    }
    if (digest.corruptedCode >= 0) {
        ++rejectedByCode_[digest.corruptedCode];
    }
    if (digest.IsFragment()) {
        ++fragments_;
        unused_.Fragment(frameNumber);
    }
    if (digest.fragment == PassDigest::Fragment::Reassembled) {
        ++reassembled_;
        for (const std::int32_t used : digest.fragmentFrames) {
            if (used > 0) {
                unused_.Used(static_cast<std::uint64_t>(used));
            }
        }
    }
    duplicates_ += digest.duplicated ? 1 : 0;
    grePayloads_ += digest.networkAddresses ? 1 : 0;
    truncated_ += digest.truncated ? 1 : 0;
}

void Statistics::Gre(const GreHeader &gre)
{
    ++greHeaders_;
    greIpv4_ += gre.CarriesIpv4() ? 1 : 0;
    greOtherTypes_ += gre.status == GreStatus::Ok && !gre.CarriesIpv4() ? 1 : 0;
    greNotDecoded_ += gre.status != GreStatus::Ok ? 1 : 0;
    greBadChecksums_ += gre.checksumState == GreChecksum::Bad ? 1 : 0;
}

std::uint64_t Statistics::UnusedFragments() const
{
    return addedUnused_ + unused_.Count();
}

namespace {

constexpr std::uint64_t FlowCounts::*kRankedCounts[] = {&FlowCounts::fragments, &FlowCounts::duplicates,
                                                        &FlowCounts::rejected};

std::vector<RankedFlow> AnalysisCounts::*const kTopLists[] = {
    &AnalysisCounts::topByFragments, &AnalysisCounts::topByDuplicates, &AnalysisCounts::topByRejected};

std::uint64_t AnalysisTotals::*const kTotals[] = {
    &AnalysisTotals::overlapping,         &AnalysisTotals::conflicting,          &AnalysisTotals::oversize,
    &AnalysisTotals::tooLarge,            &AnalysisTotals::checksumNotVerified, &AnalysisTotals::overlappingDatagrams,
    &AnalysisTotals::namedDuplicates,     &AnalysisTotals::rebuiltByHost,        &AnalysisTotals::illegalLength,
    &AnalysisTotals::retransmissions,     &AnalysisTotals::otherPolicies,        &AnalysisTotals::leftoverSpliced};

} // namespace

void AnalysisSums::Add(const AnalysisCounts &counts)
{
    for (std::uint64_t AnalysisTotals::*total : kTotals) {
        sum_.totals.*total += counts.totals.*total;
    }
    sum_.incomplete += counts.incomplete;
    sum_.held.datagrams += counts.held.datagrams;
    sum_.held.bytes += counts.held.bytes;
    for (std::size_t list = 0; list < std::size(kTopLists); ++list) {
        for (const RankedFlow &flow : counts.*kTopLists[list]) {
            flows_.Of(flow.key).*kRankedCounts[list] = flow.counts.*kRankedCounts[list];
        }
    }
}

AnalysisCounts AnalysisSums::Counts() const
{
    AnalysisCounts counts = sum_;
    for (std::size_t list = 0; list < std::size(kTopLists); ++list) {
        counts.*kTopLists[list] = flows_.Top(AnalysisCounts::kTopFlows, kRankedCounts[list]);
    }
    return counts;
}

void Statistics::Save(std::string &blob, const AnalysisCounts &analysis) const
{
    BlobWriter out(blob);
    for (const std::uint64_t count : {frames_, filteredOut_, messages_, accepted_, fragments_, reassembled_,
                                      duplicates_, grePayloads_, truncated_, UnusedFragments(), greHeaders_,
                                      greIpv4_, greOtherTypes_, greNotDecoded_, greBadChecksums_}) {
        out.U64(count);
    }
    for (const std::uint64_t count : skipped_) {
        out.U64(count);
    }
    out.U64(rejectedByCode_.size());
    for (const auto &[code, count] : rejectedByCode_) {
        out.U64(static_cast<std::uint64_t>(static_cast<std::int64_t>(code)));
        out.U64(count);
    }
    out.U64(otherStatuses_.size());
    for (const auto &[status, count] : otherStatuses_) {
        out.U64(static_cast<std::uint64_t>(static_cast<std::int64_t>(status)));
        out.U64(count);
    }
    for (std::uint64_t AnalysisTotals::*total : kTotals) {
        out.U64(analysis.totals.*total);
    }
    out.U64(analysis.incomplete);
    out.U64(analysis.held.datagrams);
    out.U64(analysis.held.bytes);
    out.U64(lastFrame_);
    out.U64(static_cast<std::uint64_t>(stopSignal_));
    for (std::size_t list = 0; list < std::size(kTopLists); ++list) {
        const std::vector<RankedFlow> &flows = analysis.*kTopLists[list];
        out.U64(flows.size());
        for (const RankedFlow &flow : flows) {
            out.U64(std::uint64_t{flow.key.protocol} << 32 | flow.key.source);
            out.U64(flow.key.destination);
            out.U64(flow.counts.*kRankedCounts[list]);
        }
    }
}

bool Statistics::AddSaved(std::string_view blob, AnalysisSums &analysis)
{
    BlobReader in(blob);
    for (std::uint64_t *count : {&frames_, &filteredOut_, &messages_, &accepted_, &fragments_, &reassembled_,
                                 &duplicates_, &grePayloads_, &truncated_, &addedUnused_, &greHeaders_,
                                 &greIpv4_, &greOtherTypes_, &greNotDecoded_, &greBadChecksums_}) {
        *count += in.U64();
    }
    for (std::uint64_t &count : skipped_) {
        count += in.U64();
    }
    for (std::uint64_t n = in.U64(); n > 0 && !in.Failed(); --n) {
        const auto code = static_cast<std::int32_t>(static_cast<std::int64_t>(in.U64()));
        rejectedByCode_[code] += in.U64();
    }
    for (std::uint64_t n = in.U64(); n > 0 && !in.Failed(); --n) {
        const auto status = static_cast<HRESULT>(static_cast<std::int64_t>(in.U64()));
        otherStatuses_[status] += in.U64();
    }
    AnalysisCounts counts;
    for (std::uint64_t AnalysisTotals::*total : kTotals) {
        counts.totals.*total = in.U64();
    }
    counts.incomplete = in.U64();
    counts.held.datagrams = in.U64();
    counts.held.bytes = in.U64();
    // The workers' frames interleave: the run got as far as the furthest,
    // and a worker that was stopped stopped it.
    lastFrame_ = std::max(lastFrame_, in.U64());
    const auto stopSignal = static_cast<int>(in.U64());
    stopSignal_ = stopSignal_ != 0 ? stopSignal_ : stopSignal;
    for (std::size_t list = 0; list < std::size(kTopLists); ++list) {
        for (std::uint64_t n = in.U64(); n > 0 && !in.Failed(); --n) {
            RankedFlow flow;
            const std::uint64_t first = in.U64();
            flow.key.protocol = static_cast<std::uint8_t>(first >> 32);
            flow.key.source = static_cast<std::uint32_t>(first);
            flow.key.destination = static_cast<std::uint32_t>(in.U64());
            flow.counts.*kRankedCounts[list] = in.U64();
            (counts.*kTopLists[list]).push_back(flow);
        }
    }
    analysis.Add(counts);
    return in.Ok();
}

AnalysisCounts AnalysisCounts::Of(const HostAnalysis &analysis, std::uint64_t incomplete)
{
    AnalysisCounts counts;
    counts.totals = analysis.Totals();
    counts.incomplete = incomplete;
    counts.held = analysis.Fragments().Held();
    counts.topByFragments = analysis.TopFlows(kTopFlows, &FlowCounts::fragments);
    counts.topByDuplicates = analysis.TopFlows(kTopFlows, &FlowCounts::duplicates);
    counts.topByRejected = analysis.TopFlows(kTopFlows, &FlowCounts::rejected);
    return counts;
}

std::uint64_t Statistics::Rejected() const
{
    std::uint64_t rejected = 0;
    for (const auto &[code, count] : rejectedByCode_) {
        rejected += count;
    }
    return rejected;
}

std::uint64_t Statistics::SkippedFrames() const
{
    std::uint64_t skipped = 0;
    for (const std::uint64_t count : skipped_) {
        skipped += count;
    }
    return skipped;
}

namespace {

void TopFlowRows(OutputBuffer &out, const ProtocolNames &names, std::string_view title,
                 const std::vector<RankedFlow> &flows, std::uint64_t FlowCounts::*count)
{
    if (flows.empty()) {
        return;
    }
    out.Put(title).Put('\n');
    for (const RankedFlow &flow : flows) {
        const std::size_t start = out.Pending();
        out.Put("  ");
        PutFlow(out, names, flow.key.protocol, flow.key.source, flow.key.destination);
        const std::size_t used = out.Pending() - start;
        out.Column("", used < kLabelWidth ? kLabelWidth - static_cast<int>(used) : 1);
        out.Padded(flow.counts.*count, kValueWidth).Put('\n');
    }
}

void TopFlowsJson(OutputBuffer &out, std::string_view key, const std::vector<RankedFlow> &flows,
                  std::uint64_t FlowCounts::*count)
{
    out.Put('"').Put(key).Put("\":[");
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const RankedFlow &flow = flows[i];
        out.Put(i == 0 ? "{" : ",{").Put("\"protocol\":").Unsigned(flow.key.protocol);
        out.Put(",\"source\":\"").Dotted(flow.key.source).Put("\",\"destination\":\"").Dotted(flow.key.destination);
        out.Put("\",\"count\":").Unsigned(flow.counts.*count).Put('}');
    }
    out.Put(']');
}

} // namespace

std::vector<StatisticsRow> Statistics::Rows(const AnalysisCounts &analysis) const
{
    using Topic = StatisticsTopic;
    const AnalysisTotals &a = analysis.totals;
    std::vector<StatisticsRow> rows;
    // Each place in the table takes the next order, shown or not; the rows
    // of a list (codes, statuses, causes) share one place, told apart by
    // their entry.
    std::uint32_t place = 0;
    const auto row = [&rows, &place](std::string label, std::uint64_t count, int depth, Topic topic,
                                     bool shown = true) {
        ++place;
        if (shown) {
            rows.push_back({std::move(label), std::to_string(count), depth, topic, place << 16});
        }
    };
    const auto entry = [&rows, &place](std::string label, std::uint64_t count, int depth, Topic topic,
                                       std::uint32_t index) {
        rows.push_back({std::move(label), std::to_string(count), depth, topic, (place << 16) | (index & 0xffff)});
    };
    row("frames read", frames_, 0, Topic::Frames);
    row("filtered out", filteredOut_, 1, Topic::None, countsFilteredOut_);
    row("frames of other shards", otherShards_, 0, Topic::None, countsOtherShards_);
    if (stopSignal_ != 0) {
        rows.push_back({StopText(), "", 0, Topic::None});
    }
    row("IPv4 messages", messages_, 0, Topic::Messages);
    row("decoded", accepted_, 1, Topic::Decoded);
    row("rejected headers", Rejected(), 1, Topic::Rejected);
    ++place;
    for (const auto &[code, count] : rejectedByCode_) {
        entry("code " + std::to_string(code) + " (" + RejectReasonText(code) + ")", count, 2, Topic::Rejected,
              static_cast<std::uint32_t>(code));
    }
    ++place;
    for (const auto &[status, count] : otherStatuses_) {
        entry("decode status " + StatusName(status), count, 1, Topic::None, static_cast<std::uint32_t>(status));
    }
    row("checksum not verified (0)", a.checksumNotVerified, 1, Topic::None);
    row("fragments", fragments_, 0, Topic::Fragments);
    row("overlapping earlier bytes", a.overlapping, 1, Topic::Overlapping);
    row("with conflicting bytes", a.conflicting, 2, Topic::Conflicting);
    row("oversize (beyond 65535 bytes)", a.oversize, 1, Topic::None);
    row("datagrams reassembled", reassembled_, 0, Topic::Reassembled);
    row("from overlapping fragments", a.overlappingDatagrams, 1, Topic::Overlapping);
    // The rows of rarer findings appear when there is one to count.
    const auto rowIfAny = [&row](std::string label, std::uint64_t count, int depth, Topic topic) {
        row(std::move(label), count, depth, topic, count != 0);
    };
    rowIfAny("other target policies differ", a.otherPolicies, 2, Topic::Overlapping);
    rowIfAny("with a fragment left from an earlier one", a.leftoverSpliced, 1, Topic::None);
    rowIfAny("retransmitted (same key, same bytes)", a.retransmissions, 1, Topic::None);
    row("datagrams too large to rebuild", a.tooLarge, 0, Topic::TooLarge);
    rowIfAny("rebuilt by ipdecode", a.rebuiltByHost, 1, Topic::TooLarge);
    rowIfAny("illegal (longer than 65535 bytes)", a.illegalLength, 1, Topic::TooLarge);
    row("datagrams incomplete at the end", analysis.incomplete, 0, Topic::Incomplete);
    const bool pending = analysis.held.datagrams != 0;
    row("datagrams pending at the end", analysis.held.datagrams, 0, Topic::None, pending);
    row("memory they hold, estimated (bytes)", analysis.held.bytes, 1, Topic::None, pending);
    row("fragments in no reassembled datagram", UnusedFragments(), 0, Topic::Incomplete);
    row("suspected duplicates", duplicates_, 0, Topic::Duplicates);
    row("GRE payloads handed on", grePayloads_, 0, Topic::None);
    const bool greRead = greHeaders_ != 0;
    row("GRE headers read by ipdecode", greHeaders_, 1, Topic::None, greRead);
    row("IPv4 inside, decoded as messages", greIpv4_, 2, Topic::None, greRead);
    row("other protocol types, not decoded", greOtherTypes_, 2, Topic::None, greRead);
    row("truncated, reserved bits or version", greNotDecoded_, 2, Topic::None, greRead);
    row("bad GRE checksums", greBadChecksums_, 2, Topic::None, greRead);
    row("truncated packets", truncated_, 0, Topic::None);
    row("skipped frames", SkippedFrames(), 0, Topic::None);
    ++place;
    for (std::size_t cause = 0; cause < skipped_.size(); ++cause) {
        if (skipped_[cause] != 0) {
            entry(tsp::capture::SkipCauseName(static_cast<tsp::capture::SkipCause>(cause)), skipped_[cause], 1,
                  Topic::None, static_cast<std::uint32_t>(cause));
        }
    }
    char value[64];
    std::snprintf(value, sizeof value, "%.3f s", elapsedSeconds_);
    rows.push_back({"elapsed", value, 0, Topic::None});
    const double rate = elapsedSeconds_ > 0 ? static_cast<double>(frames_) / elapsedSeconds_ : 0;
    std::snprintf(value, sizeof value, "%.0f", rate);
    rows.push_back({"frames per second", value, 0, Topic::None});
    return rows;
}

void Statistics::Print(OutputBuffer &out, const AnalysisCounts &analysis) const
{
    out.Put("statistics\n");
    for (const StatisticsRow &row : Rows(analysis)) {
        if (row.value.empty()) {
            out.Put(row.label).Put('\n');
            continue;
        }
        out.Column(std::string(static_cast<std::size_t>(row.depth) * 2, ' ') + row.label, kLabelWidth);
        if (static_cast<int>(row.value.size()) < kValueWidth) {
            out.Column("", kValueWidth - static_cast<int>(row.value.size()));
        }
        out.Put(row.value).Put('\n');
    }
    if (!analysis.topByFragments.empty() || !analysis.topByDuplicates.empty() || !analysis.topByRejected.empty()) {
        const ProtocolNames names;
        TopFlowRows(out, names, "top flows by fragments", analysis.topByFragments, &FlowCounts::fragments);
        TopFlowRows(out, names, "top flows by suspected duplicates", analysis.topByDuplicates, &FlowCounts::duplicates);
        TopFlowRows(out, names, "top flows by rejected headers", analysis.topByRejected, &FlowCounts::rejected);
    }
    out.EndRecord();
}

void Statistics::PrintJson(OutputBuffer &out, const AnalysisCounts &analysis) const
{
    const AnalysisTotals &a = analysis.totals;
    const auto key = [&out](std::string_view name) -> OutputBuffer & { return out.Put(",\"").Put(name).Put("\":"); };
    out.Put("{\"statistics\":{\"frames_read\":").Unsigned(frames_);
    if (stopSignal_ != 0) {
        key("stopped").JsonString(SignalName(stopSignal_));
        key("stopped_after_frame").Unsigned(lastFrame_);
    }
    if (countsFilteredOut_) {
        key("filtered_out").Unsigned(filteredOut_);
    }
    if (countsOtherShards_) {
        key("other_shards").Unsigned(otherShards_);
    }
    key("ipv4_messages").Unsigned(messages_);
    key("decoded").Unsigned(accepted_);
    key("rejected_headers").Unsigned(Rejected());
    key("rejected_by_code").Put('[');
    const char *separator = "";
    for (const auto &[code, count] : rejectedByCode_) {
        out.Put(separator).Put("{\"code\":").Int(code).Put(",\"reason\":").JsonString(RejectReasonText(code));
        out.Put(",\"count\":").Unsigned(count).Put('}');
        separator = ",";
    }
    out.Put(']');
    key("decode_statuses").Put('[');
    separator = "";
    for (const auto &[status, count] : otherStatuses_) {
        out.Put(separator).Put("{\"status\":").JsonString(StatusName(status)).Put(",\"count\":").Unsigned(count);
        out.Put('}');
        separator = ",";
    }
    out.Put(']');
    key("checksum_not_verified").Unsigned(a.checksumNotVerified);
    key("fragments").Unsigned(fragments_);
    key("overlapping_fragments").Unsigned(a.overlapping);
    key("conflicting_fragments").Unsigned(a.conflicting);
    key("oversize_fragments").Unsigned(a.oversize);
    key("datagrams_reassembled").Unsigned(reassembled_);
    key("datagrams_from_overlapping_fragments").Unsigned(a.overlappingDatagrams);
    key("datagrams_too_large").Unsigned(a.tooLarge);
    for (const auto &[name, count] : {std::pair{"datagrams_rebuilt_by_ipdecode", a.rebuiltByHost},
                                      std::pair{"datagrams_illegal_length", a.illegalLength},
                                      std::pair{"datagrams_retransmitted", a.retransmissions},
                                      std::pair{"datagrams_other_policies_differ", a.otherPolicies},
                                      std::pair{"datagrams_with_leftover_fragment", a.leftoverSpliced}}) {
        key(name).Unsigned(count);
    }
    key("datagrams_incomplete").Unsigned(analysis.incomplete);
    key("datagrams_pending").Unsigned(analysis.held.datagrams);
    key("datagrams_pending_memory_bytes").Unsigned(analysis.held.bytes);
    key("fragments_unused").Unsigned(UnusedFragments());
    key("suspected_duplicates").Unsigned(duplicates_);
    key("gre_payloads").Unsigned(grePayloads_);
    if (greHeaders_ != 0) {
        key("gre_headers").Unsigned(greHeaders_);
        key("gre_ipv4_inside").Unsigned(greIpv4_);
        key("gre_other_protocol_types").Unsigned(greOtherTypes_);
        key("gre_not_decoded").Unsigned(greNotDecoded_);
        key("gre_bad_checksums").Unsigned(greBadChecksums_);
    }
    key("truncated_packets").Unsigned(truncated_);
    key("skipped_frames").Unsigned(SkippedFrames());
    key("skipped_by_cause").Put('[');
    separator = "";
    for (std::size_t cause = 0; cause < skipped_.size(); ++cause) {
        if (skipped_[cause] != 0) {
            out.Put(separator).Put("{\"cause\":");
            out.JsonString(tsp::capture::SkipCauseName(static_cast<tsp::capture::SkipCause>(cause)));
            out.Put(",\"count\":").Unsigned(skipped_[cause]).Put('}');
            separator = ",";
        }
    }
    out.Put(']');
    key("top_flows").Put('{');
    TopFlowsJson(out, "fragments", analysis.topByFragments, &FlowCounts::fragments);
    out.Put(',');
    TopFlowsJson(out, "suspected_duplicates", analysis.topByDuplicates, &FlowCounts::duplicates);
    out.Put(',');
    TopFlowsJson(out, "rejected_headers", analysis.topByRejected, &FlowCounts::rejected);
    out.Put('}');
    char value[64];
    std::snprintf(value, sizeof value, "%.6f", elapsedSeconds_);
    key("elapsed_seconds").Put(value);
    const double rate = elapsedSeconds_ > 0 ? static_cast<double>(frames_) / elapsedSeconds_ : 0;
    std::snprintf(value, sizeof value, "%.0f", rate);
    key("frames_per_second").Put(value);
    out.Put("}}\n");
    out.EndRecord();
}

} // namespace tsp::ipdecode
