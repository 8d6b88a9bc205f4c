// Every attribute of every message by name, in the order the module
// reported them, then the module's outputs and its decode text.
#include <string_view>

#include "AnalysisText.h"
#include "FrameWriter.h"
#include "GreText.h"
#include "Ipv4Options.h"
#include "TypeOfService.h"
#include "UtcTime.h"

namespace tsp::ipdecode {

namespace {

constexpr int kNameWidth = 40;
constexpr int kTypeWidth = 8;
// Long texts (the reassembled datagram) are broken into lines of this many
// characters so that the output stays readable.
constexpr std::size_t kTextLineLength = 64;

class VerboseWriter final : public FrameWriter {
public:
    VerboseWriter(OutputBuffer &out, const AttributeCatalog &catalog, bool rebuiltDumped)
        : out_(out), catalog_(catalog), rebuiltDumped_(rebuiltDumped)
    {
    }

    void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) override
    {
        Heading(frame);
        out_.Put(", skipped: ").Put(tsp::capture::SkipCauseName(location.cause));
        if (location.cause == tsp::capture::SkipCause::ShortLinkHeader) {
            out_.Put(" (the link header needs ").Unsigned(location.offset).Put(" bytes)");
        } else if (location.protocol != 0) {
            out_.Put(" (0x").Hex(location.protocol, 4).Put(')');
        }
        out_.Put("\n\n");
        out_.EndRecord();
    }

    void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location,
                 const PassView &pass) override
    {
        Heading(frame);
        out_.Put(", IPv4 at offset ").Unsigned(location.offset).Put('\n');
        Pass(pass);
    }

    void Redecoded(const PassView &pass) override
    {
        out_.Put("  second pass, from the stored attributes:\n");
        Pass(pass);
    }

    void Gre(const GreHeader &gre) override { PutGreVerbose(out_, gre); }

    void Inner(const PassView &pass) override
    {
        out_.Put(pass.live ? "  IPv4 inside GRE, decoded as one more message of the frame:\n"
                           : "  IPv4 inside GRE, second pass, from the stored attributes:\n");
        Pass(pass);
    }

    void EndFrame() override
    {
        out_.Put('\n');
        out_.EndRecord();
    }

private:
    void Heading(const CapturedFrame &frame)
    {
        scratch_.clear();
        AppendIsoUtc(scratch_, frame.timeMicros);
        out_.Put("frame ").Unsigned(frame.number).Put(" at ").Seconds(frame.timeMicros).Put(" (").Put(scratch_).Put("): ");
        out_.Unsigned(frame.capturedLength).Put(" bytes captured of ").Unsigned(frame.wireLength);
    }

    void Pass(const PassView &pass)
    {
        const auto &records = pass.sink.Records();
        groups_.Gather(records);
        for (const tsl::local::AttributeRecord &record : records) {
            Attribute(pass, record);
        }
        Outputs(pass.outcome);
        Analysis(pass);
        if (pass.textShown) {
            Text(pass.text);
        }
    }

    void Attribute(const PassView &pass, const tsl::local::AttributeRecord &record)
    {
        out_.Put("  ");
        const std::size_t start = out_.Pending();
        const std::string_view name = catalog_.NameOf(record.id);
        if (name.empty()) {
            out_.Put("id ").Int(record.id);
        } else {
            out_.Put(name);
        }
        if (catalog_.IsIndexed(record.id) || groups_.HasInstancesBeyondZero(record.id)) {
            out_.Put('[').Int(record.instance).Put(']');
        }
        Pad(start, kNameWidth);
        const std::size_t typeStart = out_.Pending();
        out_.Put(tsl::local::AttributeTypeName(record.type));
        if (record.type == tsl::local::AttributeType::Absent) {
            out_.Put('\n');
            return;
        }
        Pad(typeStart, kTypeWidth);
        if (record.type == tsl::local::AttributeType::Text && rebuiltDumped_ &&
            catalog_.RoleOf(record.id) == Role::ReassembledDatagram) {
            // Two hex digits a byte; -x shows the bytes after the frame's.
            out_.Put('(').Unsigned(pass.sink.TextOf(record).size() / 2).Put(" bytes, shown below)\n");
            return;
        }
        if (record.type == tsl::local::AttributeType::Text) {
            LongText(pass.sink.TextOf(record));
            return;
        }
        AppendValue(out_, catalog_, pass.sink, record, false);
        out_.Put('\n');
    }

