// What the HTML report shows beyond the statistics table and ipdecode's own
// analysis, gathered frame by frame in fixed memory: the IO graph, the
// histograms and the heaviest flows by frames. The counts come from what the
// module reported for each message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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
    // Flows followed for the top list by frames: every flow with more than
    // 1/kFrameFlows of the frames is kept however many flows there are.
    static constexpr std::size_t kFrameFlows = 8192;

    // A frame that carried no IPv4 message.
    void Skipped(std::int64_t timeMicros);
    // The message of this flow comes next: what it will touch is fetched
    // while the module decodes it.
    void Expect(const std::optional<FlowKey> &flow) const
    {
        if (flow) {
            byFrames_.Expect(*flow);
        }
    }
    // The live pass of one IPv4 message.
    void Message(std::int64_t timeMicros, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                 const PassDigest &digest);
    // The IPv4 datagram inside a GRE packet of the frame Message was last
    // given: one more message, not one more frame.
    void InnerMessage(std::int64_t timeMicros, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                      const PassDigest &digest);

    std::uint64_t Frames() const { return frames_; }
    std::int64_t FirstMicros() const { return first_; }
    std::int64_t LastMicros() const { return last_; }

    const IoGraph &Io() const { return io_; }
    const LogHistogram &TotalLengths() const { return totalLengths_; }
    const LogHistogram &FragmentsPerDatagram() const { return fragmentsPerDatagram_; }
    const LogHistogram &ReassembledSizes() const { return reassembledSizes_; }
    const TopFlows &FlowsByFrames() const { return byFrames_; }

private:
    void Time(std::int64_t timeMicros);

    std::uint64_t frames_ = 0;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
    IoGraph io_;
    LogHistogram totalLengths_;
    LogHistogram fragmentsPerDatagram_;
    LogHistogram reassembledSizes_;
    TopFlows byFrames_{kFrameFlows};
};

} // namespace tsp::ipdecode
