// Everything the report page is drawn from, as plain values: made from one
// capture's run, written to and read from the report data file (JSON, see
// docs/ipdecode.md), merged over a set of captures by one function, and
// drawn by PutReport. A page of one capture is the merge of that one
// capture's values, so that it is the same page whichever way it is made.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Conversations.h"
#include "ExpertInfo.h"
#include "FlowTable.h"
#include "IoGraph.h"
#include "LogHistogram.h"
#include "StatisticsRow.h"

namespace tsp::ipdecode {

// The version of the report data file; a file of another version is refused.
inline constexpr std::uint64_t kReportDataVersion = 1;

// Bounds that keep the data file and the page small whatever the set.
inline constexpr std::size_t kDataConversations = 1024;  // per data file, the most frames first
inline constexpr std::size_t kSetConversations = 65536;  // in a merged set
inline constexpr std::size_t kDataFlows = 100;           // per top-flow list
inline constexpr std::size_t kDataDatagramFrames = 64;   // frames kept per listed datagram
inline constexpr std::size_t kPageCaptureRows = 1000;    // rows of the captures table
// What one version of ipdecode gives is far below these; data that has more
// (statistics rows, reject codes, kinds of mark) has the rest left out.
inline constexpr std::size_t kSetRows = 256;

struct ReportCapture {
    std::string name;
    std::string linkType;
    std::string page;  // its own report page (a path relative to the data file), or empty
    std::string stop;  // how the run was stopped, or empty
    std::uint64_t frames = 0;
    std::uint64_t messages = 0;
    std::uint64_t fragments = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t reassembled = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t rejected = 0;
    std::int64_t firstMicros = 0;  // with frames only
    std::int64_t lastMicros = 0;
};

struct ReportRow {
    std::string label;
    std::optional<std::uint64_t> count;  // none: a row of text (the label says it)
    int depth = 0;
    StatisticsTopic topic = StatisticsTopic::None;
    std::uint32_t order = 0;  // StatisticsRow::order
};

struct ReportIo {
    std::int64_t startMicros = 0;   // where bin 0 starts
    std::int64_t endMicros = 0;     // the last frame's time
    std::uint64_t intervalMicros = 1;
    std::vector<IoGraph::Counts> bins;
};

struct ReportFlow {
    FlowKey key;
    std::uint64_t count = 0;
};

// A datagram of one of the datagram tables.
struct ReportDatagram {
    std::uint32_t capture = 0;  // index into the set's captures
    FragmentKey key;
    std::vector<std::int32_t> frames;  // at most kDataDatagramFrames
    std::uint64_t frameCount = 0;
    // incomplete: bytes received, of (0: unknown); overlapping and
    // conflicting: overlapping fragments, conflicting ones; too large: bytes.
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

struct ReportDatagrams {
    std::uint64_t total = 0;
    std::vector<ReportDatagram> rows;  // the first kReportTopRows, in capture order
};

struct ReportExpertFrame {
    std::uint32_t capture = 0;
    std::int64_t frame = 0;
};

struct ReportExpert {
    ExpertSeverity severity = ExpertSeverity::Note;
    std::string summary;
    std::uint64_t count = 0;
    std::vector<ReportExpertFrame> frames;  // the first kExpertFrames
};

struct ReportSet {
    std::string ipdecodeVersion;
    std::string moduleVersion;
    std::vector<ReportCapture> captures;
    std::vector<ReportRow> statistics;
    std::map<std::int32_t, std::uint64_t> rejectedByCode;
    ReportIo io;
    LogHistogram totalLengths;
    LogHistogram fragmentsPerDatagram;
    LogHistogram reassembledSizes;
    std::vector<Conversation> conversations;  // most frames first; in address order once merged
    // Every conversation is in the list with its exact counts; when not, a
    // conversation left out had at most conversationsBound frames in all.
    bool conversationsExact = true;
    std::uint64_t conversationsBound = 0;
    std::uint64_t conversationsOther = 0;  // conversations known but not listed
    std::vector<ReportFlow> byFragments;
    std::vector<ReportFlow> byDuplicates;
    std::vector<ReportFlow> byRejected;
    ReportDatagrams incomplete;
    ReportDatagrams overlapping;
    ReportDatagrams conflicting;
    ReportDatagrams tooLarge;
    bool notableCut = false;  // the notable datagrams are among the first kept only
    std::vector<ReportExpert> expert;  // by severity, then as the kinds are listed

    std::uint64_t Frames() const;
    std::uint64_t Messages() const;
    std::uint64_t Fragments() const;
    std::uint64_t Duplicates() const;
    std::uint64_t Rejected() const;
    // The times of the set's first and last frames (none without frames).
    std::optional<std::pair<std::int64_t, std::int64_t>> Span() const;
};

// part merged into sum: the same for the first part as for the thousandth.
// Captures of the same name and link type are one capture (the data of its
// --shard runs), counted once.
void MergeReport(ReportSet &sum, ReportSet part);
// The n conversations with the most frames, most first (ties in address order).
std::vector<Conversation> TopConversations(const ReportSet &set, std::size_t n);

// The data file's text, and the set it holds; on failure the error names
// the file (as name) and what is wrong.
std::string ReportDataText(const ReportSet &set);
// The version of the expert data file (--expert-data).
inline constexpr std::uint64_t kExpertDataVersion = 1;
// The expert list of a set of one capture, alone: {"ipdecode_expert_data":1,
// "capture":NAME,"expert":[[severity,summary,count,[frame,...]],...]}, every
// kind in the page's order, with a count of 0 where no frame got it.
std::string ExpertDataText(const ReportSet &set);
std::optional<ReportSet> ReadReportData(std::string_view text, const std::string &name, std::string &error);

// A share in per cent with the digits it needs: "45.3 %", "0.0067 %",
// "<0.0001 %"; never 0 for a count that is not.
std::string ShareText(std::uint64_t count, std::uint64_t total);

} // namespace tsp::ipdecode
