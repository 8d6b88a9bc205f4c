// The counts of a run, gathered from what the module reported for each
// message, and the table that shows them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "GreHeader.h"
#include "HostAnalysis.h"
#include "LinkLayer.h"
#include "OutputBuffer.h"
#include "PassDigest.h"
#include "StatisticsRow.h"
#include "UnusedFragmentCount.h"

namespace tsp::ipdecode {

// ipdecode's own findings over a run, as the statistics show them.
struct AnalysisCounts {
    static constexpr std::size_t kTopFlows = 10;

    AnalysisTotals totals;
    std::uint64_t incomplete = 0;  // datagrams left incomplete at the end
    HeldDatagrams held;            // every datagram still held at the end
    std::vector<RankedFlow> topByFragments;
    std::vector<RankedFlow> topByDuplicates;
    std::vector<RankedFlow> topByRejected;

    static AnalysisCounts Of(const HostAnalysis &analysis, std::uint64_t incomplete);
};

// The findings of several shards added up (-j): each flow is in one shard,
// so the top flows of the whole capture are among the shards' top flows.
class AnalysisSums {
public:
    void Add(const AnalysisCounts &counts);
    AnalysisCounts Counts() const;

private:
    AnalysisCounts sum_;
    FlowTable flows_;
};

class Statistics {
public:
    void FrameRead() { ++frames_; }
    // With a capture filter: the table then has a row for the frames it
    // left out, and FilteredOut counts one.
    void CountFilteredOut() { countsFilteredOut_ = true; }
    void FilteredOut() { ++filteredOut_; }
    std::uint64_t FramesFilteredOut() const { return filteredOut_; }
    // With --shard: the frames of other shards are not read as this
    // shard's, only counted in a row of their own.
    void CountOtherShards() { countsOtherShards_ = true; }
    void OtherShard() { ++otherShards_; }
    void Skipped(tsp::capture::SkipCause cause) { ++skipped_[static_cast<std::size_t>(cause)]; }
    // The live pass of one IPv4 message (a re-decode is not counted again).
    // Inline for the common message, decoded and no fragment.
    void Message(std::uint64_t frameNumber, const PassOutcome &outcome, const PassDigest &digest)
    {
        if (outcome.status != S_OK || digest.corruptedCode >= 0 || digest.IsFragment()) {
            AnyMessage(frameNumber, outcome, digest);
            return;
        }
        ++messages_;
        ++accepted_;
        duplicates_ += digest.duplicated ? 1 : 0;
        grePayloads_ += digest.networkAddresses ? 1 : 0;
        truncated_ += digest.truncated ? 1 : 0;
    }
    // A GRE header ipdecode read after a payload the module handed on; an
    // IPv4 datagram it carries then comes to Message as one more message.
    void Gre(const GreHeader &gre);
    void SetElapsed(double seconds) { elapsedSeconds_ = seconds; }
    // Where the frame loop ended: lastFrame is the number of the last frame
    // read, and stopSignal the signal whose stop request ended the run
    // before its input did (0: it read all it was to).
    void Ended(std::uint64_t lastFrame, int stopSignal);
    std::uint64_t LastFrame() const { return lastFrame_; }
    int StopSignal() const { return stopSignal_; }
    // "stopped by SIGINT after frame 10475"; empty for a run that was not stopped.
    std::string StopText() const;

    // For -j: a worker's counts and findings as bytes, and those bytes
    // added to the parent's counts (false when they are not Save's).
    void Save(std::string &blob, const AnalysisCounts &analysis) const;
    bool AddSaved(std::string_view blob, AnalysisSums &analysis);

    std::uint64_t Frames() const { return frames_; }
    std::uint64_t Ipv4Messages() const { return messages_; }
    std::uint64_t Fragments() const { return fragments_; }
    std::uint64_t Reassembled() const { return reassembled_; }
    std::uint64_t Rejected() const;
    std::uint64_t Duplicates() const { return duplicates_; }
    // Fragments whose message number no reassembled datagram reported.
    std::uint64_t UnusedFragments() const;

    const std::map<std::int32_t, std::uint64_t> &RejectedByCode() const { return rejectedByCode_; }

    // The table's rows, as Print shows them (the top flows apart).
    std::vector<StatisticsRow> Rows(const AnalysisCounts &analysis = {}) const;
    // The table, for people; ipdecode's own findings in their rows and the
    // top flows after it.
    void Print(OutputBuffer &out, const AnalysisCounts &analysis = {}) const;
    // The same as one {"statistics": {...}} line, for scripts.
    void PrintJson(OutputBuffer &out, const AnalysisCounts &analysis = {}) const;

private:
    std::uint64_t SkippedFrames() const;
    void AnyMessage(std::uint64_t frameNumber, const PassOutcome &outcome, const PassDigest &digest);

    std::uint64_t frames_ = 0;
    bool countsFilteredOut_ = false;
    std::uint64_t filteredOut_ = 0;
    bool countsOtherShards_ = false;
    std::uint64_t otherShards_ = 0;
    std::uint64_t messages_ = 0;
    std::uint64_t accepted_ = 0;
    std::map<std::int32_t, std::uint64_t> rejectedByCode_;
    std::map<HRESULT, std::uint64_t> otherStatuses_;
    std::uint64_t fragments_ = 0;
    std::uint64_t reassembled_ = 0;
    std::uint64_t duplicates_ = 0;
    std::uint64_t grePayloads_ = 0;
    // GRE headers read by ipdecode; their rows show only when there was one.
    std::uint64_t greHeaders_ = 0;
    std::uint64_t greIpv4_ = 0;
    std::uint64_t greOtherTypes_ = 0;
    std::uint64_t greNotDecoded_ = 0;
    std::uint64_t greBadChecksums_ = 0;
    std::uint64_t truncated_ = 0;
    std::array<std::uint64_t, tsp::capture::kSkipCauseCount> skipped_{};
    double elapsedSeconds_ = 0;
    std::uint64_t lastFrame_ = 0;
    int stopSignal_ = 0;
    UnusedFragmentCount unused_;
    std::uint64_t addedUnused_ = 0;  // unused fragments of added workers
};

} // namespace tsp::ipdecode
