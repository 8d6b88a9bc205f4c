// The decoder object the host drives. The attribute identifiers and the
// reassembly tables are module-wide and shared by every decoder object of
// the module; the object holds only the working buffer its fragments are
// rebuilt in.
#pragma once

#include "FragmentReassembly.h"
#include "ITslProtocolDecoder.h"

class CDecodeIP final : public ITslProtocolDecoderImpl<CDecodeIP> {
public:
    HRESULT Initialize(AttributeNameResolver *resolver) override;
    HRESULT Terminate() override;
    HRESULT Decode(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                   NextProtocolSink *next) override;
    HRESULT ReportDirection(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                            NextProtocolSink *next) override;
    HRESULT DecodeInContext(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                            NextProtocolSink *next) override;

private:
    // The three operations behind WithinModule, which keeps what they
    // throw from reaching the host.
    HRESULT DecodeMessage(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request, NextProtocolSink *next);
    HRESULT DecodeMessageInContext(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next);
    HRESULT ReportMessageDirection(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next);

    ReassemblyWorkspace workspace_;
};
