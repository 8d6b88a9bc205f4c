// The decoder object the host drives. It holds nothing of its own: the
// attribute identifiers and the reassembly tables are module-wide and
// shared by every decoder object of the module.
#pragma once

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
};
