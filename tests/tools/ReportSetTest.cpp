// The report of a set of captures end to end: --report-data beside a
// capture's run, --report-from over the files, and the page of one capture
// made either way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "IpdecodeRun.h"
#include "LinkLayer.h"
#include "MixedCapture.h"

namespace {

using tsp::test::MaskTimings;
using tsp::test::ReadFile;
using tsp::test::RunIpdecode;
using tsp::test::RunResult;
using tsp::test::TempPath;

const std::vector<std::string> kSamples = {"samples/corner-cases.pcapng", "samples/frag-mixed.pcap",
                                           "samples/anomalies.pcap"};

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::size_t Occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

// The page of one capture is the page of the set of its data alone.
TEST(ReportOfASet, TheDirectPageOfACaptureIsThePageOfItsDataAlone)
{
    const std::string direct = TempPath("direct.html");
    const std::string data = TempPath("one.json");
    const std::string list = TempPath("one.list");
    const std::string merged = TempPath("merged.html");
    WriteText(list, data + "\n");
    for (const std::string &sample : kSamples) {
        const RunResult page = RunIpdecode({"-q", "--report", direct, sample});
        ASSERT_EQ(page.status, 0) << page.err;
        const RunResult written = RunIpdecode({"-q", "--report-data", data, sample});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_EQ(ReadFile(data).rfind("{\"ipdecode_report_data\":1,", 0), 0u);
        const RunResult from = RunIpdecode({"--report-from", list, "--report", merged});
        ASSERT_EQ(from.status, 0) << from.err;
        EXPECT_EQ(from.out + from.err, "");
        EXPECT_EQ(ReadFile(merged), ReadFile(direct)) << sample;
    }
    for (const std::string &path : {direct, data, list, merged}) {
        std::remove(path.c_str());
    }
}

TEST(ReportOfASet, TheSetsPageSumsItsCapturesAndLinksEachToItsOwnPage)
{
    const std::string folder = TempPath("set");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/pages").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/data").c_str(), 0700), 0);
    std::string list;
    std::uint64_t frames = 0;
    std::uint64_t duplicates = 0;
    for (const std::string &sample : kSamples) {
        const std::string name = sample.substr(sample.rfind('/') + 1);
        const std::string data = folder + "/data/" + name + ".json";
        const RunResult run =
            RunIpdecode({"-q", "--stats", "--report", folder + "/pages/" + name + ".html", "--report-data", data, sample});
        ASSERT_EQ(run.status, 0) << run.err;
        frames += std::stoull(tsp::test::StatisticsRow(run.out, "frames read"));
        duplicates += std::stoull(tsp::test::StatisticsRow(run.out, "suspected duplicates"));
        list += data + "\n";
        // The page is named relative to the data file.
        EXPECT_NE(ReadFile(data).find("\"page\":\"../pages/" + name + ".html\""), std::string::npos) << name;
    }
    const std::string listPath = folder + "/list";
    WriteText(listPath, list);
    const std::string page = folder + "/set.html";
    // The list on standard input, as a pipeline hands it over.
    const RunResult run = RunIpdecode({"--report-from", "-", "--report", page}, listPath);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFile(page);
    EXPECT_NE(html.find("<h1>IPv4 report: 3 captures</h1>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"depth0\">frames read</td><td class=\"n\"><a href=\"#io-graph\">" +
                        std::to_string(frames) + "</a>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>suspected duplicate</td><td class=\"n\">" + std::to_string(duplicates) + "</td>"),
              std::string::npos);
    for (const std::string &sample : kSamples) {
        const std::string name = sample.substr(sample.rfind('/') + 1);
        // In the table of captures, and beside its frames in the expert list.
        EXPECT_EQ(Occurrences(html, "<a href=\"pages/" + name + ".html\">" + sample + "</a>"), 1u) << name;
        EXPECT_GE(Occurrences(html, "<a href=\"pages/" + name + ".html#expert\">" + sample + "</a>: "), 1u) << name;
    }
    EXPECT_LT(html.size(), 1'000'000u);

    // Merged in two steps, through the data of a part of the set, the same page.
    const std::vector<std::string> data = tsp::test::Lines(list);
    WriteText(folder + "/first", data[0] + "\n" + data[1] + "\n");
    const RunResult first = RunIpdecode({"--report-from", folder + "/first", "--report-data", folder + "/data/two.json"});
    ASSERT_EQ(first.status, 0) << first.err;
    WriteText(folder + "/then", folder + "/data/two.json\n" + data[2] + "\n");
    const RunResult then = RunIpdecode({"--report-from", folder + "/then", "--report", folder + "/steps.html"});
    ASSERT_EQ(then.status, 0) << then.err;
    EXPECT_EQ(ReadFile(folder + "/steps.html"), html);
    EXPECT_EQ(system(("rm -r '" + folder + "'").c_str()), 0);
}

