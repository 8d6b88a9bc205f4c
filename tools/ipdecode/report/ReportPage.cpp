#include "ReportPage.h"

#include <algorithm>
#include <string_view>

#include "FrameRanges.h"
#include "HtmlText.h"
#include "PassDigest.h"
#include "ProtocolNames.h"
#include "SvgChart.h"
#include "UtcTime.h"

namespace tsp::ipdecode {

namespace {

constexpr std::string_view kStyle = R"(
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 1000px; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.3em; overflow-wrap: anywhere; }
h2 { font-size: 1.15em; margin-top: 1.8em; border-bottom: 1px solid #ccc; padding-bottom: 0.2em; }
dl.header { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1.2em; }
dl.header dt { color: #666; }
dl.header dd { margin: 0; overflow-wrap: anywhere; }
nav ul { padding: 0; list-style: none; display: flex; flex-wrap: wrap; gap: 0.3em 1.2em; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; }
th, td { padding: 0.15em 0.6em; text-align: left; }
thead th { border-bottom: 1px solid #999; }
tbody tr:nth-child(even) { background: #f4f6f8; }
td.n, th.n { text-align: right; }
table.stats td.n a { color: #1a5fb4; }
td.depth1 { padding-left: 2em; }
td.depth2 { padding-left: 3.4em; }
td.depth3 { padding-left: 4.8em; }
tfoot td { border-top: 1px solid #999; color: #555; }
p.note, p.none { color: #555; }
ul.legend { list-style: none; padding: 0; display: flex; gap: 1.2em; }
ul.legend span { display: inline-block; width: 1em; height: 0.6em; margin-right: 0.4em; }
svg.chart { max-width: 100%; height: auto; }
svg .grid { stroke: #e3e3e3; }
svg .axis { stroke: #444; }
svg .tick, svg .label { font-size: 11px; fill: #444; }
svg .axis-title { font-size: 12px; fill: #333; }
svg .series { fill: none; stroke-width: 1.5; }
svg .series[data-series="ipv4"] { stroke-width: 3.5; stroke-opacity: 0.55; }
svg .bar { fill: #4c78a8; }
svg .bar:hover { fill: #f58518; }
)";

// One table of top flows: its rows, largest first, and the capture's total.
struct FlowSection {
    std::string_view id;
    std::string_view title;
    std::string_view counted;  // what the count column counts
    std::vector<TopFlows::Entry> rows;
    std::uint64_t total;       // of the whole capture, as the statistics count it
    bool exact = true;         // false: counts are upper bounds (TopFlows)
    std::size_t otherFlows = 0;  // flows not shown, when known
};

// Frame lists longer than this are cut, with a note of how many frames the
// datagram has: the page stays small whatever the fragments.
constexpr std::size_t kFrameListText = 200;

std::string_view AnchorOf(StatisticsTopic topic)
{
    switch (topic) {
    case StatisticsTopic::Frames: return "io-graph";
    case StatisticsTopic::Messages: return "flows-by-frames";
    case StatisticsTopic::Decoded: return "total-lengths";
    case StatisticsTopic::Rejected: return "rejects";
    case StatisticsTopic::Fragments: return "flows-by-fragments";
    case StatisticsTopic::Reassembled: return "fragments-per-datagram";
    case StatisticsTopic::Duplicates: return "flows-by-duplicates";
    case StatisticsTopic::Overlapping: return "overlapping";
    case StatisticsTopic::Conflicting: return "conflicting";
    case StatisticsTopic::TooLarge: return "too-large";
    case StatisticsTopic::Incomplete: return "incomplete";
    case StatisticsTopic::None: break;
    }
    return {};
}

std::string RangeText(std::uint64_t low, std::uint64_t high)
{
    return low == high ? std::to_string(low) : std::to_string(low) + "\xE2\x80\x93" + std::to_string(high);
}

void PutHeading(OutputBuffer &out, std::string_view id, std::string_view title)
{
    out.Put("<section id=\"").Put(id).Put("\">\n<h2>");
    PutEscaped(out, title).Put("</h2>\n");
}

void PutHeader(OutputBuffer &out, const ReportHeader &header, const Statistics &stats, const ReportData &data)
{
    out.Put("<h1>IPv4 report: ");
    PutEscaped(out, header.captureName).Put("</h1>\n<dl class=\"header\">\n");
    const auto item = [&out](std::string_view term, std::string_view value) {
        out.Put("<dt>");
        PutEscaped(out, term).Put("</dt><dd>");
        PutEscaped(out, value).Put("</dd>\n");
    };
    item("capture", header.captureName);
    if (stats.StopSignal() != 0) {
        // The counts below are those of the frames read before the stop.
        item("run", stats.StopText());
    }
    item("link type", header.linkType);
    item("frames", std::to_string(data.Frames()));
    if (data.Frames() != 0) {
        std::string first;
        AppendIsoUtc(first, data.FirstMicros());
        item("first frame", first);
        std::string last;
        AppendIsoUtc(last, data.LastMicros());
        item("last frame", last);
        const auto span = static_cast<double>(static_cast<std::uint64_t>(data.LastMicros()) -
                                              static_cast<std::uint64_t>(data.FirstMicros()));
        item("time span", FixedText(span / 1e6, 6) + " s");
    }
    item("ipdecode", header.ipdecodeVersion);
    item("decoder module", header.moduleVersion);
    out.Put("</dl>\n");
}

void PutContents(OutputBuffer &out)
{
    static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
        {"statistics", "statistics"},
        {"io-graph", "IO graph"},
        {"total-lengths", "total lengths"},
        {"rejects", "rejected headers"},
        {"fragments-per-datagram", "fragments per datagram"},
        {"reassembled-sizes", "datagram sizes"},
        {"flows-by-frames", "flows by frames"},
        {"flows-by-fragments", "by fragments"},
        {"flows-by-duplicates", "by duplicates"},
        {"flows-by-rejects", "by rejected headers"},
        {"incomplete", "incomplete datagrams"},
        {"overlapping", "overlapping"},
        {"conflicting", "conflicting"},
        {"too-large", "too large"},
    };
    out.Put("<nav><ul>");
    for (const auto &[id, title] : kSections) {
        out.Put("<li><a href=\"#").Put(id).Put("\">").Put(title).Put("</a></li>");
    }
    out.Put("</ul></nav>\n");
}

void PutStatistics(OutputBuffer &out, const std::vector<StatisticsRow> &rows)
{
    PutHeading(out, "statistics", "Statistics");
    out.Put("<table class=\"stats\" data-rows=\"").Unsigned(rows.size()).Put("\">\n<tbody>\n");
    for (const StatisticsRow &row : rows) {
        out.Put("<tr><td class=\"depth").Int(row.depth < 0 ? 0 : row.depth > 3 ? 3 : row.depth).Put("\">");
        PutEscaped(out, row.label).Put("</td><td class=\"n\">");
        const std::string_view anchor = AnchorOf(row.topic);
        if (!anchor.empty()) {
            out.Put("<a href=\"#").Put(anchor).Put("\">");
            PutEscaped(out, row.value).Put("</a>");
        } else {
            PutEscaped(out, row.value);
        }
        out.Put("</td></tr>\n");
    }
    out.Put("</tbody>\n</table>\n</section>\n");
    out.EndRecord();
}

std::string IntervalText(std::uint64_t micros)
{
    if (micros >= 1'000'000) {
        return std::to_string(micros / 1'000'000) + " s";
    }
    if (micros >= 1000) {
        return std::to_string(micros / 1000) + " ms";
    }
    return std::to_string(micros) + " \xC2\xB5s";
}

void PutIoGraph(OutputBuffer &out, const ReportData &data)
{
    PutHeading(out, "io-graph", "IO graph");
    const IoGraph::Chart chart = data.Io().Points(kReportIoPoints);
    if (chart.points.empty()) {
        out.Put("<p class=\"none\">No frames.</p>\n</section>\n");
        return;
    }
    out.Put("<p class=\"note\">Frames per ").Put(IntervalText(chart.intervalMicros)).Put(" interval, ");
    out.Unsigned(chart.points.size()).Put(" intervals from the first frame.</p>\n");
    struct SeriesLook {
        IoGraph::Series series;
        std::string_view key;
        std::string_view name;
        std::string_view colour;
    };
    static constexpr SeriesLook kLooks[] = {
        {IoGraph::kIpv4, "ipv4", "IPv4 frames", "#1f77b4"},
        {IoGraph::kFragments, "fragments", "fragments", "#ff7f0e"},
        {IoGraph::kRejected, "rejected", "rejected headers", "#d62728"},
        {IoGraph::kDuplicates, "duplicates", "suspected duplicates", "#9467bd"},
    };
    LineChart line{"chart-io", "IPv4 frames, fragments, rejected headers and suspected duplicates over time",
                   "seconds from the first frame", 0, static_cast<double>(chart.intervalMicros) / 1e6, {}};
    out.Put("<ul class=\"legend\">");
    for (const SeriesLook &look : kLooks) {
        LineSeries series{look.key, look.name, look.colour, {}};
        series.values.reserve(chart.points.size());
        for (const IoGraph::Counts &counts : chart.points) {
            series.values.push_back(counts[look.series]);
        }
        line.series.push_back(std::move(series));
        out.Put("<li><span style=\"background:").Put(look.colour).Put("\"></span>").Put(look.name).Put("</li>");
    }
    out.Put("</ul>\n");
    PutLineChart(out, line);
    out.Put("</section>\n");
    out.EndRecord();
}

void PutHistogram(OutputBuffer &out, std::string_view id, std::string_view title, std::string_view xTitle,
                  std::string_view counted, const LogHistogram &histogram)
{
    PutHeading(out, id, title);
    const std::vector<LogHistogram::Bucket> buckets = histogram.Buckets();
    if (buckets.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    const std::string chartId = std::string("chart-").append(id);
    BarChart chart{chartId, title, xTitle, counted, false, {}, {}};
    for (const LogHistogram::Bucket &b : buckets) {
        chart.bars.push_back({std::to_string(b.low),
                              RangeText(b.low, b.high) + ": " + std::to_string(b.count) + " " + std::string(counted),
                              b.count, b.low != b.high});
    }
    if (buckets.back().high != UINT64_MAX) {
        chart.endLabel = std::to_string(buckets.back().high + 1);
    }
    PutBarChart(out, chart);
    out.Put("</section>\n");
    out.EndRecord();
}

void PutRejects(OutputBuffer &out, const std::map<std::int32_t, std::uint64_t> &byCode)
{
    PutHeading(out, "rejects", "Rejected headers by reason");
    if (byCode.empty()) {
        out.Put("<p class=\"none\">No header was rejected.</p>\n</section>\n");
        return;
    }
    BarChart chart{"chart-rejects", "rejected headers by reason code", "", "headers", true, {}, {}};
    for (const auto &[code, count] : byCode) {
        const std::string label = "code " + std::to_string(code) + " (" + RejectReasonText(code) + ")";
        chart.bars.push_back({label, label + ": " + std::to_string(count), count});
    }
    PutBarChart(out, chart);
    out.Put("</section>\n");
    out.EndRecord();
}

void PutFlowColumns(OutputBuffer &out, const ProtocolNames &names, std::uint8_t protocol, std::uint32_t source,
                    std::uint32_t destination)
{
    out.Put("<td>");
    PutEscaped(out, names.Of(protocol)).Put("</td><td>").Dotted(source).Put("</td><td>").Dotted(destination);
    out.Put("</td>");
}

void PutFlowTable(OutputBuffer &out, const FlowSection &table, const ProtocolNames &names)
{
    PutHeading(out, table.id, table.title);
    if (table.rows.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    out.Put("<table class=\"flows\" id=\"table-").Put(table.id).Put("\" data-rows=\"").Unsigned(table.rows.size());
    out.Put("\">\n<thead><tr><th class=\"n\">#</th><th>protocol</th><th>source</th><th>destination</th>");
    out.Put("<th class=\"n\">").Put(table.counted).Put("</th><th class=\"n\">share</th>");
    if (!table.exact) {
        out.Put("<th class=\"n\">at most over</th>");
    }
    out.Put("</tr></thead>\n<tbody>\n");
    std::uint64_t shown = 0;
    const double total = static_cast<double>(table.total == 0 ? 1 : table.total);
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const TopFlows::Entry &flow = table.rows[i];
        shown += flow.count;
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td>");
        PutFlowColumns(out, names, flow.key.protocol, flow.key.source, flow.key.destination);
        out.Put("<td class=\"n\">").Unsigned(flow.count).Put("</td><td class=\"n\">");
        PutFixed(out, 100 * static_cast<double>(flow.count) / total, 1).Put(" %</td>");
        if (!table.exact) {
            out.Put("<td class=\"n\">").Unsigned(flow.overcount).Put("</td>");
        }
        out.Put("</tr>\n");
    }
    out.Put("</tbody>\n");
    const std::uint64_t rest = table.total > shown ? table.total - shown : 0;
    if (rest > 0) {
        // Headers cut short before their addresses belong to no flow: they
        // count here with the flows not shown.
        out.Put("<tfoot><tr><td></td><td colspan=\"3\" class=\"rest\" data-rest-count=\"").Unsigned(rest);
        out.Put("\">the rest");
        if (table.otherFlows > 0) {
            out.Put(": ").Unsigned(table.otherFlows).Put(table.exact ? " more flows" : " more flows followed, and others");
        }
        out.Put("</td><td class=\"n\">").Unsigned(rest).Put("</td><td class=\"n\">");
        PutFixed(out, 100 * static_cast<double>(rest) / total, 1).Put(" %</td></tr></tfoot>\n");
    }
    out.Put("</table>\n");
    if (!table.exact) {
        out.Put("<p class=\"note\">More flows than the ").Unsigned(ReportData::kFrameFlows);
        out.Put(" followed: a count may be above the true one by at most the amount in the last column, and no "
                "flow with more frames than the smallest count followed is missing.</p>\n");
    }
    out.Put("</section>\n");
    out.EndRecord();
}

// The analysis's top flows by one of its counts, as rows of a flow table.
std::vector<TopFlows::Entry> AnalysisRows(const HostAnalysis &analysis, std::uint64_t FlowCounts::*count)
{
    std::vector<TopFlows::Entry> rows;
    for (const RankedFlow &flow : analysis.TopFlows(kReportTopRows, count)) {
        rows.push_back({flow.key, flow.counts.*count, 0});
    }
    return rows;
}

void PutFrames(OutputBuffer &out, const std::vector<std::int32_t> &frames)
{
    std::string text;
    AppendFrameRanges(text, frames);
    out.Put("<td class=\"frames\" data-frames=\"").Unsigned(frames.size()).Put("\">");
    if (text.size() > kFrameListText) {
        const std::size_t cut = text.rfind(',', kFrameListText);
        text.resize(cut == std::string::npos ? kFrameListText : cut);
        text += ", \xE2\x80\xA6 (" + std::to_string(frames.size()) + " frames)";
    }
    PutEscaped(out, text).Put("</td>");
}

// The table of one kind of datagram: key, frames and what is special about
// it, the first kReportTopRows in capture order and a count of the rest.
template <class Datagram, class Columns>
void PutDatagramTable(OutputBuffer &out, std::string_view id, std::string_view title, std::string_view note,
                      const std::vector<const Datagram *> &datagrams, std::uint64_t total,
                      std::string_view extraHeadings, const ProtocolNames &names, Columns columns)
{
    PutHeading(out, id, title);
    if (!note.empty()) {
        out.Put("<p class=\"note\">");
        PutEscaped(out, note).Put("</p>\n");
    }
    if (datagrams.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    const std::size_t shown = std::min(datagrams.size(), kReportTopRows);
    out.Put("<table class=\"datagrams\" id=\"table-").Put(id).Put("\" data-rows=\"").Unsigned(shown);
    out.Put("\" data-total=\"").Unsigned(total).Put("\">\n<thead><tr><th class=\"n\">#</th><th>protocol</th>");
    out.Put("<th>source</th><th>destination</th><th class=\"n\">id</th><th>frames</th>").Put(extraHeadings);
    out.Put("</tr></thead>\n<tbody>\n");
    for (std::size_t i = 0; i < shown; ++i) {
        const Datagram &d = *datagrams[i];
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td>");
        PutFlowColumns(out, names, d.key.protocol, d.key.source, d.key.destination);
        out.Put("<td class=\"n\">0x").Hex(d.key.identification, 4).Put("</td>");
        PutFrames(out, d.frames);
        columns(d);
        out.Put("</tr>\n");
    }
    out.Put("</tbody>\n");
    if (total > shown) {
        out.Put("<tfoot><tr><td></td><td colspan=\"5\" class=\"rest\" data-rest-count=\"").Unsigned(total - shown);
        out.Put("\">").Unsigned(total - shown).Put(" more</td></tr></tfoot>\n");
    }
    out.Put("</table>\n</section>\n");
    out.EndRecord();
}

void PutDatagramSections(OutputBuffer &out, const ReportInputs &inputs, const ProtocolNames &names)
{
    std::vector<const PendingDatagram *> incomplete;
    for (const PendingDatagram &d : inputs.incomplete) {
        incomplete.push_back(&d);
    }
    PutDatagramTable(out, "incomplete", "Datagrams incomplete at the end", "", incomplete,
                     std::max<std::uint64_t>(inputs.analysisCounts.incomplete, incomplete.size()),
                     "<th class=\"n\">bytes received</th><th class=\"n\">of</th>", names,
                     [&out](const PendingDatagram &d) {
                         out.Put("<td class=\"n\">").Unsigned(d.coveredBytes).Put("</td><td class=\"n\">");
                         if (d.totalBytes != 0) {
                             out.Unsigned(d.totalBytes);
                         } else {
                             out.Put("?");  // its last fragment never came
                         }
                         out.Put("</td>");
                     });

    // The analysis keeps the first of these datagrams and counts them all.
    const std::vector<NotableDatagram> &notable = inputs.analysis.Notable();
    std::vector<const NotableDatagram *> overlapping;
    std::vector<const NotableDatagram *> conflicting;
    std::vector<const NotableDatagram *> tooLarge;
    for (const NotableDatagram &d : notable) {
        if (d.overlapping > 0) {
            overlapping.push_back(&d);
        }
        if (d.conflicting > 0) {
            conflicting.push_back(&d);
        }
        if (d.tooLargeBytes > 0) {
            tooLarge.push_back(&d);
        }
    }
    const AnalysisTotals &totals = inputs.analysisCounts.totals;
    const std::string kept = notable.size() >= HostAnalysis::kNotableKept
                                 ? "Among the first " + std::to_string(HostAnalysis::kNotableKept) +
                                       " datagrams rebuilt from overlapping fragments or too large to rebuild."
                                 : std::string();
    const auto overlapColumns = [&out](const NotableDatagram &d) {
        out.Put("<td class=\"n\">").Int(d.overlapping).Put("</td><td class=\"n\">").Int(d.conflicting).Put("</td>");
    };
    const std::string_view overlapHeadings =
        "<th class=\"n\">overlapping fragments</th><th class=\"n\">with conflicting bytes</th>";
    PutDatagramTable(out, "overlapping", "Datagrams rebuilt from overlapping fragments", kept, overlapping,
                     std::max<std::uint64_t>(totals.overlappingDatagrams, overlapping.size()), overlapHeadings, names,
                     overlapColumns);
    PutDatagramTable(out, "conflicting", "Datagrams whose overlapping fragments conflict", kept, conflicting,
                     conflicting.size(), overlapHeadings, names, overlapColumns);
    PutDatagramTable(out, "too-large", "Datagrams too large to rebuild behind their headers", kept, tooLarge,
                     std::max<std::uint64_t>(totals.tooLarge, tooLarge.size()), "<th class=\"n\">bytes</th>", names,
                     [&out](const NotableDatagram &d) {
                         out.Put("<td class=\"n\">").Unsigned(d.tooLargeBytes).Put("</td>");
                     });
}

} // namespace

std::string ModuleVersionText(std::string_view description)
{
    // The attributes of the first element only.
    const std::string_view element = description.substr(0, description.find('>', description.find("<Tessal:")));
    const auto attribute = [element](std::string_view name) {
        std::string key = " ";
        key.append(name).append("=\"");
        const std::size_t start = element.find(key);
        if (start == std::string_view::npos) {
            return std::string();
        }
        const std::size_t from = start + key.size();
        const std::size_t end = element.find('"', from);
        return end == std::string_view::npos ? std::string() : std::string(element.substr(from, end - from));
    };
    const std::string name = attribute("Name");
    const std::string version = attribute("Version");
    return name.empty() || version.empty() ? name + version : name + " " + version;
}

void PutReport(OutputBuffer &out, const ReportInputs &inputs)
{
    const ProtocolNames names;
    out.Put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    // Nothing may be fetched: the page stands alone, even if a value slipped through.
    out.Put("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'\">\n");
    out.Put("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>IPv4 report: ");
    PutEscaped(out, inputs.header.captureName).Put("</title>\n<style>").Put(kStyle).Put("</style>\n</head>\n<body>\n");
    PutHeader(out, inputs.header, inputs.statistics, inputs.data);
    PutContents(out);
    PutStatistics(out, inputs.statistics.Rows(inputs.analysisCounts));
    PutIoGraph(out, inputs.data);
    PutHistogram(out, "total-lengths", "IPv4 total length", "total length (bytes)", "frames",
                 inputs.data.TotalLengths());
    PutRejects(out, inputs.statistics.RejectedByCode());
    PutHistogram(out, "fragments-per-datagram", "Fragments per reassembled datagram", "fragments", "datagrams",
                 inputs.data.FragmentsPerDatagram());
    PutHistogram(out, "reassembled-sizes", "Reassembled datagram size", "rebuilt bytes", "datagrams",
                 inputs.data.ReassembledSizes());
    const Statistics &stats = inputs.statistics;
    const TopFlows &byFrames = inputs.data.FlowsByFrames();
    const std::vector<TopFlows::Entry> topFrames = byFrames.Top(kReportTopRows);
    const FlowSection tables[] = {
        {"flows-by-frames", "Top flows by frames", "frames", topFrames, stats.Ipv4Messages(), byFrames.Exact(),
         byFrames.Tracked() - topFrames.size()},
        {"flows-by-fragments", "Top flows by fragments", "fragments",
         AnalysisRows(inputs.analysis, &FlowCounts::fragments), stats.Fragments()},
        {"flows-by-duplicates", "Top flows by suspected duplicates", "duplicates",
         AnalysisRows(inputs.analysis, &FlowCounts::duplicates), stats.Duplicates()},
        {"flows-by-rejects", "Top flows by rejected headers", "rejected",
         AnalysisRows(inputs.analysis, &FlowCounts::rejected), stats.Rejected()},
    };
    for (const FlowSection &table : tables) {
        PutFlowTable(out, table, names);
    }
    PutDatagramSections(out, inputs, names);
    out.Put("<footer><p class=\"note\">Written by ipdecode ");
    PutEscaped(out, inputs.header.ipdecodeVersion).Put(".</p></footer>\n</body>\n</html>\n");
    out.EndRecord();
}

} // namespace tsp::ipdecode
