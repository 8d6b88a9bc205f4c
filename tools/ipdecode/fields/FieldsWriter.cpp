// -T fields: one line per frame, the fields -e names, laid out as -E says.
#include "FieldWriters.h"

namespace tsp::ipdecode {

namespace {

class FieldsWriter final : public FrameWriter {
public:
    FieldsWriter(OutputBuffer &out, const FieldsLayout &layout) : out_(out), layout_(layout) {}

    void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) override
    {
        FieldFrame fields = Frame(frame);
        fields.skipped = tsp::capture::SkipCauseName(location.cause);
        Line(fields);
        out_.EndRecord();
    }

    // The live passes only: a frame is one line, whatever a second pass
    // says, and the line is written once the datagram a GRE packet carries
    // has added its values.
    void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &, const PassView &pass) override
    {
        FieldFrame fields = Frame(frame);
        fields.outcome = &pass.outcome;
        fields.digest = &pass.digest;
        fields.findings = &pass.findings;
        layout_.Begin(fields);
    }

    void Redecoded(const PassView &) override {}

    void Inner(const PassView &pass) override
    {
        if (!pass.live) {
            return;
        }
        FieldFrame fields;
        fields.carried = true;
        fields.outcome = &pass.outcome;
        fields.digest = &pass.digest;
        fields.findings = &pass.findings;
        layout_.Also(fields);
    }

    void EndFrame() override
    {
        line_.clear();
        layout_.AppendGathered(line_);
        out_.Put(line_);
        out_.EndRecord();
    }

    void CaptureStarts(const CapturedFrame &frame) override
    {
        firstTime_ = frame.timeMicros;
        haveFirstTime_ = true;
    }

private:
    FieldFrame Frame(const CapturedFrame &frame)
    {
        if (!haveFirstTime_) {
            firstTime_ = frame.timeMicros;
            haveFirstTime_ = true;
        }
        FieldFrame fields;
        fields.number = frame.number;
        fields.timeMicros = frame.timeMicros;
        // Saturated like the stamps themselves, which may lie at either end
        // of their range.
        if (__builtin_sub_overflow(frame.timeMicros, firstTime_, &fields.sinceFirstMicros)) {
            fields.sinceFirstMicros = frame.timeMicros < firstTime_ ? INT64_MIN : INT64_MAX;
        }
        fields.wireLength = frame.wireLength;
        fields.capturedLength = frame.capturedLength;
        return fields;
    }

    void Line(const FieldFrame &fields)
    {
        line_.clear();
        layout_.AppendLine(line_, fields);
        out_.Put(line_);
    }

    OutputBuffer &out_;
    const FieldsLayout &layout_;
    std::string line_;
    std::int64_t firstTime_ = 0;
    bool haveFirstTime_ = false;
};

} // namespace

std::unique_ptr<FrameWriter> MakeFieldsWriter(OutputBuffer &out, const FieldsLayout &layout, bool header)
{
    if (header && layout.Header()) {
        std::string line;
        layout.AppendHeader(line);
        out.Put(line);
        out.EndRecord();
    }
    return std::make_unique<FieldsWriter>(out, layout);
}

} // namespace tsp::ipdecode
