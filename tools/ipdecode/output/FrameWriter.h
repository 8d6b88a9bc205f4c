// The per-frame output of ipdecode: one writer per output mode, each fed
// the frame, where its IPv4 datagram sits, and the decode passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AttributeCatalog.h"
#include "HostAnalysis.h"
#include "CaptureReader.h"
#include "GreHeader.h"
#include "LinkLayer.h"
#include "LocalHost.h"
#include "OutputBuffer.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

using capture::CapturedFrame;

// One decode pass, as the writers read it. The sink's current records and
// the text are those of this pass.
struct PassView {
    const PassOutcome &outcome;
    const PassDigest &digest;
    const tsl::local::LocalAttributeSink &sink;
    const std::string &text;
    bool textShown;
    bool summaryPath;  // the request asked for the header summary path
    // ipdecode's own reading of the frame; its marks belong to the live
    // pass and are shown with it only.
    const FrameFindings &findings;
    bool live;
};

class FrameWriter {
public:
    virtual ~FrameWriter() = default;

    virtual void Skipped(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location) = 0;
    // The live pass of a decoded frame; EndFrame follows, with Redecoded
    // in between when the message was decoded a second time.
    virtual void Decoded(const CapturedFrame &frame, const tsp::capture::Ipv4Location &location,
                         const PassView &pass) = 0;
    virtual void Redecoded(const PassView &pass) = 0;
    // After the passes of a message whose payload the module handed on to
    // GRE: the GRE header as ipdecode read it, then the passes of the IPv4
    // datagram it carries (live, then a redecode), before EndFrame. A
    // writer that shows only the outer datagram leaves them out.
    virtual void Gre(const GreHeader &) {}
    virtual void Inner(const PassView &) {}
    // What was put for the frame since Decoded is dropped from the output,
    // and the frame ends without EndFrame.
    virtual void AbandonFrame() {}
    virtual void EndFrame() = 0;
    // The capture's first frame, whether a filter or --only lets it be
    // shown or not: relative times count from it.
    virtual void CaptureStarts(const CapturedFrame &) {}
};

std::unique_ptr<FrameWriter> MakeSummaryWriter(OutputBuffer &out, const AttributeCatalog &catalog);
// rebuiltDumped: -x shows a rebuilt datagram's bytes after the frame, so
// its attribute is not shown as hex text as well.
std::unique_ptr<FrameWriter> MakeVerboseWriter(OutputBuffer &out, const AttributeCatalog &catalog,
                                               bool rebuiltDumped = false);
std::unique_ptr<FrameWriter> MakeJsonWriter(OutputBuffer &out, const AttributeCatalog &catalog);

// The records of one pass gathered by attribute: attributes in the order of
// their first report, the instances of each in ascending order, and the
// last report of an (attribute, instance) winning. Storage is reused.
class RecordGroups {
public:
    struct Slot {
        std::int32_t id;
        std::int32_t instance;
        std::uint32_t record;  // index into the records
        std::uint32_t order;   // rank of the attribute's first report
    };

    void Gather(const std::vector<tsl::local::AttributeRecord> &records);
    const std::vector<Slot> &Slots() const { return slots_; }
    // True when the attribute has a value at an instance above 0.
    bool HasInstancesBeyondZero(std::int32_t id) const;

private:
    std::vector<Slot> slots_;
    std::vector<std::int32_t> ids_;
};

// Appends the value of one record as verbose text or JSON would show it.
void AppendValue(OutputBuffer &out, const AttributeCatalog &catalog, const tsl::local::LocalAttributeSink &sink,
                 const tsl::local::AttributeRecord &record, bool json);

} // namespace tsp::ipdecode
