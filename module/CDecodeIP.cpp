#include "CDecodeIP.h"

#include "AttributeRegistry.h"
#include "DecodeDatagram.h"
#include "HeaderSummary.h"
#include "TableReset.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

namespace {

// Steps shared by both decode operations before anything is decoded.
// Returns the status to give back, or S_FALSE to go on.
HRESULT CheckDecodeCall(MessageBuffer *message, void *sink, DecodeRequest *request, NextProtocolSink *next)
{
    if (message == nullptr || sink == nullptr || request == nullptr || next == nullptr) {
        return E_POINTER;
    }
    if (request->version != DecodeRequest::kVersion) {
        return E_INVALIDARG;
    }
    request->flags &= ~DecodeRequest::kFlagClearedByDecode;
    if (message->GetOffset() >= message->GetLength()) {
        return S_OK;
    }
    return S_FALSE;
}

HRESULT RunDecode(MessageBuffer &message, AttributeSink &sink, DecodeTextSink &text,
                  DecodeRequest &request, std::int32_t &consumedLength, std::int32_t &nextProtocol)
{
    const auto decode = request.summaryOnly() ? DecodeHeaderSummary : DecodeDatagram;
    return decode(message, sink, text, request.direction, consumedLength, nextProtocol, request);
}

} // namespace

HRESULT CDecodeIP::Initialize(AttributeNameResolver *resolver)
{
    if (resolver == nullptr) {
        return E_INVALIDARG;
    }
    ResolveAttributeIds(*resolver);
    ResetReassemblyTables();
    // The PPP module is initialised with every decoder; how that goes is
    // its own matter.
    (void)theApp.CallPPPDecodeInit();
    return S_OK;
}

HRESULT CDecodeIP::Terminate()
{
    ResetReassemblyTables();
    (void)theApp.CallPPPDecodeCleanUp();
    return S_OK;
}

HRESULT CDecodeIP::Decode(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                          NextProtocolSink *next)
{
    if (const HRESULT early = CheckDecodeCall(message, sink, request, next); early != S_FALSE) {
        return early;
    }
    const std::uint32_t offset = message->GetOffset();
    std::int32_t consumedLength = 0;
    std::int32_t nextProtocol = 0;
    DecodeTextSink *text = request->context != nullptr ? request->context->GetTextSink() : nullptr;
    if (text == nullptr) {
        return E_POINTER;
    }
    const HRESULT status = RunDecode(*message, *sink, *text, *request, consumedLength, nextProtocol);
    if (FAILED(status)) {
        return status;
    }
    message->SetOffset(offset + static_cast<std::uint32_t>(consumedLength));
    next->SetNextProtocol(nextProtocol);
    if (status == S_OK) {
        next->ContinueDecoding();
    }
    return S_OK;
}

HRESULT CDecodeIP::DecodeInContext(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next)
{
    if (const HRESULT early = CheckDecodeCall(message, sink, request, next); early != S_FALSE) {
        return early;
    }
    const std::uint32_t offset = message->GetOffset();
    std::int32_t consumedLength = 0;
    std::int32_t nextProtocol = 0;
    DecodeContext *context = request->context;
    AttributeSink *contextSink = context != nullptr ? context->GetAttributeSink() : nullptr;
    DecodeTextSink *text = context != nullptr ? context->GetTextSink() : nullptr;
    if (contextSink == nullptr || text == nullptr) {
        return E_POINTER;
    }
    (void)RunDecode(*message, *contextSink, *text, *request, consumedLength, nextProtocol);
    message->SetOffset(offset + static_cast<std::uint32_t>(consumedLength));
    next->SetNextProtocol(nextProtocol);
    return S_OK;
}

HRESULT CDecodeIP::ReportDirection(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next)
{
    if (message == nullptr || sink == nullptr || request == nullptr || next == nullptr) {
        return E_POINTER;
    }
    if (request->version != DecodeRequest::kVersion) {
        return E_INVALIDARG;
    }
    if (!request->summaryOnly()) {
        ReportDirectionAttributes(*sink, request->sourceAddress, request->destinationAddress,
                                  request->direction);
    }
    return S_OK;
}
