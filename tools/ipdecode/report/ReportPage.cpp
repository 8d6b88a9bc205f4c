#include "ReportPage.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "FrameRanges.h"
#include "HtmlText.h"
#include "PassDigest.h"
#include "ProtocolNames.h"
#include "SvgChart.h"
#include "UtcTime.h"

namespace tsp::ipdecode {

namespace {

// A series whose peak is under 1/kSmallSeries of the frames' peak goes on
// the right axis: on the frames' axis it would lie flat.
constexpr std::uint64_t kSmallSeries = 10;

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
table.conversations, table.captures { font-size: 0.82em; }
table.expert td.sev { font-weight: 600; }
table.expert tr.error td.sev { color: #b00020; }
table.expert tr.warning td.sev { color: #9a5b00; }
table.expert tr.note td.sev { color: #1a5fb4; }
table.expert tr.chat td.sev { color: #555; }
svg .series.right { stroke-dasharray: 6 3; }
svg .partial { fill: none; stroke-width: 1.5; stroke-dasharray: 2 3; }
svg .dot { stroke: none; }
svg .partial-label { font-size: 11px; fill: #9a5b00; }
svg .bar:hover { fill: #f58518; }
)";

// One table of top flows: its rows, largest first, and the set's total.
struct FlowSection {
    std::string_view id;
    std::string_view title;
    std::string_view counted;  // what the count column counts
    const std::vector<ReportFlow> &rows;
    std::uint64_t total;       // of the whole set, as the statistics count it
};

// Frame lists longer than this are cut, with a note of how many frames the
// datagram has: the page stays small whatever the fragments.
constexpr std::size_t kFrameListText = 200;

std::string_view AnchorOf(StatisticsTopic topic)
{
    switch (topic) {
    case StatisticsTopic::Frames: return "io-graph";
    case StatisticsTopic::Messages: return "conversations";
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

std::string SecondsText(std::uint64_t micros, int decimals = 6)
{
    return FixedText(static_cast<double>(micros) / 1e6, decimals);
}

std::uint64_t MicrosBetween(std::int64_t from, std::int64_t to)
{
    return to > from ? static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) : 0;
}

// A path as an href: what a URL would read otherwise is percent-encoded.
void PutHref(OutputBuffer &out, std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string href;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '%' || c == '#' || c == '?' || c == '"' || c == '\'' || c == '<' ||
            c == '>' || c == '&' || c == '\\') {
            href += '%';
            href += kHex[u >> 4];
            href += kHex[u & 15];
        } else {
            href += c;
        }
    }
    out.Put(href);
}

void PutHeading(OutputBuffer &out, std::string_view id, std::string_view title)
{
    out.Put("<section id=\"").Put(id).Put("\">\n<h2>");
    PutEscaped(out, title).Put("</h2>\n");
}

std::string SetTitle(const ReportSet &set)
{
    return set.captures.size() == 1 ? set.captures.front().name : std::to_string(set.captures.size()) + " captures";
}

void PutHeader(OutputBuffer &out, const ReportSet &set)
{
    out.Put("<h1>IPv4 report: ");
    PutEscaped(out, SetTitle(set)).Put("</h1>\n<dl class=\"header\">\n");
    const auto item = [&out](std::string_view term, std::string_view value) {
        out.Put("<dt>");
        PutEscaped(out, term).Put("</dt><dd>");
        PutEscaped(out, value).Put("</dd>\n");
    };
    std::string linkTypes;
    for (const ReportCapture &c : set.captures) {
        if (linkTypes != c.linkType && linkTypes.find(", " + c.linkType) == std::string::npos &&
            linkTypes.rfind(c.linkType + ", ", 0) != 0) {
            linkTypes += (linkTypes.empty() ? "" : ", ") + c.linkType;
        }
    }
    if (set.captures.size() == 1) {
        item("capture", set.captures.front().name);
        if (!set.captures.front().stop.empty()) {
            // The counts below are those of the frames read before the stop.
            item("run", set.captures.front().stop);
        }
    } else {
        item("captures", std::to_string(set.captures.size()));
    }
    item("link type", linkTypes);
    item("frames", std::to_string(set.Frames()));
    if (const auto span = set.Span()) {
        std::string first;
        AppendIsoUtc(first, span->first);
        item("first frame", first);
        std::string last;
        AppendIsoUtc(last, span->second);
        item("last frame", last);
        item("time span", SecondsText(MicrosBetween(span->first, span->second)) + " s");
    }
    item("ipdecode", set.ipdecodeVersion);
    item("decoder module", set.moduleVersion);
    out.Put("</dl>\n");
}

void PutContents(OutputBuffer &out)
{
    static constexpr std::pair<std::string_view, std::string_view> kSections[] = {
        {"statistics", "statistics"},
        {"expert", "expert information"},
        {"io-graph", "IO graph"},
        {"total-lengths", "total lengths"},
        {"rejects", "rejected headers"},
        {"fragments-per-datagram", "fragments per datagram"},
        {"reassembled-sizes", "datagram sizes"},
        {"conversations", "conversations"},
        {"flows-by-fragments", "flows by fragments"},
        {"flows-by-duplicates", "by duplicates"},
        {"flows-by-rejects", "by rejected headers"},
        {"incomplete", "incomplete datagrams"},
        {"overlapping", "overlapping"},
        {"conflicting", "conflicting"},
        {"too-large", "too large"},
        {"captures", "captures"},
    };
    out.Put("<nav><ul>");
    for (const auto &[id, title] : kSections) {
        out.Put("<li><a href=\"#").Put(id).Put("\">").Put(title).Put("</a></li>");
    }
    out.Put("</ul></nav>\n");
}

void PutStatistics(OutputBuffer &out, const std::vector<ReportRow> &rows)
{
    PutHeading(out, "statistics", "Statistics");
    out.Put("<table class=\"stats\" data-rows=\"").Unsigned(rows.size()).Put("\">\n<tbody>\n");
    for (const ReportRow &row : rows) {
        out.Put("<tr><td class=\"depth").Int(row.depth < 0 ? 0 : row.depth > 3 ? 3 : row.depth).Put("\">");
        PutEscaped(out, row.label).Put("</td><td class=\"n\">");
        const std::string value = row.count ? std::to_string(*row.count) : std::string();
        const std::string_view anchor = AnchorOf(row.topic);
        if (!anchor.empty()) {
            out.Put("<a href=\"#").Put(anchor).Put("\">");
            PutEscaped(out, value).Put("</a>");
        } else {
            PutEscaped(out, value);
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

void PutIoGraph(OutputBuffer &out, const ReportSet &set)
{
    PutHeading(out, "io-graph", "IO graph");
    if (set.io.bins.empty()) {
        out.Put("<p class=\"none\">No frames.</p>\n</section>\n");
        return;
    }
    // The set's bins, coarsened from the first until they fit.
    std::vector<IoGraph::Counts> bins = set.io.bins;
    std::size_t used = bins.size();
    std::uint64_t interval = set.io.intervalMicros;
    const std::size_t maxPoints = IoPointsFor(set.Frames());
    while (used > maxPoints) {
        const std::uint64_t factor = IoGraph::NextFactor(interval);
        IoGraph::Merge(bins, used, factor);
        interval *= factor;
    }
    bins.resize(used);
    // The last interval runs past the last frame: the share of it the
    // capture covers, so that it is drawn as partial rather than as a fall.
    // Each frame stands for the time to the next, on average, so the last
    // one covers that much after it too.
    const std::uint64_t lastStart = (used - 1) * interval;
    const std::uint64_t span = MicrosBetween(set.io.startMicros, set.io.endMicros);
    const std::uint64_t gap = set.Frames() > 1 ? span / (set.Frames() - 1) : interval;
    const std::uint64_t covered = std::min(interval, span + std::max<std::uint64_t>(gap, 1) - std::min(lastStart, span));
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
                   "seconds from the first frame", 0, static_cast<double>(interval) / 1e6, {}};
    line.lastShare = static_cast<double>(covered) / static_cast<double>(interval);
    std::uint64_t framesPeak = 0;
    for (const IoGraph::Counts &counts : bins) {
        framesPeak = std::max(framesPeak, counts[IoGraph::kIpv4]);
    }
    for (const SeriesLook &look : kLooks) {
        LineSeries series{look.key, look.name, look.colour, {}, false};
        series.values.reserve(bins.size());
        std::uint64_t peak = 0;
        for (const IoGraph::Counts &counts : bins) {
            series.values.push_back(counts[look.series]);
            peak = std::max(peak, counts[look.series]);
        }
        series.rightAxis = look.series != IoGraph::kIpv4 && peak > 0 && peak * kSmallSeries < framesPeak;
        line.series.push_back(std::move(series));
    }
    out.Put("<p class=\"note\">Frames per ").Put(IntervalText(interval)).Put(" interval, ");
    out.Unsigned(used).Put(used == 1 ? " interval" : " intervals").Put(" from the first frame");
    out.Put(set.captures.size() > 1 ? " of the set." : ".");
    if (std::any_of(line.series.begin(), line.series.end(), [](const LineSeries &l) { return l.rightAxis; })) {
        out.Put(" Series far smaller than the IPv4 frames are drawn dashed against the right axis.");
    }
    out.Put("</p>\n");
    out.Put("<ul class=\"legend\">");
    for (const LineSeries &series : line.series) {
        out.Put("<li><span style=\"background:").Put(series.colour).Put("\"></span>").Put(series.name);
        out.Put(series.rightAxis ? " (right axis)" : "").Put("</li>");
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

void PutRestRow(OutputBuffer &out, int labelColumns, std::uint64_t rest, std::uint64_t total, std::string_view what,
                int countColumn)
{
    // Headers cut short before their addresses belong to no flow: they
    // count here with the flows not shown.
    out.Put("<tfoot><tr><td></td><td colspan=\"").Int(labelColumns).Put("\" class=\"rest\" data-rest-count=\"");
    out.Unsigned(rest).Put("\">the rest");
    if (!what.empty()) {
        out.Put(": ");
        PutEscaped(out, what);
    }
    out.Put("</td>");
    for (int i = 0; i < countColumn; ++i) {
        out.Put("<td></td>");
    }
    out.Put("<td class=\"n\">").Unsigned(rest).Put("</td><td class=\"n\">").Put(ShareText(rest, total));
    out.Put("</td></tr></tfoot>\n");
}

void PutFlowTable(OutputBuffer &out, const FlowSection &table, const ProtocolNames &names)
{
    PutHeading(out, table.id, table.title);
    if (table.rows.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    const std::size_t shownRows = std::min(table.rows.size(), kReportTopRows);
    out.Put("<table class=\"flows\" id=\"table-").Put(table.id).Put("\" data-rows=\"").Unsigned(shownRows);
    out.Put("\">\n<thead><tr><th class=\"n\">#</th><th>protocol</th><th>source</th><th>destination</th>");
    out.Put("<th class=\"n\">").Put(table.counted).Put("</th><th class=\"n\">share</th></tr></thead>\n<tbody>\n");
    std::uint64_t shown = 0;
    for (std::size_t i = 0; i < shownRows; ++i) {
        const ReportFlow &flow = table.rows[i];
        shown += flow.count;
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td>");
        PutFlowColumns(out, names, flow.key.protocol, flow.key.source, flow.key.destination);
        out.Put("<td class=\"n\">").Unsigned(flow.count).Put("</td><td class=\"n\">");
        out.Put(ShareText(flow.count, table.total)).Put("</td></tr>\n");
    }
    out.Put("</tbody>\n");
    const std::uint64_t rest = table.total > shown ? table.total - shown : 0;
    if (rest > 0) {
        const std::size_t others = table.rows.size() - shownRows;
        PutRestRow(out, 3, rest, table.total, others > 0 ? std::to_string(others) + " more flows listed, and any others" : "",
                   0);
    }
    out.Put("</table>\n</section>\n");
    out.EndRecord();
}

// bits per second over a duration; "n/a" for a single instant, as Wireshark shows it.
std::string RateText(std::uint64_t bytes, std::uint64_t micros)
{
    if (micros == 0) {
        return "n/a";
    }
    return FixedText(static_cast<double>(bytes) * 8e6 / static_cast<double>(micros), 0);
}

void PutConversations(OutputBuffer &out, const ReportSet &set)
{
    PutHeading(out, "conversations", "Conversations (IPv4 address pairs)");
    if (set.conversations.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    const std::vector<Conversation> top = TopConversations(set, kReportTopRows);
    const std::size_t shownRows = top.size();
    const std::int64_t start = set.Span() ? set.Span()->first : 0;
    const std::uint64_t total = set.Messages();
    out.Put("<table class=\"flows conversations\" id=\"table-conversations\" data-rows=\"").Unsigned(shownRows);
    out.Put("\">\n<thead><tr><th class=\"n\">#</th><th>address A</th><th>address B</th><th class=\"n\">frames</th>"
            "<th class=\"n\">bytes</th><th class=\"n\">frames A\xE2\x86\x92" "B</th><th class=\"n\">bytes A\xE2\x86\x92"
            "B</th><th class=\"n\">frames B\xE2\x86\x92" "A</th><th class=\"n\">bytes B\xE2\x86\x92"
            "A</th><th class=\"n\">rel start (s)</th><th class=\"n\">duration (s)</th><th class=\"n\">bits/s A\xE2\x86\x92"
            "B</th><th class=\"n\">bits/s B\xE2\x86\x92" "A</th><th class=\"n\">share</th></tr></thead>\n<tbody>\n");
    std::uint64_t shown = 0;
    for (std::size_t i = 0; i < shownRows; ++i) {
        const Conversation &c = top[i];
        shown += c.Frames();
        const std::uint64_t duration = MicrosBetween(c.firstMicros, c.lastMicros);
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td><td>").Dotted(c.a).Put("</td><td>").Dotted(c.b);
        out.Put("</td><td class=\"n\">").Unsigned(c.Frames()).Put("</td><td class=\"n\">").Unsigned(c.Bytes());
        for (std::size_t way = 0; way < 2; ++way) {
            out.Put("</td><td class=\"n\">").Unsigned(c.frames[way]).Put("</td><td class=\"n\">").Unsigned(c.bytes[way]);
        }
        out.Put("</td><td class=\"n\">").Put(SecondsText(MicrosBetween(start, c.firstMicros)));
        out.Put("</td><td class=\"n\">").Put(SecondsText(duration));
        for (std::size_t way = 0; way < 2; ++way) {
            out.Put("</td><td class=\"n\">").Put(RateText(c.bytes[way], duration));
        }
        out.Put("</td><td class=\"n\">").Put(ShareText(c.Frames(), total)).Put("</td></tr>\n");
    }
    out.Put("</tbody>\n");
    const std::uint64_t rest = total > shown ? total - shown : 0;
    if (rest > 0) {
        const std::uint64_t others = set.conversations.size() - shownRows + set.conversationsOther;
        PutRestRow(out, 2, rest, total, others > 0 ? std::to_string(others) + " more conversations" : "", 0);
    }
    out.Put("</table>\n");
    if (!set.conversationsExact) {
        out.Put("<p class=\"note\">More conversations than could be followed one by one: a count may be below the "
                "true one by at most ").Unsigned(set.conversationsBound);
        out.Put(" frames, and no conversation left out had more frames than that.</p>\n");
    }
    out.Put("</section>\n");
    out.EndRecord();
}

void PutFrames(OutputBuffer &out, const std::vector<std::int32_t> &frames, std::uint64_t frameCount)
{
    std::string text;
    AppendFrameRanges(text, frames);
    const bool cut = frameCount > frames.size();
    out.Put("<td class=\"frames\" data-frames=\"").Unsigned(frameCount).Put("\">");
    if (text.size() > kFrameListText || cut) {
        const std::size_t at = text.size() > kFrameListText ? text.rfind(',', kFrameListText) : text.size();
        text.resize(at == std::string::npos ? kFrameListText : at);
        text += ", \xE2\x80\xA6 (" + std::to_string(frameCount) + " frames)";
    }
    PutEscaped(out, text).Put("</td>");
}

// The table of one kind of datagram: key, frames and what is special about
// it, the first kReportTopRows in capture order and a count of the rest.
template <class Columns>
void PutDatagramTable(OutputBuffer &out, const ReportSet &set, std::string_view id, std::string_view title,
                      std::string_view note, const ReportDatagrams &datagrams, std::string_view extraHeadings,
                      const ProtocolNames &names, Columns columns)
{
    PutHeading(out, id, title);
    if (!note.empty()) {
        out.Put("<p class=\"note\">");
        PutEscaped(out, note).Put("</p>\n");
    }
    if (datagrams.rows.empty()) {
        out.Put("<p class=\"none\">None.</p>\n</section>\n");
        return;
    }
    const bool several = set.captures.size() > 1;
    const std::size_t shown = std::min(datagrams.rows.size(), kReportTopRows);
    const std::uint64_t total = std::max<std::uint64_t>(datagrams.total, datagrams.rows.size());
    out.Put("<table class=\"datagrams\" id=\"table-").Put(id).Put("\" data-rows=\"").Unsigned(shown);
    out.Put("\" data-total=\"").Unsigned(total).Put("\">\n<thead><tr><th class=\"n\">#</th>");
    out.Put(several ? "<th>capture</th>" : "").Put("<th>protocol</th>");
    out.Put("<th>source</th><th>destination</th><th class=\"n\">id</th><th>frames</th>").Put(extraHeadings);
    out.Put("</tr></thead>\n<tbody>\n");
    for (std::size_t i = 0; i < shown; ++i) {
        const ReportDatagram &d = datagrams.rows[i];
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td>");
        if (several) {
            out.Put("<td>");
            PutEscaped(out, set.captures[d.capture].name).Put("</td>");
        }
        PutFlowColumns(out, names, d.key.protocol, d.key.source, d.key.destination);
        out.Put("<td class=\"n\">0x").Hex(d.key.identification, 4).Put("</td>");
        PutFrames(out, d.frames, d.frameCount);
        columns(d);
        out.Put("</tr>\n");
    }
    out.Put("</tbody>\n");
    if (total > shown) {
        out.Put("<tfoot><tr><td></td><td colspan=\"").Int(several ? 6 : 5).Put("\" class=\"rest\" data-rest-count=\"");
        out.Unsigned(total - shown).Put("\">").Unsigned(total - shown).Put(" more</td></tr></tfoot>\n");
    }
    out.Put("</table>\n</section>\n");
    out.EndRecord();
}

void PutDatagramSections(OutputBuffer &out, const ReportSet &set, const ProtocolNames &names)
{
    PutDatagramTable(out, set, "incomplete", "Datagrams incomplete at the end", "", set.incomplete,
                     "<th class=\"n\">bytes received</th><th class=\"n\">of</th>", names,
                     [&out](const ReportDatagram &d) {
                         out.Put("<td class=\"n\">").Unsigned(d.first).Put("</td><td class=\"n\">");
                         if (d.second != 0) {
                             out.Unsigned(d.second);
                         } else {
                             out.Put("?");  // its last fragment never came
                         }
                         out.Put("</td>");
                     });
    const std::string kept = set.notableCut
                                 ? "Among the first " + std::to_string(HostAnalysis::kNotableKept) +
                                       " datagrams of a capture rebuilt from overlapping fragments or too large to "
                                       "rebuild."
                                 : std::string();
    const auto overlapColumns = [&out](const ReportDatagram &d) {
        out.Put("<td class=\"n\">").Unsigned(d.first).Put("</td><td class=\"n\">").Unsigned(d.second).Put("</td>");
    };
    const std::string_view overlapHeadings =
        "<th class=\"n\">overlapping fragments</th><th class=\"n\">with conflicting bytes</th>";
    PutDatagramTable(out, set, "overlapping", "Datagrams rebuilt from overlapping fragments", kept, set.overlapping,
                     overlapHeadings, names, overlapColumns);
    PutDatagramTable(out, set, "conflicting", "Datagrams whose overlapping fragments conflict", kept, set.conflicting,
                     overlapHeadings, names, overlapColumns);
    PutDatagramTable(out, set, "too-large", "Datagrams too large to rebuild behind their headers", kept, set.tooLarge,
                     "<th class=\"n\">bytes</th>", names, [&out](const ReportDatagram &d) {
                         out.Put("<td class=\"n\">").Unsigned(d.first).Put("</td>");
                     });
}

// The first frames of an expert entry, capture by capture: "12, 14–16"
// for one capture, "a.pcap: 12, 14; b.pcap: 3" for a set, each capture
// with a page linked to that page's expert list.
void PutExpertFrames(OutputBuffer &out, const ReportSet &set, const ReportExpert &entry)
{
    out.Put("<td class=\"frames\" data-frames=\"").Unsigned(entry.frames.size()).Put("\">");
    for (std::size_t i = 0; i < entry.frames.size();) {
        const std::uint32_t capture = entry.frames[i].capture;
        std::vector<std::int32_t> frames;
        for (; i < entry.frames.size() && entry.frames[i].capture == capture; ++i) {
            frames.push_back(static_cast<std::int32_t>(entry.frames[i].frame));
        }
        std::string ranges;
        AppendFrameRanges(ranges, frames);
        std::string text;  // spaced, to read as a list
        for (const char c : ranges) {
            text += c;
            if (c == ',') {
                text += ' ';
            }
        }
        if (set.captures.size() > 1) {
            const ReportCapture &c = set.captures[capture];
            if (!c.page.empty()) {
                out.Put("<a href=\"");
                PutHref(out, c.page);
                out.Put("#expert\">");
                PutEscaped(out, c.name).Put("</a>");
            } else {
                PutEscaped(out, c.name);
            }
            out.Put(": ");
        }
        out.Put("<span class=\"frame-list\">");
        PutEscaped(out, text).Put("</span>");
        if (i < entry.frames.size()) {
            out.Put("; ");
        }
    }
    if (entry.count > entry.frames.size()) {
        out.Put(entry.frames.empty() ? "" : ", ").Put("\xE2\x80\xA6");
    }
    out.Put("</td>");
}

void PutExpert(OutputBuffer &out, const ReportSet &set)
{
    PutHeading(out, "expert", "Expert information");
    if (set.expert.empty()) {
        out.Put("<p class=\"none\">Nothing to note.</p>\n</section>\n");
        return;
    }
    out.Put("<p class=\"note\">ipdecode's marks by severity and kind, with the first ").Unsigned(kExpertFrames);
    out.Put(" frames of each.</p>\n<table class=\"expert\" id=\"table-expert\" data-rows=\"").Unsigned(set.expert.size());
    out.Put("\">\n<thead><tr><th>severity</th><th>summary</th><th class=\"n\">count</th><th>first frames</th></tr>"
            "</thead>\n<tbody>\n");
    for (std::size_t i = 0; i < set.expert.size(); ++i) {
        const ReportExpert &entry = set.expert[i];
        const std::string_view severity = SeverityName(entry.severity);
        out.Put("<tr class=\"").Put(severity).Put("\" id=\"expert-").Unsigned(i + 1).Put("\"><td class=\"sev\">");
        out.Put(severity).Put("</td><td>");
        PutEscaped(out, entry.summary).Put("</td><td class=\"n\">").Unsigned(entry.count).Put("</td>");
        PutExpertFrames(out, set, entry);
        out.Put("</tr>\n");
    }
    out.Put("</tbody>\n</table>\n</section>\n");
    out.EndRecord();
}

void PutCaptures(OutputBuffer &out, const ReportSet &set)
{
    PutHeading(out, "captures", "Captures");
    const std::size_t shown = std::min(set.captures.size(), kPageCaptureRows);
    out.Put("<table class=\"captures\" id=\"table-captures\" data-rows=\"").Unsigned(shown);
    out.Put("\" data-total=\"").Unsigned(set.captures.size());
    out.Put("\">\n<thead><tr><th class=\"n\">#</th><th>capture</th><th>link type</th><th class=\"n\">frames</th>"
            "<th>first frame</th><th class=\"n\">span (s)</th><th class=\"n\">IPv4</th>"
            "<th class=\"n\">rebuilt</th><th class=\"n\">incomplete</th><th class=\"n\">rejected</th><th>run</th>"
            "</tr></thead>\n<tbody>\n");
    for (std::size_t i = 0; i < shown; ++i) {
        const ReportCapture &c = set.captures[i];
        out.Put("<tr><td class=\"n\">").Unsigned(i + 1).Put("</td><td>");
        if (!c.page.empty()) {
            out.Put("<a href=\"");
            PutHref(out, c.page);
            out.Put("\">");
            PutEscaped(out, c.name).Put("</a>");
        } else {
            PutEscaped(out, c.name);
        }
        out.Put("</td><td>");
        PutEscaped(out, c.linkType).Put("</td><td class=\"n\">").Unsigned(c.frames).Put("</td><td>");
        if (c.frames != 0) {
            std::string first;
            AppendIsoUtc(first, c.firstMicros);
            out.Put(first);
        }
        out.Put("</td><td class=\"n\">").Put(SecondsText(MicrosBetween(c.firstMicros, c.lastMicros), 3));
        out.Put("</td><td class=\"n\">").Unsigned(c.messages).Put("</td><td class=\"n\">").Unsigned(c.reassembled);
        out.Put("</td><td class=\"n\">").Unsigned(c.incomplete).Put("</td><td class=\"n\">").Unsigned(c.rejected);
        out.Put("</td><td>");
        PutEscaped(out, c.stop).Put("</td></tr>\n");
    }
    out.Put("</tbody>\n");
    if (set.captures.size() > shown) {
        out.Put("<tfoot><tr><td></td><td colspan=\"10\" class=\"rest\" data-rest-count=\"");
        out.Unsigned(set.captures.size() - shown).Put("\">").Unsigned(set.captures.size() - shown);
        out.Put(" more captures</td></tr></tfoot>\n");
    }
    out.Put("</table>\n</section>\n");
    out.EndRecord();
}

// The analysis's top flows by one of its counts.
std::vector<ReportFlow> AnalysisRows(const HostAnalysis &analysis, std::uint64_t FlowCounts::*count)
{
    std::vector<ReportFlow> rows;
    for (const RankedFlow &flow : analysis.TopFlows(kDataFlows, count)) {
        rows.push_back({flow.key, flow.counts.*count});
    }
    return rows;
}

template <class Datagram>
ReportDatagram RowOf(const Datagram &d, std::uint64_t first, std::uint64_t second)
{
    ReportDatagram row{0, d.key, {}, d.frames.size(), first, second};
    row.frames.assign(d.frames.begin(), d.frames.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(d.frames.size(), kDataDatagramFrames)));
    return row;
}

void AddRow(ReportDatagrams &to, ReportDatagram row)
{
    if (to.rows.size() < kReportTopRows) {
        to.rows.push_back(std::move(row));
    }
}

// "elapsed" and "frames per second" tell of the run, not of the capture,
// as do the frames a --shard run left to the other shards.
bool TellsOfTheRun(const StatisticsRow &row)
{
    return row.label == "elapsed" || row.label == "frames per second" || row.label == "frames of other shards";
}

std::optional<std::uint64_t> CountOf(const std::string &value)
{
    std::uint64_t count = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), count);
    if (value.empty() || result.ec != std::errc{} || result.ptr != value.data() + value.size()) {
        return std::nullopt;
    }
    return count;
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


std::size_t IoPointsFor(std::uint64_t frames)
{
    // Two frames a point on average, at least a few points, at most the most.
    constexpr std::size_t kFewest = 10;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(frames / 2, kFewest, kReportIoPoints));
}

ReportSet ReportSetOf(const ReportInputs &inputs)
{
    const Statistics &stats = inputs.statistics;
    const ReportData &data = inputs.data;
    ReportSet set;
    set.ipdecodeVersion = inputs.header.ipdecodeVersion;
    set.moduleVersion = inputs.header.moduleVersion;
    set.captures.push_back({inputs.header.captureName, inputs.header.linkType, "", stats.StopText(), data.Frames(),
                            stats.Ipv4Messages(), stats.Fragments(), stats.Duplicates(), stats.Reassembled(),
                            inputs.analysisCounts.incomplete, stats.Rejected(), data.FirstMicros(), data.LastMicros()});
    for (const StatisticsRow &row : stats.Rows(inputs.analysisCounts)) {
        if (!TellsOfTheRun(row)) {
            set.statistics.push_back({row.label, CountOf(row.value), row.depth, row.topic, row.order});
        }
    }
    set.rejectedByCode = stats.RejectedByCode();
    if (data.Frames() != 0) {
        const IoGraph::Chart chart = data.Io().Points(IoGraph::kMaxBins);
        set.io = {chart.startMicros, std::max(chart.startMicros, data.LastMicros()), chart.intervalMicros, chart.points};
    }
    set.totalLengths = data.TotalLengths();
    set.fragmentsPerDatagram = data.FragmentsPerDatagram();
    set.reassembledSizes = data.ReassembledSizes();

    // One more than listed: the largest count left out bounds the rest.
    const Conversations &pairs = data.Pairs();
    set.conversations = pairs.Top(kDataConversations + 1);
    set.conversationsExact = pairs.Exact();
    set.conversationsBound = pairs.Exact() ? 0 : pairs.Bound();
    if (set.conversations.size() > kDataConversations) {
        const Conversation &first = set.conversations[kDataConversations];
        set.conversationsExact = false;
        set.conversationsBound = std::max(set.conversationsBound, first.Frames() + first.overcount);
        set.conversations.resize(kDataConversations);
    }
    set.conversationsOther = pairs.Tracked() - set.conversations.size();

    set.byFragments = AnalysisRows(inputs.analysis, &FlowCounts::fragments);
    set.byDuplicates = AnalysisRows(inputs.analysis, &FlowCounts::duplicates);
    set.byRejected = AnalysisRows(inputs.analysis, &FlowCounts::rejected);

    for (const PendingDatagram &d : inputs.incomplete) {
        AddRow(set.incomplete, RowOf(d, d.coveredBytes, d.totalBytes));
    }
    set.incomplete.total = std::max<std::uint64_t>(inputs.analysisCounts.incomplete, inputs.incomplete.size());
    // The analysis keeps the first of these datagrams and counts them all.
    const std::vector<NotableDatagram> &notable = inputs.analysis.Notable();
    std::uint64_t conflicting = 0;
    std::uint64_t overlapping = 0;
    std::uint64_t tooLarge = 0;
    for (const NotableDatagram &d : notable) {
        const auto over = static_cast<std::uint64_t>(std::max(d.overlapping, 0));
        const auto conflict = static_cast<std::uint64_t>(std::max(d.conflicting, 0));
        if (d.overlapping > 0) {
            AddRow(set.overlapping, RowOf(d, over, conflict));
            ++overlapping;
        }
        if (d.conflicting > 0) {
            AddRow(set.conflicting, RowOf(d, over, conflict));
            ++conflicting;
        }
        if (d.tooLargeBytes > 0) {
            AddRow(set.tooLarge, RowOf(d, d.tooLargeBytes, 0));
            ++tooLarge;
        }
    }
    const AnalysisTotals &totals = inputs.analysisCounts.totals;
    set.overlapping.total = std::max(totals.overlappingDatagrams, overlapping);
    set.conflicting.total = conflicting;
    set.tooLarge.total = std::max(totals.tooLarge, tooLarge);
    set.notableCut = notable.size() >= HostAnalysis::kNotableKept;

    const auto &entries = data.Expert().Entries();
    for (std::size_t k = 0; k < kExpertKindCount; ++k) {
        if (entries[k].count == 0) {
            continue;
        }
        ReportExpert entry{kExpertKinds[k].severity, std::string(kExpertKinds[k].summary), entries[k].count, {}};
        for (const std::int64_t frame : entries[k].frames) {
            entry.frames.push_back({0, frame});
        }
        set.expert.push_back(std::move(entry));
    }
    if (set.incomplete.total != 0) {
        ReportExpert entry{kIncompleteSeverity, std::string(kIncompleteSummary), set.incomplete.total, {}};
        for (const PendingDatagram &d : inputs.incomplete) {
            if (!d.frames.empty() && entry.frames.size() < kExpertFrames) {
                entry.frames.push_back({0, d.frames.front()});
            }
        }
        set.expert.push_back(std::move(entry));
    }
    return set;
}

void PutReport(OutputBuffer &out, const ReportSet &set)
{
    const ProtocolNames names;
    const std::string title = SetTitle(set);
    out.Put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
    // Nothing may be fetched: the page stands alone, even if a value slipped through.
    out.Put("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'\">\n");
    out.Put("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>IPv4 report: ");
    PutEscaped(out, title).Put("</title>\n<style>").Put(kStyle).Put("</style>\n</head>\n<body>\n");
    PutHeader(out, set);
    PutContents(out);
    PutStatistics(out, set.statistics);
    PutExpert(out, set);
    PutIoGraph(out, set);
    PutHistogram(out, "total-lengths", "IPv4 total length", "total length (bytes)", "frames", set.totalLengths);
    PutRejects(out, set.rejectedByCode);
    PutHistogram(out, "fragments-per-datagram", "Fragments per reassembled datagram", "fragments", "datagrams",
                 set.fragmentsPerDatagram);
    PutHistogram(out, "reassembled-sizes", "Reassembled datagram size", "rebuilt bytes", "datagrams",
                 set.reassembledSizes);
    PutConversations(out, set);
    const FlowSection tables[] = {
        {"flows-by-fragments", "Top flows by fragments", "fragments", set.byFragments, set.Fragments()},
        {"flows-by-duplicates", "Top flows by suspected duplicates", "duplicates", set.byDuplicates, set.Duplicates()},
        {"flows-by-rejects", "Top flows by rejected headers", "rejected", set.byRejected, set.Rejected()},
    };
    for (const FlowSection &table : tables) {
        PutFlowTable(out, table, names);
    }
    PutDatagramSections(out, set, names);
    PutCaptures(out, set);
    out.Put("<footer><p class=\"note\">Written by ipdecode ");
    PutEscaped(out, set.ipdecodeVersion).Put(".</p></footer>\n</body>\n</html>\n");
    out.EndRecord();
}

void PutReport(OutputBuffer &out, const ReportInputs &inputs)
{
    ReportSet set;
    MergeReport(set, ReportSetOf(inputs));
    PutReport(out, set);
}

} // namespace tsp::ipdecode
