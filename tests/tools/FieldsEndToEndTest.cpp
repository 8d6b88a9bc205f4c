// ipdecode -T fields and -x run as a user runs them, on the samples and on
// a seeded mixed capture: the fields agree with what the summary line
// shows of the same frames, -x's dump reads back as the frame's bytes and
// the rebuilt datagram's, -j 4 writes what one process writes, and every
// mistake in -T, -e or -E is refused with its reason and status 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "CaptureInMemory.h"
#include "FieldTable.h"
#include "IpdecodeRun.h"
#include "LinkLayer.h"
#include "MixedCapture.h"

namespace {

using tsp::test::Lines;
using tsp::test::RunIpdecode;
using tsp::test::RunResult;
using tsp::test::TempPath;

constexpr int kUsageError = 2;

std::vector<std::string> Split(const std::string &line, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(line.substr(start, at - start));
    }
    parts.push_back(line.substr(start));
    return parts;
}

// The summary's frame number, id and reassembled frames, by frame number.
struct SummaryFacts {
    std::string id;         // "0xe62c", or "" for a frame without one
    std::string fragments;  // "5-7" of "reassembled from 3 fragments (frames 5-7)"
};

std::vector<SummaryFacts> SummaryOf(const std::string &out)
{
    std::vector<SummaryFacts> facts;
    const std::regex id(" id (0x[0-9a-f]{4}) ");
    const std::regex rebuilt(R"(\(frames ([0-9,-]+)\))");
    for (const std::string &whole : Lines(out)) {
        // The outer header's part of the line: the IPv4 datagram inside a
        // GRE packet follows "| GRE", and its values follow the outer's.
        const std::string line = whole.substr(0, whole.find(" | GRE "));
        std::smatch match;
        SummaryFacts fact;
        if (std::regex_search(line, match, id)) {
            fact.id = match[1];
        }
        if (std::regex_search(line, match, rebuilt)) {
            fact.fragments = match[1];
        }
        facts.push_back(fact);
    }
    return facts;
}

// "5,6,7,9,10" as the summary names those frames: "5-7,9,10".
std::string Ranges(const std::string &list)
{
    if (list.empty()) {
        return "";
    }
    const std::vector<std::string> numbers = Split(list, ',');
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i;
        while (end + 1 < numbers.size() && std::stoul(numbers[end + 1]) == std::stoul(numbers[end]) + 1) {
            ++end;
        }
        // Two in a row stay two numbers.
        if (end == i + 1) {
            end = i;
        }
        text += (text.empty() ? "" : ",") + numbers[i] + (end > i ? "-" + numbers[end] : "");
        i = end + 1;
    }
    return text;
}

TEST(EndToEndFields, OneLinePerFrameAgreeingWithTheSummary)
{
    for (const char *sample : {"samples/frag-ping.pcap", "samples/frag-mixed.pcap", "samples/anomalies.pcap",
                               "samples/corner-cases.pcapng"}) {
        SCOPED_TRACE(sample);
        const RunResult summary = RunIpdecode({sample});
        const RunResult fields = RunIpdecode({"-T", "fields", "-E", "header=y", "-e", "frame.number", "-e", "ip.id",
                                              "-e", "ip.fragment", "-e", "ipdecode.marks", sample});
        ASSERT_TRUE(fields.exited);
        ASSERT_EQ(fields.status, 0) << fields.err;
        EXPECT_EQ(fields.err, summary.err);
        const std::vector<std::string> lines = Lines(fields.out);
        const std::vector<SummaryFacts> facts = SummaryOf(summary.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "frame.number\tip.id\tip.fragment\tipdecode.marks");
        ASSERT_EQ(lines.size(), facts.size() + 1);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> values = Split(lines[i], '\t');
            ASSERT_EQ(values.size(), 4u) << lines[i];
            EXPECT_EQ(values[0], std::to_string(i));
            // The summary leaves the id out where the module reported no
            // header attributes (a GRE payload, its fragments); ip.id is
            // ipdecode's reading of the header.
            if (!facts[i - 1].id.empty()) {
                EXPECT_EQ(values[1], facts[i - 1].id) << lines[i];
            }
            EXPECT_EQ(Ranges(values[2]), facts[i - 1].fragments) << lines[i];
            EXPECT_EQ(values[3].find("reassembled") != std::string::npos, !facts[i - 1].fragments.empty()) << lines[i];
        }
    }
}

