// One line per frame: addresses, protocol, the header fields that matter
// for fragmentation, and what became of the message.
#include <string>

#include "AnalysisText.h"
#include "FrameRanges.h"
#include "FrameWriter.h"
#include "GreText.h"
#include "ProtocolNames.h"

namespace tsp::ipdecode {

namespace {

class SummaryWriter final : public FrameWriter {
public:
    explicit SummaryWriter(OutputBuffer &out) : out_(out) {}

    void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) override
    {
        Begin(frame);
        out_.Put("skipped: ").Put(tsp::capture::SkipCauseName(location.cause));
        if (location.cause == tsp::capture::SkipCause::ShortLinkHeader) {
            out_.Put(" (").Unsigned(frame.capturedLength).Put(" of ").Unsigned(location.offset).Put(" bytes)");
        } else if (location.protocol != 0) {
            out_.Put(" (0x").Hex(location.protocol, 4).Put(')');
        }
        out_.Put('\n');
        out_.EndRecord();
    }

    void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &, const PassView &pass) override
    {
        Begin(frame);
        Body(pass);
        liveLineOpen_ = true;
    }

    void Redecoded(const PassView &pass) override
    {
        EndLine();
        out_.Column("", kFrameWidth + 1 + kTimeWidth + 1).Put("redecode: ");
        Body(pass);
        out_.Put('\n');
    }

    // The frame's own line goes on with what the tunnel carries; after a
    // redecode, on a line of its own.
    void Gre(const GreHeader &gre) override
    {
        if (liveLineOpen_) {
            out_.Put(" | ");
        } else {
            out_.Column("", kFrameWidth + 1 + kTimeWidth + 1).Put("inside: ");
        }
        liveLineOpen_ = true;
        PutGreSummary(out_, gre);
    }

    void Inner(const PassView &pass) override
    {
        if (pass.live) {
            out_.Put(" | ");
            Body(pass);
            return;
        }
        EndLine();
        out_.Column("", kFrameWidth + 1 + kTimeWidth + 1).Put("inside, redecode: ");
        Body(pass);
        out_.Put('\n');
    }

    void EndFrame() override
    {
        EndLine();
        out_.EndRecord();
    }

    void AbandonFrame() override { liveLineOpen_ = false; }

    void CaptureStarts(const CapturedFrame &frame) override
    {
        firstTime_ = frame.timeMicros;
        haveFirstTime_ = true;
    }

private:
    static constexpr int kFrameWidth = 6;
    static constexpr int kTimeWidth = 10;

    // Saturated like the stamps themselves, which may lie at either end of
    // their range.
    std::int64_t SinceFirst(std::int64_t timeMicros) const
    {
        std::int64_t since = 0;
        if (__builtin_sub_overflow(timeMicros, firstTime_, &since)) {
            return timeMicros < firstTime_ ? INT64_MIN : INT64_MAX;
        }
        return since;
    }

    void Begin(const CapturedFrame &frame)
    {
        if (!haveFirstTime_) {
            firstTime_ = frame.timeMicros;
            haveFirstTime_ = true;
        }
        out_.Padded(frame.number, kFrameWidth).Put(' ');
        const std::size_t before = out_.Pending();
        out_.Seconds(SinceFirst(frame.timeMicros));
        const std::size_t written = out_.Pending() - before;
        if (written < kTimeWidth) {
            out_.Column("", kTimeWidth - static_cast<int>(written));
        }
        out_.Put(' ');
    }

    void EndLine()
    {
        if (liveLineOpen_) {
            out_.Put('\n');
            liveLineOpen_ = false;
        }
    }

