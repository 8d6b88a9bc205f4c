#include "ReportData.h"

#include "BigEndianReader.h"

namespace tsp::ipdecode {

std::optional<FlowKey> FlowOfHeader(std::span<const std::uint8_t> header)
{
    const BigEndianReader reader(header.data(), header.size());
    if (!reader.Has(0, 20)) {
        return std::nullopt;
    }
    return FlowKey{reader.U32(12), reader.U32(16), reader.U8(9)};
}

void ReportData::Time(std::int64_t timeMicros)
{
    if (frames_ == 0 || timeMicros < first_) {
        first_ = timeMicros;
    }
    if (frames_ == 0 || timeMicros > last_) {
        last_ = timeMicros;
    }
    ++frames_;
}

void ReportData::Skipped(std::int64_t timeMicros)
{
    if (expertOnly_) {
        return;
    }
    Time(timeMicros);
    io_.Add(timeMicros, {});
}

void ReportData::Message(const Frame &frame, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                         const PassDigest &digest, const FrameFindings &findings)
{
    if (expertOnly_) {
        expert_.Frame(frame.number, {findings, digest});
        return;
    }
    const std::int64_t timeMicros = frame.timeMicros;
    if (flow) {
        conversations_.Add(flow->source, flow->destination, frame.wireBytes, timeMicros);
    }
    expert_.Frame(frame.number, {findings, digest});
    Time(timeMicros);
    const bool rejected = digest.corruptedCode >= 0;
    const bool fragment = digest.IsFragment();
    io_.Add(timeMicros, {true, fragment, rejected, digest.duplicated});

    if (digest.totalLength >= 0) {
        totalLengths_.Add(static_cast<std::uint64_t>(digest.totalLength));
    }
    if (digest.fragment == PassDigest::Fragment::Reassembled) {
        const std::uint64_t pieces =
            digest.fragmentCount >= 0 ? static_cast<std::uint64_t>(digest.fragmentCount) : digest.fragmentFrames.size();
        fragmentsPerDatagram_.Add(pieces);
        // The bytes the module rebuilt, as the summary line gives them: the
        // payload, or for GRE what the offset moved over.
        std::uint64_t bytes = 0;
        if (digest.networkAddresses) {
            bytes = outcome.offsetAfter > outcome.offsetBefore ? outcome.offsetAfter - outcome.offsetBefore : 0;
        } else if (outcome.payloadLength > 0) {
            bytes = static_cast<std::uint64_t>(outcome.payloadLength);
        }
        reassembledSizes_.Add(bytes);
    }
}

void ReportData::InnerMessage(const Frame &frame, const std::optional<FlowKey> &flow, const PassOutcome &outcome,
                              const PassDigest &digest, const FrameFindings &findings)
{
    // The frame's time is already the first or last one where it is.
    Message(frame, flow, outcome, digest, findings);
    if (!expertOnly_) {
        --frames_;
    }
}

} // namespace tsp::ipdecode