// One part of the page's text: from the opening of the section to its end.
std::string Section(const std::string &html, const std::string &id)
{
    const std::size_t start = html.find("<section id=\"" + id + "\">");
    return start == std::string::npos ? "" : html.substr(start, html.find("</section>", start) - start);
}

// The data of a capture's --shard runs merge into the one capture: its
// statistics, expert list and conversations as the whole run has them.
TEST(ReportOfASet, TheShardsOfACaptureMergeIntoThatCapture)
{
    const std::string whole = TempPath("whole.html");
    const std::string merged = TempPath("shards.html");
    const std::string list = TempPath("shards.list");
    for (const std::string &sample : {std::string("samples/frag-mixed.pcap"), std::string("samples/anomalies.pcap")}) {
        ASSERT_EQ(RunIpdecode({"-q", "--report", whole, sample}).status, 0);
        std::string listed;
        for (int shard = 0; shard < 3; ++shard) {
            const std::string data = TempPath("shard" + std::to_string(shard) + ".json");
            const RunResult run = RunIpdecode({"-q", "--shard", std::to_string(shard) + "/3", "--report-data", data, sample});
            ASSERT_EQ(run.status, 0) << run.err;
            listed += data + "\n";
        }
        WriteText(list, listed);
        // The merged data of the one capture names the page beside it.
        const std::string mergedData = TempPath("shards-merged.json");
        ASSERT_EQ(RunIpdecode({"--report-from", list, "--report", merged, "--report-data", mergedData}).status, 0);
        const std::string pageName = merged.substr(merged.rfind('/') + 1);
        EXPECT_NE(ReadFile(mergedData).find("\"page\":\"" + pageName + "\""), std::string::npos);
        std::remove(mergedData.c_str());
        const std::string wholePage = ReadFile(whole);
        const std::string shardsPage = ReadFile(merged);
        EXPECT_NE(shardsPage.find("<h1>IPv4 report: " + sample + "</h1>"), std::string::npos);
        for (const char *id : {"statistics", "expert", "conversations", "incomplete", "total-lengths"}) {
            EXPECT_EQ(Section(shardsPage, id), Section(wholePage, id)) << sample << " " << id;
            EXPECT_NE(Section(wholePage, id), "") << id;
        }
        // The IO graph too: each shard's intervals count from the
        // capture's first frame, whichever shard it is in.
        EXPECT_TRUE(shardsPage == wholePage) << sample;
    }
    for (int shard = 0; shard < 3; ++shard) {
        std::remove(TempPath("shard" + std::to_string(shard) + ".json").c_str());
    }
    for (const std::string &path : {whole, merged, list}) {
        std::remove(path.c_str());
    }
}