TEST(EndToEndFields, FiltersCountAndOnlyChooseTheLines)
{
    // The frame numbers the summary shows under the same choices.
    for (const std::vector<std::string> &choice :
         {std::vector<std::string>{"--only", "reassembled"}, std::vector<std::string>{"-c", "7"},
          std::vector<std::string>{"-c", "3", "--only", "fragments", "-f", "icmp"}}) {
        std::vector<std::string> summary = {"samples/frag-ping.pcap"};
        summary.insert(summary.begin(), choice.begin(), choice.end());
        std::vector<std::string> fields = {"-T", "fields", "-e", "frame.number", "-E", "separator=,", "-e",
                                           "frame.number", "samples/frag-ping.pcap"};
        fields.insert(fields.begin(), choice.begin(), choice.end());
        const RunResult shown = RunIpdecode(summary);
        const RunResult numbers = RunIpdecode(fields);
        ASSERT_EQ(numbers.status, 0) << numbers.err;
        std::string expected;
        for (const std::string &line : Lines(shown.out)) {
            const std::string number = std::to_string(std::stoul(line));
            expected += number + "," + number + "\n";
        }
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(numbers.out, expected);
    }
}

TEST(EndToEndFields, MistakesAreUsageErrorsThatSayWhat)
{
    struct Mistake {
        std::vector<std::string> arguments;
        const char *message;
    };
    const Mistake mistakes[] = {
        {{"-T", "fields", "-e", "ip.src", "-e", "ip.nothing"}, "-e: no field 'ip.nothing'"},
        {{"-T", "fields"}, "-T fields needs a field to show"},
        {{"-e", "ip.src"}, "-e needs -T fields"},
        {{"-T", "fields", "-e", "ip.src", "-E", "separator=ab"}, "-E separator=ab: separator takes /t, /s or one"},
        {{"-T", "psml"}, "-T takes text, fields or json, not 'psml'"},
    };
    for (const Mistake &mistake : mistakes) {
        std::vector<std::string> arguments = mistake.arguments;
        arguments.push_back("samples/frag-ping.pcap");
        const RunResult run = RunIpdecode(arguments);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, kUsageError) << mistake.message;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(std::string("ipdecode: ") + mistake.message), std::string::npos) << run.err;
    }
}

TEST(EndToEndFields, HelpFieldsListsEveryField)
{
    const RunResult run = RunIpdecode({"--help-fields"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), tsp::ipdecode::AllFields().size() + 1);
    for (std::size_t i = 0; i < tsp::ipdecode::AllFields().size(); ++i) {
        const std::string_view name = tsp::ipdecode::AllFields()[i].name;
        EXPECT_EQ(lines[i + 1].substr(0, name.size() + 3), "  " + std::string(name) + " ");
        // Each with its one line of what it holds.
        EXPECT_GT(lines[i + 1].find_first_not_of(' ', name.size() + 2), name.size() + 2);
    }
}

// The bytes -x's lines stand for, from "0000  45 00 ...   E...".
std::vector<std::uint8_t> BytesOfDump(const std::vector<std::string> &lines, std::size_t &at)
{
    std::vector<std::uint8_t> bytes;
    const std::regex dumpLine("^([0-9a-f]{4,})  ((?:[0-9a-f]{2} ?){1,16}) *  .*$");
    for (std::smatch match; at < lines.size() && std::regex_match(lines[at], match, dumpLine); ++at) {
        EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), bytes.size()) << lines[at];
        std::string hex = match[2];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return bytes;
}

