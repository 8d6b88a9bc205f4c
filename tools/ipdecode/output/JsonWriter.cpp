// JSON Lines: one object per frame, written whole or not at all.
#include "AnalysisText.h"
#include "FrameWriter.h"
#include "GreText.h"

namespace tsp::ipdecode {

namespace {

class JsonWriter final : public FrameWriter {
public:
    JsonWriter(OutputBuffer &out, const AttributeCatalog &catalog) : out_(out), catalog_(catalog) {}

    void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) override
    {
        Frame(frame);
        out_.Put(",\"skipped\":").JsonString(tsp::capture::SkipCauseName(location.cause));
        out_.Put(",\"link_protocol\":").Unsigned(location.protocol);
        out_.Put("}\n");
        out_.EndRecord();
    }

    void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location,
                 const PassView &pass) override
    {
        Frame(frame);
        out_.Put(",\"ip_offset\":").Unsigned(location.offset).Put(',');
        Pass(pass);
    }

    void Redecoded(const PassView &pass) override
    {
        out_.Put(",\"redecode\":{");
        Pass(pass);
        out_.Put('}');
    }

    // The GRE header and the inner datagram nest in the frame's object:
    // "gre":{..., "inner":{pass, "redecode":{pass}}}.
    void Gre(const GreHeader &gre) override
    {
        PutGreJsonOpen(out_, gre);
        ++open_;
    }

    void Inner(const PassView &pass) override
    {
        if (pass.live) {
            out_.Put(",\"inner\":{");
            ++open_;
            Pass(pass);
            return;
        }
        Redecoded(pass);
    }

    void AbandonFrame() override { open_ = 0; }

    void EndFrame() override
    {
        for (; open_ > 0; --open_) {
            out_.Put('}');
        }
        out_.Put("}\n");
        out_.EndRecord();
    }

private:
    void Frame(const CapturedFrame &frame)
    {
        out_.Put("{\"frame\":").Unsigned(frame.number);
        out_.Put(",\"time\":").Seconds(frame.timeMicros);
        out_.Put(",\"captured_length\":").Unsigned(frame.capturedLength);
        out_.Put(",\"wire_length\":").Unsigned(frame.wireLength);
    }

    // The keys of one pass, without the surrounding braces.
    void Pass(const PassView &pass)
    {
        const PassOutcome &o = pass.outcome;
        out_.Put("\"result\":").JsonString(StatusName(o.status));
        Attributes(pass);
        if (pass.digest.corruptedCode >= 0) {
            PutRejectedJson(out_, pass.digest.corruptedCode, pass.findings.header);
        }
        out_.Put(",\"next_protocol\":");
        if (o.nextProtocolSet) {
            out_.Int(o.nextProtocol);
        } else {
            out_.Put("null");
        }
        out_.Put(",\"continue\":").Put(o.continued ? "true" : "false");
        out_.Put(",\"consumed\":").Unsigned(o.offsetAfter - o.offsetBefore);
        out_.Put(",\"payload_length\":").Int(o.payloadLength);
        out_.Put(",\"declared_payload_length\":").Int(o.declaredPayloadLength);
        out_.Put(",\"replaced_length\":");
        if (o.replaced) {
            out_.Unsigned(o.messageLength);
        } else {
            out_.Put("null");
        }
        if (pass.textShown) {
            out_.Put(",\"text\":").JsonString(pass.text);
        }
        if (pass.live) {
            PutFindingsJson(out_, pass.findings);
        }
    }

    void Attributes(const PassView &pass)
    {
        const auto &records = pass.sink.Records();
        groups_.Gather(records);
        const auto &slots = groups_.Slots();

        out_.Put(",\"attributes\":{");
        bool first = true;
        for (std::size_t i = 0; i < slots.size();) {
            const std::int32_t id = slots[i].id;
            std::size_t end = i;
            while (end < slots.size() && slots[end].id == id) {
                ++end;
            }
            // An attribute reported only as absent has no value to show.
            bool anyValue = false;
            for (std::size_t k = i; k < end; ++k) {
                anyValue = anyValue || records[slots[k].record].type != tsl::local::AttributeType::Absent;
            }
            if (anyValue) {
                out_.Put(first ? "" : ",");
                first = false;
                Name(id);
                out_.Put(':');
                if (catalog_.IsIndexed(id) || groups_.HasInstancesBeyondZero(id)) {
                    Indexed(pass, i, end);
                } else {
                    AppendValue(out_, catalog_, pass.sink, records[slots[i].record], true);
                }
            }
            i = end;
        }
        out_.Put("},\"absent\":[");
        first = true;
        for (const RecordGroups::Slot &slot : slots) {
            if (records[slot.record].type == tsl::local::AttributeType::Absent) {
                out_.Put(first ? "" : ",");
                first = false;
                Name(slot.id);
            }
        }
        out_.Put(']');
    }

    // Instances from 0 to the highest reported, null where one is missing.
    void Indexed(const PassView &pass, std::size_t begin, std::size_t end)
    {
        const auto &records = pass.sink.Records();
        const auto &slots = groups_.Slots();
        out_.Put('[');
        std::int32_t next = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (slots[k].instance < 0) {
                continue;
            }
            for (; next < slots[k].instance; ++next) {
                out_.Put(next == 0 ? "null" : ",null");
            }
            out_.Put(next == 0 ? "" : ",");
            AppendValue(out_, catalog_, pass.sink, records[slots[k].record], true);
            next = slots[k].instance + 1;
        }
        out_.Put(']');
    }

    void Name(std::int32_t id)
    {
        const std::string_view name = catalog_.NameOf(id);
        if (name.empty()) {
            out_.Put("\"id ").Int(id).Put('"');
        } else {
            out_.JsonString(name);
        }
    }

    OutputBuffer &out_;
    const AttributeCatalog &catalog_;
    RecordGroups groups_;
    int open_ = 0;  // objects of the frame's GRE part still open
};

} // namespace

std::unique_ptr<FrameWriter> MakeJsonWriter(OutputBuffer &out, const AttributeCatalog &catalog)
{
    return std::make_unique<JsonWriter>(out, catalog);
}

} // namespace tsp::ipdecode