// The page and its data are the same whether or not the frames are shown
// too: without per-frame output the analysis skips the work of plain
// packets, whose marks the expert list still counts.
TEST(ReportOfASet, ThePageIsTheSameWithOrWithoutPerFrameOutput)
{
    const std::string page = TempPath("modes.html");
    const std::string data = TempPath("modes.json");
    const std::vector<std::vector<std::string>> kModes = {{"-q"}, {"-q", "--stats"}, {}, {"--json", "--stats"}};
    for (const std::string &sample : kSamples) {
        std::string firstPage;
        std::string firstData;
        for (const std::vector<std::string> &mode : kModes) {
            std::vector<std::string> arguments = mode;
            arguments.insert(arguments.end(), {"--report", page, "--report-data", data, sample});
            const RunResult run = RunIpdecode(arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            if (firstPage.empty()) {
                firstPage = ReadFile(page);
                firstData = ReadFile(data);
                continue;
            }
            EXPECT_TRUE(ReadFile(page) == firstPage) << sample << " with " << mode.size() << " options";
            EXPECT_EQ(ReadFile(data), firstData) << sample;
        }
    }
    for (const std::string &path : {page, data}) {
        std::remove(path.c_str());
    }
}

// --expert-data writes the report data's expert list alone, in the page's
// order, its frames without the capture's index, and every other kind with
// a count of 0; the same whether the rest of the report is gathered or not.
TEST(ReportOfASet, TheExpertDataIsTheReportsExpertListAlone)
{
    const std::string data = TempPath("expert-report.json");
    const std::string withReport = TempPath("expert-with.json");
    const std::string alone = TempPath("expert-alone.json");
    const std::string shown = TempPath("expert-shown.json");
    for (const std::string &sample : kSamples) {
        ASSERT_EQ(RunIpdecode({"-q", "--report-data", data, "--expert-data", withReport, sample}).status, 0);
        ASSERT_EQ(RunIpdecode({"-q", "--stats", "--expert-data", alone, sample}).status, 0);
        ASSERT_EQ(RunIpdecode({"--expert-data", shown, sample}).status, 0);
        const std::string expert = ReadFile(alone);
        EXPECT_EQ(expert.rfind("{\"ipdecode_expert_data\":1,\"capture\":\"" + sample + "\",\"expert\":[", 0), 0u)
            << expert;
        EXPECT_EQ(ReadFile(withReport), expert) << sample;
        EXPECT_EQ(ReadFile(shown), expert) << sample;
        // Each entry as the report data has it: its frames as [capture, frame].
        const std::string reportData = ReadFile(data);
        const std::string listed = reportData.substr(reportData.find("\"expert\":"));
        std::size_t entries = 0;
        for (std::size_t at = expert.find("\n["); at != std::string::npos; at = expert.find("\n[", at + 1)) {
            const std::size_t end = expert.find(']', expert.rfind('[', expert.find("]]", at)));
            const std::size_t frames = expert.rfind('[', end);
            std::string entry = expert.substr(at + 1, frames - at);
            std::string framesText = expert.substr(frames + 1, end - frames - 1);
            std::string pairs;
            for (std::size_t from = 0; from < framesText.size();) {
                const std::size_t comma = std::min(framesText.find(',', from), framesText.size());
                pairs += (pairs.empty() ? "[0," : ",[0,") + framesText.substr(from, comma - from) + "]";
                from = comma + 1;
            }
            entry += pairs + "]]";
            // The kinds no frame got are there too, with no frames.
            if (framesText.empty()) {
                EXPECT_NE(entry.find(",0,["), std::string::npos) << entry;
                EXPECT_EQ(listed.find(expert.substr(at + 1, frames - at)), std::string::npos) << entry;
                continue;
            }
            EXPECT_NE(listed.find(entry), std::string::npos) << sample << ": " << entry;
            ++entries;
        }
        EXPECT_GT(entries, 0u) << sample;
        EXPECT_EQ(Occurrences(listed, "[\"error\",") + Occurrences(listed, "[\"warning\",") +
                      Occurrences(listed, "[\"note\",") + Occurrences(listed, "[\"chat\","),
                  entries)
            << sample;
    }
    for (const std::string &path : {data, withReport, alone, shown}) {
        std::remove(path.c_str());
    }
}

// -j merges its workers' report data into the page one process writes,
// and into its expert list; the data merges into that page too.
TEST(ReportOfASet, WorkersWriteThePageOfOneProcess)
{
    const std::string mixed = TempPath("report-mixed.pcap");
    {
        const std::vector<std::uint8_t> bytes =
            tsp::test::MakeMixedCapture({41, 2'000'000, 262144, tsp::capture::kLinkEthernet}).File(false);
        std::ofstream(mixed, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> captures = kSamples;
    captures.insert(captures.end(), {"samples/frag-ping.pcap", mixed});
    const std::string page = TempPath("jobs.html");
    const std::string expert = TempPath("jobs-expert.json");
    const std::string data = TempPath("jobs.json");
    const std::string list = TempPath("jobs.list");
    const std::string fromData = TempPath("jobs-from-data.html");
    WriteText(list, data + "\n");
    const std::vector<std::vector<std::string>> kModes = {{"-q"}, {"-q", "--stats"}, {"--json", "--stats"}};
    for (const std::string &capture : captures) {
        for (const std::vector<std::string> &mode : kModes) {
            std::vector<std::string> one = mode;
            one.insert(one.end(), {"--report", page, "--report-data", data, "--expert-data", expert, capture});
            const RunResult single = RunIpdecode(one);
            ASSERT_EQ(single.status, 0) << single.err;
            const std::string singlePage = ReadFile(page);
            const std::string singleExpert = ReadFile(expert);
            // The data names the page: the set's page links to it.
            ASSERT_EQ(RunIpdecode({"--report-from", list, "--report", fromData}).status, 0);
            const std::string singleFromData = ReadFile(fromData);
            for (const char *jobs : {"2", "4"}) {
                std::vector<std::string> parallel = {"-j", jobs};
                parallel.insert(parallel.end(), one.begin(), one.end());
                const RunResult run = RunIpdecode(parallel);
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(ReadFile(page) == singlePage) << capture << " -j " << jobs << " " << mode.back();
                EXPECT_EQ(ReadFile(expert), singleExpert) << capture << " -j " << jobs;
                EXPECT_EQ(MaskTimings(run.out), MaskTimings(single.out)) << capture << " -j " << jobs;
                ASSERT_EQ(RunIpdecode({"--report-from", list, "--report", fromData}).status, 0);
                EXPECT_TRUE(ReadFile(fromData) == singleFromData) << capture << " -j " << jobs << ", from its data";
            }
        }
    }
    for (const std::string &path : {mixed, page, expert, data, list, fromData}) {
        std::remove(path.c_str());
    }
}

TEST(ReportOfASet, RefusesWhatItCannotMergeNamingTheFile)
{
    const std::string newer = TempPath("newer.json");
    WriteText(newer, "{\"ipdecode_report_data\":99}");
    const std::string capture = TempPath("capture.json");
    WriteText(capture, "{\"statistics\":{}}");
    const std::string missing = TempPath("missing.json");
    const std::string page = TempPath("refused.html");
    WriteText(page, "an earlier page");
    const struct {
        std::string listed;
        std::string error;
    } kCases[] = {
        {missing, missing + ": cannot read: No such file or directory"},
        {newer, newer + ": report data version 99, but this ipdecode reads version 1 only"},
        {capture, capture + ": not ipdecode report data (no \"ipdecode_report_data\" version)"},
        {"", TempPath("list") + ": names no report data file"},
    };
    for (const auto &c : kCases) {
        WriteText(TempPath("list"), c.listed + "\n");
        const RunResult run = RunIpdecode({"--report-from", TempPath("list"), "--report", page});
        EXPECT_EQ(run.status, 1) << c.listed;
        EXPECT_EQ(run.err, "ipdecode: " + c.error + "\n");
        EXPECT_EQ(ReadFile(page), "an earlier page");  // left as it was
    }
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } kUsage[] = {
        {{"--report-from", "-", "--report", page, "samples/frag-ping.pcap"},
         "--report-from reads no capture, but 'samples/frag-ping.pcap' was given"},
        {{"--report-from", "-"}, "--report-from needs --report OUT for the page of the set, or --report-data OUT"},
        {{"--report-from", "-", "--report", page, "--expert-data", page + ".json"},
         "--expert-data is written by a capture's run, not with --report-from"},
        {{"-j", "2", "--report-data", page, "samples/frag-ping.pcap", "ip"},
         "-j cannot go with a capture filter and --report, --report-data or --expert-data"},
    };
    for (const auto &c : kUsage) {
        const RunResult run = RunIpdecode(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "ipdecode: " + c.error);
    }
    for (const std::string &path : {newer, capture, page, TempPath("list")}) {
        std::remove(path.c_str());
    }
}

} // namespace
