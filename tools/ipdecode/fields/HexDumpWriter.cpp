// -x: after what the writer it wraps shows of a frame, the frame's bytes
// and those of a datagram the frame completed, as offset, hex and ASCII.
#include "FieldWriters.h"
#include "HexDump.h"

namespace tsp::ipdecode {

namespace {

class HexDumpWriter final : public FrameWriter {
public:
    HexDumpWriter(std::unique_ptr<FrameWriter> shown, OutputBuffer &out, const AttributeCatalog &catalog)
        : shown_(std::move(shown)), out_(out), catalog_(catalog)
    {
    }

    void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) override
    {
        shown_->Skipped(frame, location);
        rebuilt_.clear();
        Dump(frame);
        out_.EndRecord();
    }

    void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location,
                 const PassView &pass) override
    {
        shown_->Decoded(frame, location, pass);
        frame_ = &frame;
        rebuilt_.clear();
        for (const tsl::local::AttributeRecord &record : pass.sink.Records()) {
            if (record.type == tsl::local::AttributeType::Text &&
                catalog_.RoleOf(record.id) == Role::ReassembledDatagram) {
                rebuilt_.clear();
                if (!AppendHexText(rebuilt_, pass.sink.TextOf(record))) {
                    rebuilt_.clear();
                }
            }
        }
    }

    void Redecoded(const PassView &pass) override { shown_->Redecoded(pass); }

    void EndFrame() override
    {
        shown_->EndFrame();
        if (frame_ != nullptr) {
            Dump(*frame_);
            frame_ = nullptr;
        }
        out_.EndRecord();
    }

    void CaptureStarts(const CapturedFrame &frame) override { shown_->CaptureStarts(frame); }

private:
    // As tshark: the frame alone, or each source under its name when a
    // rebuilt datagram is the second; then an empty line.
    void Dump(const CapturedFrame &frame)
    {
        text_.clear();
        if (!rebuilt_.empty()) {
            text_ += "Frame (" + std::to_string(frame.capturedLength) + " bytes):\n";
        }
        AppendHexDump(text_, frame.Bytes());
        if (!rebuilt_.empty()) {
            text_ += "Reassembled IPv4 (" + std::to_string(rebuilt_.size()) + " bytes):\n";
            AppendHexDump(text_, rebuilt_);
        }
        text_ += '\n';
        out_.Put(text_);
    }

    std::unique_ptr<FrameWriter> shown_;
    OutputBuffer &out_;
    const AttributeCatalog &catalog_;
    const CapturedFrame *frame_ = nullptr;
    std::vector<std::uint8_t> rebuilt_;
    std::string text_;
};

} // namespace

std::unique_ptr<FrameWriter> MakeHexDumpWriter(std::unique_ptr<FrameWriter> shown, OutputBuffer &out,
                                               const AttributeCatalog &catalog)
{
    return std::make_unique<HexDumpWriter>(std::move(shown), out, catalog);
}

} // namespace tsp::ipdecode
