// What the HTML report shows beyond the statistics table and ipdecode's own
// analysis, gathered frame by frame in fixed memory: the IO graph, the
// histograms, the conversations and the expert list. The counts come from
// what the module reported for each message and ipdecode found in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Conversations.h"
#include "ExpertInfo.h"
#include "HostAnalysis.h"
#include "IoGraph.h"
#include "LogHistogram.h"
#include "PassDigest.h"
#include "TopFlows.h"

namespace tsp::ipdecode {

// The flow an IPv4 header names, read from its bytes; none when they stop
// before the addresses.
std::optional<FlowKey> FlowOfHeader(std::span<const std::uint8_t> header);

class ReportData {
public:
    // expertOnly: the expert list alone is gathered (--expert-data), at
    // almost no cost a frame; the rest stays empty.
    explicit ReportData(bool expertOnly = false) : expertOnly_(expertOnly) {}
    bool ExpertOnly() const { return expertOnly_; }

    // One IPv4 message's frame as the report counts it.
    struct Frame {
        std::int64_t timeMicros = 0;
        std::int64_t number = 0;
        std::uint64_t wireBytes = 0;  // the frame's length on the wire
    };

    // A frame that carried no IPv4 message.
    void Skipped(std::int64_t timeMicros);
    // The time of the capture's first frame, when this run decodes a shard
    // of it and may not get that frame: the IO graph's intervals then count
    // from it, as in a run over the whole capture, so that the shards'
    // graphs add up to that run's. Only the first call counts.
    void Anchor(std::int64_t timeMicros)
    {
        if (!expertOnly_ && !io_.Started()) {
            io_.Add(timeMicros, {});
        }
    }
    bool Anchored() const { return expertOnly_ || io_.Started(); }
    // The message of this flow comes next: what it will touch is fetched
    // while the module decodes it.
    void Expect(const std::optional<FlowKey> &flow) const
    {
        if (flow) {
            conversations_.Expect(flow->source, flow->destination);
        }
    }
    // The live pass of one IPv4 message, and what ipdecode found in it.
    void Message(const Frame &frame, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                 const PassDigest &digest, const FrameFindings &findings);
    // The IPv4 datagram inside a GRE packet of the frame Message was last
    // given: one more message, not one more frame.
    void InnerMessage(const Frame &frame, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                      const PassDigest &digest, const FrameFindings &findings);

    std::uint64_t Frames() const { return frames_; }
    std::int64_t FirstMicros() const { return first_; }
    std::int64_t LastMicros() const { return last_; }

    const IoGraph &Io() const { return io_; }
    const LogHistogram &TotalLengths() const { return totalLengths_; }
    const LogHistogram &FragmentsPerDatagram() const { return fragmentsPerDatagram_; }
    const LogHistogram &ReassembledSizes() const { return reassembledSizes_; }
    const Conversations &Pairs() const { return conversations_; }
    const ExpertLog &Expert() const { return expert_; }

private:
    void Time(std::int64_t timeMicros);

    bool expertOnly_ = false;
    std::uint64_t frames_ = 0;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
    IoGraph io_;
    LogHistogram totalLengths_;
    LogHistogram fragmentsPerDatagram_;
    LogHistogram reassembledSizes_;
    Conversations conversations_;
    ExpertLog expert_;
};

} // namespace tsp::ipdecode
