// The pieces of the HTML report: the IO graph's intervals, the heaviest-
// flow summary, the histogram buckets, HTML escaping, and the page itself
// (escaped, bounded in size whatever the capture, every section present).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "AnalysisText.h"
#include "Conversations.h"
#include "ExpertInfo.h"
#include "HtmlText.h"
#include "JsonValue.h"
#include "IoGraph.h"
#include "LogHistogram.h"
#include "OutputBuffer.h"
#include "ReportData.h"
#include "ReportFile.h"
#include "Ipv4Builder.h"
#include "ReportPage.h"
#include "ReportSet.h"
#include "Statistics.h"
#include "TopFlows.h"
#include "SvgChart.h"

namespace {

namespace ipdecode = tsp::ipdecode;
using ipdecode::IoGraph;
using ipdecode::LogHistogram;
using ipdecode::TopFlows;

std::string TempPath(const std::string &name)
{
    return ::testing::TempDir() + "ipdecode-report-" + std::to_string(getpid()) + "-" + name;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the writer puts into an OutputBuffer, through a temporary file.
template <class Fill>
std::string Written(Fill fill)
{
    const std::string path = TempPath("out");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    {
        ipdecode::OutputBuffer out(fd);
        fill(out);
    }
    close(fd);
    std::string text = ReadFile(path);
    unlink(path.c_str());
    return text;
}

std::size_t Occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// ---- IO graph

constexpr std::array<bool, IoGraph::kSeriesCount> kIpv4Only{true, false, false, false};

IoGraph::Chart ChartOfSpan(std::uint64_t spanMicros)
{
    IoGraph graph;
    graph.Add(1'000'000, kIpv4Only);
    graph.Add(1'000'000 + static_cast<std::int64_t>(spanMicros), kIpv4Only);
    return graph.Points(500);
}

TEST(IoGraph, IntervalsGrowOneTwoTenAndKeepTheChartBetween100And500Points)
{
    struct Case {
        std::uint64_t span;
        std::uint64_t interval;
        std::size_t points;
    };
    const Case cases[] = {
        {0, 1, 1},          {99, 1, 100},        {499, 1, 500},       {500, 2, 251},
        {999, 2, 500},      {1000, 10, 101},     {4999, 10, 500},     {5000, 20, 251},
        {360'000, 1000, 361}, {3'600'000'000, 10'000'000, 361},
    };
    for (const Case &c : cases) {
        const IoGraph::Chart chart = ChartOfSpan(c.span);
        EXPECT_EQ(chart.intervalMicros, c.interval) << "span " << c.span;
        EXPECT_EQ(chart.points.size(), c.points) << "span " << c.span;
        EXPECT_EQ(chart.startMicros, 1'000'000);
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t span = 100 + random() % (std::uint64_t{1} << (10 + i % 40));
        const IoGraph::Chart chart = ChartOfSpan(span);
        EXPECT_GE(chart.points.size(), 100u) << "span " << span;
        EXPECT_LE(chart.points.size(), 500u) << "span " << span;
        // The last frame's interval is the last point.
        EXPECT_EQ(span / chart.intervalMicros + 1, chart.points.size()) << "span " << span;
    }
}

TEST(IoGraph, CoarseningKeepsEveryCountInItsInterval)
{
    IoGraph graph;
    std::array<std::uint64_t, IoGraph::kSeriesCount> expected{};
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> perInterval(360, 0);  // ten seconds each
    for (int i = 0; i < 100'000; ++i) {
        const std::int64_t at = i == 0 ? 0 : static_cast<std::int64_t>(random() % 3'600'000'000);
        const std::array<bool, IoGraph::kSeriesCount> flags{true, random() % 3 == 0, random() % 7 == 0,
                                                           random() % 11 == 0};
        for (std::size_t s = 0; s < flags.size(); ++s) {
            expected[s] += flags[s] ? 1 : 0;
        }
        perInterval[static_cast<std::size_t>(at / 10'000'000)] += 1;
        graph.Add(at, flags);
    }
    const IoGraph::Chart chart = graph.Points(500);
    ASSERT_EQ(chart.intervalMicros, 10'000'000u);
    std::array<std::uint64_t, IoGraph::kSeriesCount> totals{};
    for (std::size_t p = 0; p < chart.points.size(); ++p) {
        for (std::size_t s = 0; s < totals.size(); ++s) {
            totals[s] += chart.points[p][s];
        }
        EXPECT_EQ(chart.points[p][IoGraph::kIpv4], perInterval[p]) << "interval " << p;
    }
    EXPECT_EQ(totals, expected);
}

TEST(IoGraph, EarlierStampsCountInTheFirstIntervalAndExtremeStampsDoNotOverflow)
{
    IoGraph graph;
    graph.Add(5000, kIpv4Only);
    graph.Add(10, {true, true, false, false});
    graph.Add(INT64_MIN, {true, false, true, false});
    IoGraph::Chart chart = graph.Points(500);
    ASSERT_EQ(chart.points.size(), 1u);
    EXPECT_EQ(chart.points[0], (IoGraph::Counts{3, 1, 1, 0}));

    graph.Add(INT64_MAX, {true, false, false, true});
    chart = graph.Points(500);
    EXPECT_LE(chart.points.size(), 500u);
    EXPECT_EQ(chart.points.back()[IoGraph::kDuplicates], 1u);

    // From the very first stamp to the very last, with a repeat in between
    // that the graph takes without looking the bin up again.
    IoGraph wide;
    wide.Add(INT64_MIN, kIpv4Only);
    wide.Add(INT64_MIN + 1, kIpv4Only);
    wide.Add(0, kIpv4Only);
    wide.Add(0, kIpv4Only);
    wide.Add(INT64_MAX, kIpv4Only);
    wide.Add(INT64_MAX, kIpv4Only);
    chart = wide.Points(500);
    std::uint64_t total = 0;
    for (const IoGraph::Counts &point : chart.points) {
        total += point[IoGraph::kIpv4];
    }
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(chart.points.front()[IoGraph::kIpv4], 2u);
    EXPECT_EQ(chart.points.back()[IoGraph::kIpv4], 2u);
}

// ---- Heaviest flows

ipdecode::FlowKey Flow(std::uint32_t n) { return {0x0A000000u + n, 0xC0000200u + (n % 7), 17}; }

TEST(TopFlows, CountsExactlyUpToItsCapacityLargestFirstTiesInKeyOrder)
{
    TopFlows flows(8);
    const std::vector<std::pair<std::uint32_t, int>> events = {{3, 5}, {1, 9}, {2, 5}, {4, 1}, {5, 2}};
    for (const auto &[flow, count] : events) {
        for (int i = 0; i < count; ++i) {
            flows.Add(Flow(flow));
        }
    }
    EXPECT_TRUE(flows.Exact());
    EXPECT_EQ(flows.Total(), 22u);
    EXPECT_EQ(flows.Tracked(), 5u);
    const std::vector<TopFlows::Entry> top = flows.Top(3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].key, Flow(1));
    EXPECT_EQ(top[0].count, 9u);
    EXPECT_EQ(top[1].key, Flow(2));  // 2 and 3 both 5: 2's source is lower
    EXPECT_EQ(top[2].key, Flow(3));
    EXPECT_EQ(top[2].overcount, 0u);
    EXPECT_EQ(flows.Top(50).size(), 5u);
}

TEST(TopFlows, HeavyFlowsOutliveAFloodOfNewOnesAndNoCountIsTooLow)
{
    constexpr std::size_t kCapacity = 64;
    TopFlows flows(kCapacity);
    std::map<std::uint32_t, std::uint64_t> truth;
    std::mt19937 random(3);
    std::uint32_t next = 1000;
    for (int i = 0; i < 200'000; ++i) {
        // Three tenths of the events go to ten heavy flows, the rest mostly
        // to flows never seen again (a scan).
        const std::uint32_t flow =
            random() % 10 < 3 ? random() % 10 : (random() % 4 == 0 ? 100 + random() % 50 : next++);
        flows.Add(Flow(flow));
        ++truth[flow];
    }
    EXPECT_FALSE(flows.Exact());
    EXPECT_EQ(flows.Total(), 200'000u);
    EXPECT_EQ(flows.Tracked(), kCapacity);
    std::map<std::uint32_t, std::uint64_t> bySource;
    for (const auto &[flow, count] : truth) {
        bySource[Flow(flow).source] = count;
    }
    const std::vector<TopFlows::Entry> all = flows.Top(kCapacity);
    std::uint64_t smallest = UINT64_MAX;
    for (const TopFlows::Entry &e : all) {
        const std::uint64_t real = bySource[e.key.source];
        EXPECT_GE(e.count, real);
        EXPECT_LE(e.count - e.overcount, real);
        smallest = std::min(smallest, e.count);
    }
    // Every flow above the smallest count is in the summary: the ten heavy ones.
    const std::vector<TopFlows::Entry> top = flows.Top(10);
    for (std::uint32_t heavy = 0; heavy < 10; ++heavy) {
        EXPECT_GT(truth[heavy], smallest);
        EXPECT_TRUE(std::any_of(top.begin(), top.end(), [&](const auto &e) { return e.key == Flow(heavy); }))
            << "heavy flow " << heavy;
    }
}

// ---- Histogram buckets

TEST(LogHistogram, SmallValuesExactThenFourBucketsPerDoubling)
{
    struct Case {
        std::uint64_t value, low, high;
    };
    const Case cases[] = {
        {0, 0, 0},          {15, 15, 15},       {16, 16, 19},          {19, 16, 19},
        {20, 20, 23},       {31, 28, 31},       {32, 32, 39},          {1500, 1280, 1535},
        {1536, 1536, 1791}, {65535, 57344, 65535}, {UINT64_MAX, 0xE000000000000000ull, UINT64_MAX},
    };
    for (const Case &c : cases) {
        LogHistogram histogram;
        histogram.Add(c.value);
        const std::vector<LogHistogram::Bucket> buckets = histogram.Buckets();
        ASSERT_EQ(buckets.size(), 1u) << c.value;
        EXPECT_EQ(buckets[0].low, c.low) << c.value;
        EXPECT_EQ(buckets[0].high, c.high) << c.value;
        EXPECT_EQ(buckets[0].count, 1u);
    }
}

TEST(LogHistogram, BucketsRunFromTheFirstFilledToTheLastWithGapsShown)
{
    LogHistogram histogram;
    EXPECT_TRUE(histogram.Buckets().empty());
    for (const std::uint64_t v : {60u, 60u, 1500u, 40u}) {
        histogram.Add(v);
    }
    const std::vector<LogHistogram::Bucket> buckets = histogram.Buckets();
    ASSERT_FALSE(buckets.empty());
    EXPECT_EQ(buckets.front().low, 40u);
    EXPECT_EQ(buckets.back().high, 1535u);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        total += buckets[i].count;
        if (i > 0) {
            EXPECT_EQ(buckets[i].low, buckets[i - 1].high + 1);
        }
    }
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(histogram.Total(), 4u);
}

// ---- Text and numbers

TEST(HtmlText, EscapesMarkupQuotesAndControlCharacters)
{
    EXPECT_EQ(Written([](auto &o) { ipdecode::PutEscaped(o, "<a href='x'>&\"\x01\x7f" "caf\xc3\xa9"); }),
              "&lt;a href=&#39;x&#39;&gt;&amp;&quot;\xEF\xBF\xBD\xEF\xBF\xBD" "caf\xc3\xa9");
    EXPECT_EQ(ipdecode::FixedText(2.345, 1), "2.3");
    EXPECT_EQ(ipdecode::FixedText(1.0 / 0.0, 2), "0");
}

TEST(SvgChart, AxisStepsAreOneTwoOrFiveTimesAPowerOfTen)
{
    const std::pair<double, double> cases[] = {{0, 1}, {-3, 1}, {0.3, 0.5}, {1, 1}, {1.1, 2}, {3, 5},
                                               {7, 10}, {0.04, 0.05}, {250, 500}, {2000, 2000}};
    for (const auto &[value, step] : cases) {
        EXPECT_DOUBLE_EQ(ipdecode::NiceStep(value), step) << value;
    }
}

// ---- The collector and the page

ipdecode::PassDigest Digest(std::int32_t totalLength)
{
    ipdecode::PassDigest digest;
    digest.totalLength = totalLength;
    return digest;
}

TEST(ReportData, CountsWhatTheModuleReportedOverTime)
{
    ipdecode::ReportData data;
    ipdecode::PassOutcome outcome;
    ipdecode::PassDigest held = Digest(1500);
    held.moreFragments = true;
    held.fragment = ipdecode::PassDigest::Fragment::Held;
    ipdecode::PassDigest completing = Digest(548);
    completing.fragmentOffsetUnits = 185;
    completing.fragment = ipdecode::PassDigest::Fragment::Reassembled;
    completing.fragmentFrames = {1, 2};
    ipdecode::PassDigest rejected;
    rejected.corruptedCode = 15;
    ipdecode::PassDigest duplicate = Digest(60);
    duplicate.duplicated = true;

    std::vector<std::uint8_t> header(20, 0);
    header[9] = 17;
    header[12] = 10, header[15] = 1;
    header[16] = 192, header[19] = 2;
    const std::optional<ipdecode::FlowKey> flow = ipdecode::FlowOfHeader(header);
    ASSERT_TRUE(flow.has_value());
    EXPECT_EQ(*flow, (ipdecode::FlowKey{0x0A000001u, 0xC0000002u, 17}));
    EXPECT_FALSE(ipdecode::FlowOfHeader(std::span(header).first(19)).has_value());

    const ipdecode::FrameFindings none;
    data.Message({100, 1, 1514}, flow, outcome, held, none);
    outcome.payloadLength = 2008;
    data.Message({200, 2, 582}, flow, outcome, completing, none);
    data.Message({300, 3, 60}, std::nullopt, outcome, rejected, none);
    data.Skipped(50);
    data.Message({400, 5, 74}, flow, outcome, duplicate, none);

    EXPECT_EQ(data.Frames(), 5u);
    EXPECT_EQ(data.FirstMicros(), 50);
    EXPECT_EQ(data.LastMicros(), 400);
    ASSERT_EQ(data.Pairs().Top(2).size(), 1u);
    EXPECT_EQ(data.Pairs().Top(1)[0].Frames(), 3u);
    EXPECT_EQ(data.Pairs().Top(1)[0].Bytes(), 1514u + 582 + 74);
    const auto &expert = data.Expert().Entries();
    EXPECT_EQ(expert[0].count, 1u);  // the rejected header, in frame 3
    EXPECT_EQ(expert[0].frames, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(data.TotalLengths().Total(), 3u);
    ASSERT_EQ(data.FragmentsPerDatagram().Buckets().size(), 1u);
    EXPECT_EQ(data.FragmentsPerDatagram().Buckets()[0].low, 2u);
    ASSERT_EQ(data.ReassembledSizes().Buckets().size(), 1u);
    EXPECT_EQ(data.ReassembledSizes().Buckets()[0].low, 1792u);  // 2008 in 1792-2047
    const IoGraph::Chart chart = data.Io().Points(500);
    // From the first frame read (100 us) to 400 us; the one at 50 counts in the first.
    ASSERT_EQ(chart.points.size(), 301u);
    IoGraph::Counts totals{};
    for (const IoGraph::Counts &point : chart.points) {
        for (std::size_t s = 0; s < totals.size(); ++s) {
            totals[s] += point[s];
        }
    }
    EXPECT_EQ(totals, (IoGraph::Counts{4, 2, 1, 1}));
}

// A capture as the run would feed it: the module's digest and the frame's
// bytes for ipdecode's own analysis, counted by the statistics too.
struct Page {
    ipdecode::ReportHeader header{"<script>alert(1)</script>.pcap", "1 (EN10MB: Ethernet)", "1.0", "IP 1.0"};
    ipdecode::Statistics stats;
    ipdecode::HostAnalysis analysis;
    ipdecode::ReportData data;
    std::int32_t frame = 0;

    void Message(std::int64_t time, const tsp::test::Ipv4Fields &fields, const ipdecode::PassDigest &digest)
    {
        const std::vector<std::uint8_t> bytes = tsp::test::BuildIpv4(fields);
        ipdecode::PassOutcome outcome;
        outcome.status = digest.corruptedCode >= 0 ? E_FAIL : S_OK;
        ++frame;
        stats.FrameRead();
        stats.Message(static_cast<std::uint64_t>(frame), outcome, digest);
        const ipdecode::FrameFindings &findings = analysis.Frame({frame, time, time / 1000, bytes, 0, false}, outcome, digest);
        data.Message({time, frame, bytes.size()}, ipdecode::FlowOfHeader(bytes), outcome, digest, findings);
    }

    std::string Render()
    {
        std::vector<ipdecode::PendingDatagram> incomplete;
        const std::size_t count = analysis.VisitIncomplete(
            ipdecode::kReportTopRows, [&](const ipdecode::PendingDatagram &d) { incomplete.push_back(d); });
        const ipdecode::AnalysisCounts counts = ipdecode::AnalysisCounts::Of(analysis, count);
        return Written([&](auto &o) { ipdecode::PutReport(o, {header, stats, analysis, counts, incomplete, data}); });
    }
};

TEST(ReportPage, EscapesTheCaptureNameAndLinksCountsToTheirSections)
{
    Page page;
    tsp::test::Ipv4Fields fields;
    fields.source = 0xC0000201;
    fields.destination = 0xC0000202;
    fields.payload = tsp::test::PatternBytes(20);
    page.Message(0, fields, Digest(40));
    ipdecode::PassDigest rejected;
    rejected.corruptedCode = 15;
    page.Message(1000, fields, rejected);
    const std::string html = page.Render();

    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;.pcap"), std::string::npos);
    EXPECT_EQ(html.find("http:"), html.find("http://www.w3.org/2000/svg"));  // only SVG's namespace name
    EXPECT_NE(html.find("Content-Security-Policy"), std::string::npos);
    for (const char *id : {"statistics", "io-graph", "total-lengths", "rejects", "fragments-per-datagram",
                           "reassembled-sizes", "conversations", "flows-by-fragments", "flows-by-duplicates",
                           "flows-by-rejects", "incomplete", "overlapping", "conflicting", "too-large", "expert",
                           "captures"}) {
        EXPECT_EQ(Occurrences(html, std::string("<section id=\"") + id + "\">"), 1u) << id;
    }
    EXPECT_EQ(Occurrences(html, "<a href=\"#rejects\">1</a>"), 2u);  // rejected headers, code 15
    EXPECT_EQ(Occurrences(html, "<a href=\"#conversations\">2</a>"), 1u);
    EXPECT_EQ(Occurrences(html, "<a href=\"#incomplete\">0</a>"), 2u);
    EXPECT_NE(html.find("<td class=\"n\">0</td>"), std::string::npos);  // GRE: no section, no link
    // 1 ms of two frames: a few intervals of 200 us, not 101 of 10 us.
    EXPECT_EQ(Occurrences(html, "data-points=\"6\""), 1u);
    EXPECT_NE(html.find("<rect class=\"bar\" data-count=\"1\""), std::string::npos);
    EXPECT_NE(html.find("<td>192.0.2.1</td><td>192.0.2.2</td><td class=\"n\">2</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"sev\">error</td><td>rejected header</td><td class=\"n\">1</td>"),
              std::string::npos);
}

// A stopped run's page says so in its header; a whole run's has no such item.
TEST(ReportPage, TheHeaderSaysTheRunWasStopped)
{
    Page page;
    page.stats.Ended(3, 0);
    EXPECT_EQ(page.Render().find("<dt>run</dt>"), std::string::npos);
    page.stats.Ended(3, SIGINT);
    EXPECT_NE(page.Render().find("<dt>run</dt><dd>stopped by SIGINT after frame 3</dd>"), std::string::npos);
}

TEST(ReportPage, StaysSmallOnAHugeCaptureOfManyFlows)
{
    Page page;
    std::mt19937_64 random(5);
    constexpr int kMessages = 200'000;
    for (int i = 0; i < kMessages; ++i) {
        tsp::test::Ipv4Fields fields;
        // Every message its own flow, over ten years.
        fields.source = 0x0A000000u + static_cast<std::uint32_t>(i);
        fields.identification = static_cast<std::uint16_t>(random());
        fields.payload.resize(random() % 1400);
        ipdecode::PassDigest digest = Digest(static_cast<std::int32_t>(20 + fields.payload.size()));
        digest.duplicated = random() % 5 == 0;
        digest.corruptedCode = random() % 9 == 0 ? static_cast<std::int32_t>(random() % 30) : -1;
        if (random() % 10 == 0) {
            digest.fragment = ipdecode::PassDigest::Fragment::Reassembled;
            digest.fragmentCount = static_cast<std::int32_t>(2 + random() % 8000);
        }
        page.Message(static_cast<std::int64_t>(random() % 315'360'000'000'000), fields, digest);
    }
    const std::string html = page.Render();
    EXPECT_LT(html.size(), 300'000u);
    EXPECT_EQ(Occurrences(html, "<table class=\"flows"), 4u - 1);  // conversations; no fragments
    // Three tables of top rows, and the one capture.
    EXPECT_EQ(Occurrences(html, "<tr><td class=\"n\">"), 3u * ipdecode::kReportTopRows + 1);
    EXPECT_EQ(Occurrences(html, " more conversations</td>"), 1u);
    EXPECT_EQ(Occurrences(html, "<p class=\"note\">More conversations than could be followed one by one"), 1u);
    EXPECT_EQ(html.find(">0.0 %<"), std::string::npos);
}

TEST(ReportFile, NamesTheFileThatCannotBeOpenedOrWritten)
{
    ipdecode::ReportFile missing;
    EXPECT_FALSE(missing.Open("/nonexistent-folder/report.html"));
    EXPECT_EQ(missing.Error(), "/nonexistent-folder/report.html: cannot write: No such file or directory");

    Page page;
    const std::vector<ipdecode::PendingDatagram> none;
    const ipdecode::AnalysisCounts counts;
    const ipdecode::ReportInputs inputs{page.header, page.stats, page.analysis, counts, none, page.data};
    ipdecode::ReportFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_FALSE(full.Write(inputs));
    EXPECT_EQ(full.Error(), "/dev/full: cannot write: No space left on device");

    const std::string path = TempPath("report.html");
    ipdecode::ReportFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.Write(inputs));
    const std::string html = ReadFile(path);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    unlink(path.c_str());
}

TEST(ReportPage, ModuleVersionFromItsDescription)
{
    EXPECT_EQ(ipdecode::ModuleVersionText("<?xml version=\"1.0\"?>\n<Tessal:ProtocolDecoder Name=\"IP\" Family=\"x\" "
                                          "Version=\"1.0\" Vendor=\"v\">\n<Tessal:Binding Version=\"9\"/>"),
              "IP 1.0");
    EXPECT_EQ(ipdecode::ModuleVersionText(""), "");
    EXPECT_EQ(ipdecode::ModuleVersionText("<Tessal:ProtocolDecoder Name=\"IP\">"), "IP");
}

// ---- Conversations, the expert list, the IO graph's drawing

TEST(ReportShare, ShowsTheDigitsASmallShareNeedsAndNeverZeroForSomething)
{
    const struct {
        std::uint64_t count, total;
        const char *text;
    } kCases[] = {
        {0, 10, "0 %"},          {1, 3, "33.3 %"},           {1, 1, "100.0 %"},
        {5, 1000, "0.50 %"},     {20, 300'000, "0.0067 %"}, {1, 300'000, "0.0003 %"},
        {1, 1'000'000'000, "<0.0001 %"},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(ipdecode::ShareText(c.count, c.total), c.text) << c.count << " of " << c.total;
    }
}

TEST(Conversations, BothDirectionsOfAPairInOneRowWithFramesAndBytesEachWay)
{
    ipdecode::Conversations pairs;
    pairs.Add(0xC0000202, 0xC0000201, 100, 50);  // B -> A first
    pairs.Add(0xC0000201, 0xC0000202, 60, 10);   // an earlier stamp
    pairs.Add(0xC0000201, 0xC0000202, 40, 90);
    pairs.Add(0x0A000001, 0x0A000002, 1500, 70);
    const std::vector<ipdecode::Conversation> top = pairs.Top(5);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].a, 0xC0000201u);
    EXPECT_EQ(top[0].b, 0xC0000202u);
    EXPECT_EQ(top[0].frames, (std::array<std::uint64_t, 2>{2, 1}));
    EXPECT_EQ(top[0].bytes, (std::array<std::uint64_t, 2>{100, 100}));
    EXPECT_EQ(top[0].firstMicros, 10);
    EXPECT_EQ(top[0].lastMicros, 90);
    EXPECT_EQ(top[1].Frames(), 1u);
    EXPECT_TRUE(pairs.Exact());
    EXPECT_EQ(pairs.Bound(), 0u);

    // Past its capacity a heavy pair stays, counted no higher than it sent.
    for (std::uint32_t i = 0; i < 3 * ipdecode::Conversations::kCapacity; ++i) {
        pairs.Add(0x0B000000u + i, 0x0C000000u, 1, 100);
        pairs.Add(0xC0000201, 0xC0000202, 1, 100);
    }
    EXPECT_FALSE(pairs.Exact());
    EXPECT_GE(pairs.Bound(), 1u);
    const ipdecode::Conversation heavy = pairs.Top(1)[0];
    EXPECT_EQ(heavy.a, 0xC0000201u);
    EXPECT_EQ(heavy.Frames(), 3 + 3 * ipdecode::Conversations::kCapacity);
}

TEST(ExpertLog, EveryKindOfMarkCountedWithItsFirstFrames)
{
    ipdecode::ExpertLog log;
    ipdecode::FrameFindings conflicting;
    conflicting.overlap = conflicting.conflicting = true;
    ipdecode::PassDigest duplicate;
    duplicate.duplicated = true;
    const ipdecode::FrameFindings none;
    const ipdecode::PassDigest plain;
    ipdecode::FrameFindings retransmission;
    retransmission.retransmissionOf = 4;
    for (std::int64_t frame = 1; frame <= 25; ++frame) {
        log.Frame(frame, {conflicting, plain});
    }
    log.Frame(30, {none, duplicate});
    log.Frame(31, {retransmission, plain});
    log.Frame(32, {none, plain});

    const auto count = [&](std::string_view summary) {
        for (std::size_t k = 0; k < ipdecode::kExpertKindCount; ++k) {
            if (ipdecode::kExpertKinds[k].summary == summary) {
                return log.Entries()[k];
            }
        }
        ADD_FAILURE() << "no kind " << summary;
        return ipdecode::ExpertLog::Entry{};
    };
    EXPECT_EQ(count("overlap, conflicting").count, 25u);
    EXPECT_EQ(count("overlap, conflicting").frames, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(count("overlap").count, 0u);  // the conflicting ones are not counted twice
    EXPECT_EQ(count("suspected duplicate").frames, (std::vector<std::int64_t>{30}));
    EXPECT_EQ(count("retransmission of a datagram rebuilt before").frames, (std::vector<std::int64_t>{31}));
    std::uint64_t all = 0;
    for (const auto &entry : log.Entries()) {
        all += entry.count;
    }
    EXPECT_EQ(all, 27u);
}

// Each kind is told by the findings' fields, the kinds the summary line's
// text names among them; a frame with none of them is given no kind.
TEST(ExpertLog, EachKindIsToldByTheFindingsAsTheLineNamesIt)
{
    struct Case {
        void (*set)(ipdecode::FrameFindings &);
        std::vector<std::string_view> kinds;
    };
    const Case cases[] = {
        {[](ipdecode::FrameFindings &) {}, {}},
        {[](ipdecode::FrameFindings &f) { f.overlap = true; }, {"overlap"}},
        {[](ipdecode::FrameFindings &f) { f.overlap = f.conflicting = true; }, {"overlap, conflicting"}},
        {[](ipdecode::FrameFindings &f) { f.oversize = true; }, {"oversize (beyond 65535 bytes)"}},
        {[](ipdecode::FrameFindings &f) { f.tooLargeBytes = 70000; },
         {"datagram too large to rebuild behind its headers"}},
        {[](ipdecode::FrameFindings &f) { f.tooLargeBytes = f.illegalLength = 65640; },
         {"illegal: reassembled length > 65535", "datagram too large to rebuild behind its headers"}},
        {[](ipdecode::FrameFindings &f) { f.tooLargeBytes = 65535, f.rebuiltByHost = true; },
         {"datagram too large to rebuild behind its headers",
          "rebuilt by ipdecode (beyond the module's message limit)"}},
        {[](ipdecode::FrameFindings &f) { f.leftover = {11, 48, 71, 20}; },
         {"rebuilt with a fragment held from an earlier datagram with this key"}},
        {[](ipdecode::FrameFindings &f) { f.retransmissionOf = 3; }, {"retransmission of a datagram rebuilt before"}},
        {[](ipdecode::FrameFindings &f) { f.checksumNotVerified = true; }, {"checksum not verified (0)"}},
        // Marks the expert list has no kind of, but that a frame may carry.
        {[](ipdecode::FrameFindings &f) { f.overlappingFragments = 2; }, {}},
        {[](ipdecode::FrameFindings &f) { f.duplicateNamed = true; }, {}},
    };
    const ipdecode::PassDigest plain;
    for (const Case &c : cases) {
        ipdecode::FrameFindings findings;
        c.set(findings);
        std::string text;
        ipdecode::AppendMarks(text, findings, true);
        ipdecode::ExpertLog log;
        log.Frame(7, {findings, plain});
        std::vector<std::string_view> given;
        for (std::size_t k = 0; k < ipdecode::kExpertKindCount; ++k) {
            if (log.Entries()[k].count != 0) {
                given.push_back(ipdecode::kExpertKinds[k].summary);
                EXPECT_EQ(log.Entries()[k].frames, (std::vector<std::int64_t>{7})) << text;
            }
        }
        std::sort(given.begin(), given.end());
        std::vector<std::string_view> kinds = c.kinds;
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(given, kinds) << "marks: " << text;
        EXPECT_EQ(ipdecode::AnyMark(findings), !text.empty()) << "marks: " << text;
    }
}

std::string LineChartOf(std::vector<std::uint64_t> frames, std::vector<std::uint64_t> small, double lastShare)
{
    ipdecode::LineChart chart{"chart-io", "io", "s", 0, 0.01, {}, lastShare};
    chart.series.push_back({"ipv4", "IPv4 frames", "#000", std::move(frames), false});
    chart.series.push_back({"duplicates", "duplicates", "#111", std::move(small), true});
    return Written([&](auto &out) { ipdecode::PutLineChart(out, chart); });
}

TEST(SvgChart, ASmallSeriesHasItsOwnAxisAndAPartialLastIntervalIsDrawnApart)
{
    // Duplicates a thousandth of the frames: on the right axis they reach
    // the top of the plot instead of lying on its floor.
    const std::string whole = LineChartOf({1000, 1000, 1000}, {0, 1, 0}, 1);
    EXPECT_NE(whole.find("right axis"), std::string::npos);
    // Its peak at the top of the plot (y 14), as the frames' is.
    EXPECT_NE(whole.find("<polyline class=\"series right\" data-series=\"duplicates\" stroke=\"#111\" "
                         "data-values=\"0 1 0\" points=\"209.3,256.0 484.0,14.0 758.7,256.0\""),
              std::string::npos);
    EXPECT_EQ(whole.find("data-partial"), std::string::npos);
    EXPECT_EQ(Occurrences(whole, "<circle class=\"dot\""), 6u);  // few points: each marked

    // The last interval half covered: its 500 frames are drawn at the
    // rate of 1000, dashed and apart, and labelled.
    const std::string partial = LineChartOf({1000, 1000, 500}, {0, 1, 0}, 0.5);
    EXPECT_NE(partial.find("data-partial=\"0.500\""), std::string::npos);
    EXPECT_EQ(Occurrences(partial, "<polyline class=\"partial\""), 2u);
    EXPECT_NE(partial.find("last interval partial (50 % covered), drawn at its rate"), std::string::npos);
    const std::size_t line = partial.find("<polyline class=\"partial\" data-series=\"ipv4\"");
    ASSERT_NE(line, std::string::npos);
    const std::string points = partial.substr(line, partial.find("\"><title>", line) - line);
    EXPECT_EQ(Occurrences(points, ",14.0"), 2u) << points;  // level with the whole intervals, at the top

    // A sliver of an interval says little of its rate: drawn as counted.
    const std::string sliver = LineChartOf({1000, 1000, 100}, {0, 1, 0}, 0.1);
    EXPECT_NE(sliver.find("last interval partial (10 % covered), drawn as counted"), std::string::npos);
    EXPECT_NE(sliver.find("<circle class=\"dot\" fill=\"#000\" cx=\"758.7\" cy=\"231.8\" r=\"2\"/>"),
              std::string::npos);
}

TEST(ReportPage, AShortCaptureGetsAFewIntervalsAndALongOneAtMostTheMost)
{
    EXPECT_EQ(ipdecode::IoPointsFor(0), 10u);
    EXPECT_EQ(ipdecode::IoPointsFor(44), 22u);
    EXPECT_EQ(ipdecode::IoPointsFor(300'000), ipdecode::kReportIoPoints);
}

// ---- The report data file and the merge

TEST(JsonValue, ReadsWhatTheDataFileWritesAndSaysWhereTextIsNotJson)
{
    std::string error;
    const std::optional<ipdecode::JsonValue> value =
        ipdecode::ParseJson(R"( {"a":[1,-2,"x\"\u00e9\ud83d\ude00"],"b":{"c":true,"d":null}} )", error);
    ASSERT_TRUE(value.has_value()) << error;
    const ipdecode::JsonValue *a = value->Find("a");
    ASSERT_TRUE(a != nullptr && a->IsArray() && a->items.size() == 3);
    EXPECT_EQ(a->items[0].Unsigned(), 1u);
    EXPECT_EQ(a->items[1].Signed(), -2);
    EXPECT_FALSE(a->items[1].Unsigned().has_value());
    EXPECT_EQ(a->items[2].text, "x\"\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(value->Find("b")->Find("c")->boolean);

    const struct {
        const char *text;
        const char *error;
    } kBad[] = {
        {"", "the text ends before a value at byte 0"},
        {"{\"a\":1,}", "an object member without its name at byte 7"},
        {"[1 2]", "an array without its closing bracket at byte 3"},
        {"\"open", "a string without its closing quote at byte 5"},
        {"{} x", "text after the value at byte 3"},
    };
    for (const auto &bad : kBad) {
        EXPECT_FALSE(ipdecode::ParseJson(bad.text, error).has_value()) << bad.text;
        EXPECT_EQ(error, bad.error) << bad.text;
    }
    EXPECT_FALSE(ipdecode::ParseJson(std::string(100, '[') + std::string(100, ']'), error).has_value());
    EXPECT_EQ(error.rfind("values nested too deep", 0), 0u);
}

// The set of one small capture as the run makes it.
ipdecode::ReportSet SetOf(const std::string &name, std::int64_t start, std::uint32_t host, int datagrams)
{
    Page page;
    page.header.captureName = name;
    for (int i = 0; i < datagrams; ++i) {
        tsp::test::Ipv4Fields fields;
        fields.source = 0xC0000201;
        fields.destination = host;
        fields.identification = static_cast<std::uint16_t>(i);
        fields.payload = tsp::test::PatternBytes(20);
        ipdecode::PassDigest digest = Digest(40);
        digest.duplicated = i % 2 == 1;
        page.Message(start + 1000 * i, fields, digest);
    }
    std::vector<ipdecode::PendingDatagram> incomplete;
    const ipdecode::AnalysisCounts counts = ipdecode::AnalysisCounts::Of(page.analysis, 0);
    return ipdecode::ReportSetOf({page.header, page.stats, page.analysis, counts, incomplete, page.data});
}

std::string PageOf(const ipdecode::ReportSet &set)
{
    return Written([&](auto &out) { ipdecode::PutReport(out, set); });
}

TEST(ReportSet, TheDataFileReadsBackAsTheSameSetAndTheSamePage)
{
    const ipdecode::ReportSet set = SetOf("a<b>.pcap", 1'700'000'000'000'000, 0xC0000202, 7);
    const std::string text = ipdecode::ReportDataText(set);
    std::string error;
    const std::optional<ipdecode::ReportSet> read = ipdecode::ReadReportData(text, "a.json", error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(ipdecode::ReportDataText(*read), text);
    ipdecode::ReportSet direct;
    ipdecode::MergeReport(direct, set);
    ipdecode::ReportSet fromFile;
    ipdecode::MergeReport(fromFile, *read);
    EXPECT_EQ(PageOf(fromFile), PageOf(direct));
}

TEST(ReportSet, RefusesAnotherVersionOrBrokenDataNamingTheFile)
{
    const std::string good = ipdecode::ReportDataText(SetOf("a.pcap", 0, 0xC0000202, 2));
    std::string newer = good;
    newer.replace(newer.find(":1,"), 3, ":2,");
    std::string broken = good;
    broken.replace(broken.find("\"frames\":2"), 10, "\"frames\":-2");
    std::string elsewhere = good;
    elsewhere.replace(elsewhere.find("[[0,"), 4, "[[5,");  // an expert frame of a capture not listed
    const struct {
        std::string text;
        const char *error;
    } kCases[] = {
        {newer, "d/a.json: report data version 2, but this ipdecode reads version 1 only"},
        {"{\"statistics\":[]}", "d/a.json: not ipdecode report data (no \"ipdecode_report_data\" version)"},
        {good.substr(0, good.size() / 2), "d/a.json: report data: not JSON: "},
        {broken, "d/a.json: report data: frames is not a whole number in range"},
        {elsewhere, "d/a.json: report data: an expert frame of capture 5, which the captures do not list"},
    };
    for (const auto &c : kCases) {
        std::string error;
        EXPECT_FALSE(ipdecode::ReadReportData(c.text, "d/a.json", error).has_value()) << c.error;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error);
    }
}

TEST(ReportSet, MergesCapturesInOneFunctionWhateverTheirCount)
{
    // Two captures a day apart, the second with a coarser IO interval.
    ipdecode::ReportSet first = SetOf("one.pcap", 1'700'000'000'000'000, 0xC0000202, 4);
    ipdecode::ReportSet second = SetOf("two.pcap", 1'700'086'400'000'000, 0xC0000202, 6);
    ipdecode::ReportSet set;
    ipdecode::MergeReport(set, first);
    ipdecode::MergeReport(set, second);

    ASSERT_EQ(set.captures.size(), 2u);
    EXPECT_EQ(set.Frames(), 10u);
    EXPECT_EQ(set.statistics.front().label, "frames read");
    EXPECT_EQ(set.statistics.front().count, 10u);
    ASSERT_EQ(set.conversations.size(), 1u);  // the same pair in both
    EXPECT_EQ(set.conversations[0].Frames(), 10u);
    EXPECT_EQ(set.conversations[0].lastMicros - set.conversations[0].firstMicros, 86'400'000'000 + 5000);
    IoGraph::Counts io{};
    for (const IoGraph::Counts &bin : set.io.bins) {
        for (std::size_t s = 0; s < io.size(); ++s) {
            io[s] += bin[s];
        }
    }
    EXPECT_EQ(io, (IoGraph::Counts{10, 0, 0, 5}));
    EXPECT_LE(set.io.bins.size(), IoGraph::kMaxBins);
    EXPECT_EQ(set.io.startMicros, 1'700'000'000'000'000);
    ASSERT_EQ(set.expert.size(), 1u);
    EXPECT_EQ(set.expert[0].count, 5u);
    // The second capture's frames name it: index 1.
    ASSERT_EQ(set.expert[0].frames.size(), 5u);
    EXPECT_EQ(set.expert[0].frames[2].capture, 1u);
    EXPECT_EQ(set.expert[0].frames[2].frame, 2);

    // Fifteen hundred captures, each its own pair: the set stays bounded
    // and its page under a megabyte.
    ipdecode::ReportSet many;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        ipdecode::MergeReport(many, SetOf("capture-" + std::to_string(i) + ".pcap",
                                          1'700'000'000'000'000 + i * 60'000'000ll, 0x0A000000u + i, 3 + i % 5));
    }
    EXPECT_EQ(many.captures.size(), 1500u);
    EXPECT_EQ(many.conversations.size(), 1500u);
    EXPECT_TRUE(many.conversationsExact);
    EXPECT_EQ(many.expert[0].frames.size(), ipdecode::kExpertFrames);
    const std::string html = PageOf(many);
    EXPECT_LT(html.size(), 1'000'000u);
    EXPECT_NE(html.find("<h1>IPv4 report: 1500 captures</h1>"), std::string::npos);
}

} // namespace
