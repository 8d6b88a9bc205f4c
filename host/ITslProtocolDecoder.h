// ITslProtocolDecoder: the decoder object a host obtains from a decoder
// module and drives, one decode call per message.
//
// Slots: 0 Initialize, 1 Terminate, 2 Reserved2, 3 Reserved3, 4 Decode,
// 5 ReportDirection, 6 DecodeInContext, 7 Reserved7, 8 Release.
// There is no reference count: Release destroys the object. No method
// throws; one that cannot get memory gives E_OUTOFMEMORY.
#pragma once

#include <cstdint>

#include "AttributeNameResolver.h"
#include "AttributeSink.h"
#include "DecodeContext.h"
#include "DecodeRequest.h"
#include "DecodeTextSink.h"
#include "MessageBuffer.h"
#include "NextProtocolSink.h"
#include "TslStatus.h"

class ITslProtocolDecoder {
public:
    /* 0 */ virtual HRESULT Initialize(AttributeNameResolver *resolver) = 0;
    /* 1 */ virtual HRESULT Terminate() = 0;
    /* 2 */ virtual HRESULT Reserved2(std::int32_t, std::int32_t) = 0;
    /* 3 */ virtual HRESULT Reserved3(std::int32_t) = 0;
    /* 4 */ virtual HRESULT Decode(MessageBuffer *message, AttributeSink *sink,
                                   DecodeRequest *request, NextProtocolSink *next) = 0;
    // Reports the direction attributes of the message just decoded with this
    // request. The first and last arguments are only tested for presence.
    /* 5 */ virtual HRESULT ReportDirection(MessageBuffer *message, AttributeSink *sink,
                                            DecodeRequest *request, NextProtocolSink *next) = 0;
    // Like Decode, but the attribute sink comes from request->context; the
    // second argument is only tested for presence. Always 0 once the
    // arguments pass, unless memory runs out.
    /* 6 */ virtual HRESULT DecodeInContext(MessageBuffer *message, AttributeSink *sink,
                                            DecodeRequest *request, NextProtocolSink *next) = 0;
    /* 7 */ virtual HRESULT Reserved7(void *, void *, void *, void *) = 0;
    /* 8 */ virtual void Release() = 0;

protected:
    ITslProtocolDecoder() = default;
    ITslProtocolDecoder(const ITslProtocolDecoder &) = default;
    ITslProtocolDecoder &operator=(const ITslProtocolDecoder &) = default;
    ~ITslProtocolDecoder() = default;
};

// Base for decoder implementations: the reserved slots do nothing and
// Release destroys the most derived object.
template <class T>
class ITslProtocolDecoderImpl : public ITslProtocolDecoder {
public:
    HRESULT Reserved2(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT Reserved3(std::int32_t) override { return S_OK; }
    HRESULT Reserved7(void *, void *, void *, void *) override { return S_OK; }
    void Release() override { delete static_cast<T *>(this); }

protected:
    ITslProtocolDecoderImpl() = default;
    ~ITslProtocolDecoderImpl() = default;
};