    // One pass's part of a line, without its end.
    void Body(const PassView &pass)
    {
        const PassOutcome &o = pass.outcome;
        const PassDigest &d = pass.digest;
        if (d.corruptedCode >= 0) {
            PutRejected(out_, d.corruptedCode, pass.findings.header);
            Status(o, E_FAIL);
            return;
        }
        if (pass.summaryPath) {
            // The summary path reports no attribute: show its outputs.
            out_.Put("header ").Unsigned(o.offsetAfter - o.offsetBefore).Put(" bytes, next protocol ");
            out_.Int(o.nextProtocol).Put(", payload ").Int(o.payloadLength);
            out_.Put(" of ").Int(o.declaredPayloadLength).Put(" declared");
            Status(o, S_OK);
            return;
        }
        if (d.hasAddresses) {
            out_.Dotted(d.source).Put(" -> ").Dotted(d.destination).Put("  ");
        }
        if (d.protocol >= 0 && d.protocol <= 255) {
            out_.Put(protocolNames_.Of(static_cast<std::uint8_t>(d.protocol)));
        } else if (d.networkAddresses) {
            out_.Put("GRE");
        } else {
            out_.Put("IPv4");
        }
        if (d.identification >= 0) {
            out_.Put("  id 0x").Hex(static_cast<std::uint32_t>(d.identification), 4);
        }
        if (d.totalLength >= 0) {
            out_.Put(" len ").Int(d.totalLength);
        }
        if (d.dontFragment) {
            out_.Put(" DF");
        }
        if (d.moreFragments) {
            out_.Put(" MF");
        }
        if (d.fragmentOffsetUnits > 0) {
            out_.Put(" off ").Int(static_cast<std::int64_t>(d.fragmentOffsetUnits) * 8);
        }
        const FrameFindings *findings = pass.live ? &pass.findings : nullptr;
        Outcome(o, d, findings);
        marks_.clear();
        if (findings != nullptr) {
            AppendMarks(marks_, *findings, false);
        }
        out_.Put(marks_);
        if (d.truncated) {
            out_.Put(", truncated");
        }
        if (d.duplicated) {
            out_.Put(", suspected duplicate");
            if (findings != nullptr) {
                marks_.clear();
                AppendDuplicateOf(marks_, *findings);
                out_.Put(marks_);
            }
        }
        if (d.direction == 1) {
            out_.Put(", downlink");
        } else if (d.direction == 2) {
            out_.Put(", uplink");
        }
        Status(o, S_OK);
    }

    void Outcome(const PassOutcome &o, const PassDigest &d, const FrameFindings *findings)
    {
        if (d.fragment == PassDigest::Fragment::Reassembled) {
            out_.Put(", reassembled from ");
            if (d.fragmentCount >= 0) {
                out_.Int(d.fragmentCount).Put(' ');
            }
            marks_.clear();
            AppendFrameRanges(marks_, d.fragmentFrames);
            out_.Put("fragments (frames ").Put(marks_);
            // A GRE payload is not described in the request: the offset
            // moved over it instead.
            if (d.networkAddresses) {
                out_.Put("): GRE payload of ").Unsigned(o.offsetAfter - o.offsetBefore).Put(" bytes handed on");
            } else {
                out_.Put("): ").Int(o.payloadLength).Put(" bytes");
            }
            return;
        }
        if (o.replaced) {
            // A second pass rebuilds the datagram from the text the first
            // pass stored, without reporting the reassembly again.
            out_.Put(", rebuilt from the stored datagram");
        } else if (d.IsFragment()) {
            if (findings != nullptr && findings->tooLargeBytes != 0) {
                marks_.assign(", ");
                AppendNotRebuilt(marks_, *findings);
                out_.Put(marks_);
            } else {
                out_.Put(", fragment held");
            }
            return;
        }
        if (d.networkAddresses) {
            out_.Put(", GRE payload of ").Unsigned(o.offsetAfter - o.offsetBefore).Put(" bytes handed on");
            return;
        }
        if (o.offsetAfter == o.offsetBefore) {
            out_.Put(", no payload");
            return;
        }
        out_.Put(", payload ").Int(o.payloadLength);
        if (o.declaredPayloadLength != o.payloadLength) {
            out_.Put(" of ").Int(o.declaredPayloadLength);
        }
    }

    void Status(const PassOutcome &o, HRESULT expected)
    {
        if (o.status != expected) {
            out_.Put(", status ").Put(StatusName(o.status));
        }
    }

    OutputBuffer &out_;
    ProtocolNames protocolNames_;
    std::string marks_;  // reused for the text of ipdecode's own marks
    std::int64_t firstTime_ = 0;
    bool haveFirstTime_ = false;
    bool liveLineOpen_ = false;  // the frame's line, not ended yet
};

} // namespace

std::unique_ptr<FrameWriter> MakeSummaryWriter(OutputBuffer &out, const AttributeCatalog &)
{
    return std::make_unique<SummaryWriter>(out);
}

} // namespace tsp::ipdecode