    void LongText(std::string_view text)
    {
        if (text.size() <= kTextLineLength) {
            out_.Put(text).Put('\n');
            return;
        }
        out_.Put('(').Unsigned(text.size()).Put(" characters)\n");
        for (std::size_t at = 0; at < text.size(); at += kTextLineLength) {
            out_.Put("      ").Put(text.substr(at, kTextLineLength)).Put('\n');
        }
    }

    void Outputs(const PassOutcome &o)
    {
        out_.Put("  result ").Put(StatusName(o.status));
        out_.Put(", offset ").Unsigned(o.offsetBefore).Put(" -> ").Unsigned(o.offsetAfter);
        if (o.nextProtocolSet) {
            out_.Put(", next protocol ").Int(o.nextProtocol);
        }
        out_.Put(o.continued ? ", decoding continues" : ", decoding stops");
        out_.Put(", payload ").Int(o.payloadLength).Put(" (declared ").Int(o.declaredPayloadLength).Put(')');
        if (o.replaced) {
            out_.Put(", message replaced: ").Unsigned(o.messageLength).Put(" bytes");
        }
        out_.Put('\n');
    }

    // What ipdecode itself reads in the header and makes of the frame.
    void Analysis(const PassView &pass)
    {
        const FrameFindings &f = pass.findings;
        if (f.header.HasTypeOfService()) {
            scratch_.clear();
            AppendTypeOfService(scratch_, f.header.TypeOfService());
            out_.Put("  Differentiated Services Field: ").Put(scratch_).Put('\n');
        }
        if (f.header.hasChecksum) {
            out_.Put("  Header Checksum: 0x").Hex(f.header.fields.checksum, 4).Put('\n');
        }
        if (!f.header.options.empty()) {
            out_.Put("  IPv4 options (").Unsigned(f.header.options.size()).Put(" bytes):\n");
            for (const Ipv4Option &option : DecodeIpv4Options(f.header.options)) {
                out_.Put("    ").Put(DescribeIpv4Option(option)).Put('\n');
            }
        }
        if (pass.digest.corruptedCode >= 0) {
            out_.Put("  ");
            PutRejected(out_, pass.digest.corruptedCode, f.header);
            out_.Put("\n  header bytes: ");
            PutHeaderBytes(out_, f.header);
            out_.Put('\n');
        }
        if (!pass.live) {
            return;
        }
        scratch_.clear();
        AppendMarks(scratch_, f, true);
        if (!scratch_.empty()) {
            // The marks come each after ", ".
            out_.Put("  analysis: ").Put(std::string_view(scratch_).substr(2)).Put('\n');
        }
    }

    void Text(std::string_view text)
    {
        out_.Put("  decode text:\n");
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = text.substr(0, end);
            if (!line.empty()) {
                out_.Put("    ").Put(line);
            }
            out_.Put('\n');
            if (end == std::string_view::npos) {
                break;
            }
            text.remove_prefix(end + 1);
        }
    }

    void Pad(std::size_t start, int width)
    {
        const std::size_t used = out_.Pending() - start;
        out_.Column("", used < static_cast<std::size_t>(width) ? width - static_cast<int>(used) : 1);
    }

    OutputBuffer &out_;
    const AttributeCatalog &catalog_;
    bool rebuiltDumped_;
    RecordGroups groups_;
    std::string scratch_;  // reused for the date of a heading and the marks of a frame
};

} // namespace

std::unique_ptr<FrameWriter> MakeVerboseWriter(OutputBuffer &out, const AttributeCatalog &catalog, bool rebuiltDumped)
{
    return std::make_unique<VerboseWriter>(out, catalog, rebuiltDumped);
}

} // namespace tsp::ipdecode