TEST(EndToEndHexDump, EachFrameAndEachRebuiltDatagramReadBack)
{
    const std::string sample = "samples/frag-ping.pcap";
    const std::string rebuiltPath = TempPath("fields-rebuilt.pcap");
    const RunResult run = RunIpdecode({"-x", "--write-reassembled", rebuiltPath, sample});
    ASSERT_EQ(run.status, 0) << run.err;
    const tsp::capture::CaptureInMemory capture = tsp::capture::ReadCaptureFile(std::string(TSP_SOURCE_DIR) + "/" + sample);
    const tsp::capture::CaptureInMemory rebuilt = tsp::capture::ReadCaptureFile(rebuiltPath);
    std::remove(rebuiltPath.c_str());
    ASSERT_EQ(capture.error, "");
    ASSERT_EQ(rebuilt.error, "");
    ASSERT_FALSE(rebuilt.frames.empty());

    const std::vector<std::string> lines = Lines(run.out);
    std::size_t at = 0;
    std::size_t datagrams = 0;
    for (std::size_t frame = 0; frame < capture.frames.size(); ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        ASSERT_LT(at, lines.size());
        const bool completes = lines[at].find("reassembled from") != std::string::npos;
        ++at;  // the summary line
        if (completes) {
            ASSERT_EQ(lines[at++], "Frame (" + std::to_string(capture.frames[frame].bytes.size()) + " bytes):");
        }
        const std::vector<std::uint8_t> bytes = BytesOfDump(lines, at);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), capture.frames[frame].bytes.begin(),
                               capture.frames[frame].bytes.end()));
        if (completes) {
            // The datagram's payload, behind the link and IPv4 headers of the
            // datagram --write-reassembled wrote.
            ASSERT_LT(datagrams, rebuilt.frames.size());
            const std::span<const std::uint8_t> whole = rebuilt.frames[datagrams++].bytes;
            const std::size_t payloadAt = 14 + static_cast<std::size_t>(whole[14] & 0x0F) * 4;
            ASSERT_EQ(lines[at++], "Reassembled IPv4 (" + std::to_string(whole.size() - payloadAt) + " bytes):");
            const std::vector<std::uint8_t> payload = BytesOfDump(lines, at);
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), whole.begin() + static_cast<std::ptrdiff_t>(payloadAt),
                                   whole.end()));
        }
        ASSERT_LT(at, lines.size());
        EXPECT_EQ(lines[at++], "");
    }
    EXPECT_EQ(at, lines.size());
    EXPECT_EQ(datagrams, rebuilt.frames.size());

    // -V says where the rebuilt datagram's bytes are instead of giving them as hex text.
    const RunResult verbose = RunIpdecode({"-V", "-x", sample});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    const std::regex attribute("ATTR_ID_REASSEMBLED_IP_DATAGRAM +text +\\(([0-9]+) bytes, shown below\\)\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(verbose.out.begin(), verbose.out.end(), attribute), std::sregex_iterator()),
              static_cast<std::ptrdiff_t>(rebuilt.frames.size()));
    EXPECT_EQ(verbose.out.find("0800D614"), std::string::npos);
}

TEST(EndToEndFields, FourWorkersWriteWhatOneProcessWrites)
{
    const tsp::test::MixedCapture mixed =
        tsp::test::MakeMixedCapture({27, 600'000, 262144, tsp::capture::kLinkEthernet});
    const std::string path = TempPath("fields-mixed.pcap");
    {
        const std::vector<std::uint8_t> bytes = mixed.File(false);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> everyField = {"-T", "fields", "-E", "header=y", "-E", "quote=d"};
    for (const tsp::ipdecode::FieldInfo &info : tsp::ipdecode::AllFields()) {
        everyField.insert(everyField.end(), {"-e", std::string(info.name)});
    }
    for (const std::vector<std::string> &mode : {everyField, std::vector<std::string>{"-x"}}) {
        for (const std::string &capture : {path, std::string("samples/frag-mixed.pcap")}) {
            std::vector<std::string> one = mode;
            one.push_back(capture);
            std::vector<std::string> four = {"-j", "4"};
            four.insert(four.end(), one.begin(), one.end());
            const RunResult single = RunIpdecode(one);
            const RunResult parallel = RunIpdecode(four);
            ASSERT_EQ(single.status, 0) << single.err;
            ASSERT_EQ(parallel.status, 0) << parallel.err;
            EXPECT_GT(Lines(single.out).size(), 10u);
            EXPECT_TRUE(single.out == parallel.out) << mode[0] << " " << capture;
            EXPECT_EQ(single.err, parallel.err);
        }
    }
    std::remove(path.c_str());
}

} // namespace
