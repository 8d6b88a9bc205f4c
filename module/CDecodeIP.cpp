#include "CDecodeIP.h"

#include <optional>

#include "AttributeRegistry.h"
#include "DecodeDatagram.h"
#include "HeaderSummary.h"
#include "ModuleBoundary.h"
#include "TableReset.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

namespace {

// The checks every operation on a message makes before any effect.
HRESULT CheckArguments(MessageBuffer *message, void *sink, DecodeRequest *request, NextProtocolSink *next)
{
    if (message == nullptr || sink == nullptr || request == nullptr || next == nullptr) {
        return E_POINTER;
    }
    if (request->version != DecodeRequest::kVersion) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Steps shared by both decode operations before anything is decoded: the
// status to give back at once, or none to go on with extent read.
std::optional<HRESULT> CheckDecodeCall(MessageBuffer *message, void *sink, DecodeRequest *request,
                                       NextProtocolSink *next, MessageExtent &extent)
{
    if (const HRESULT status = CheckArguments(message, sink, request, next); FAILED(status)) {
        return status;
    }
    request->flags &= ~DecodeRequest::kFlagClearedByDecode;
    extent.offset = message->GetOffset();
    extent.length = message->GetLength();
    if (extent.offset >= extent.length) {
        return S_OK;
    }
    return std::nullopt;
}

enum class OnFailure { StopCall, MoveOn };

// Runs the decode the request selects, then moves the message offset by
// what it consumed and names the next protocol. A failed decode consumes
// nothing and names no protocol; with StopCall it touches neither.
HRESULT RunDecode(MessageBuffer &message, const MessageExtent &extent, AttributeSink &sink, DecodeTextSink &text,
                  ReassemblyWorkspace &workspace, DecodeRequest &request, NextProtocolSink &next,
                  OnFailure onFailure)
{
    std::int32_t consumedLength = 0;
    std::int32_t nextProtocol = 0;
    const HRESULT status =
        request.summaryOnly()
            ? DecodeHeaderSummary(message, extent, sink, text, request.direction, consumedLength, nextProtocol,
                                  request)
            : DecodeDatagram(message, extent, sink, text, workspace, request.direction, consumedLength,
                             nextProtocol, request);
    if (FAILED(status) && onFailure == OnFailure::StopCall) {
        return status;
    }
    message.SetOffset(extent.offset + static_cast<std::uint32_t>(consumedLength));
    next.SetNextProtocol(nextProtocol);
    return status;
}

} // namespace

HRESULT CDecodeIP::Initialize(AttributeNameResolver *resolver)
{
    return WithinModule([&] {
        if (resolver == nullptr) {
            return E_INVALIDARG;
        }
        ResolveAttributeIds(*resolver);
        ResetReassemblyTables();
        // The PPP module is initialised with every decoder; how that goes is
        // its own matter.
        (void)theApp.CallPPPDecodeInit();
        return S_OK;
    });
}

HRESULT CDecodeIP::Terminate()
{
    return WithinModule([&] {
        ResetReassemblyTables();
        workspace_.Release();
        (void)theApp.CallPPPDecodeCleanUp();
        return S_OK;
    });
}

HRESULT CDecodeIP::Decode(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                          NextProtocolSink *next)
{
    return WithinModule([&] { return DecodeMessage(message, sink, request, next); });
}

HRESULT CDecodeIP::DecodeInContext(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next)
{
    return WithinModule([&] { return DecodeMessageInContext(message, sink, request, next); });
}

HRESULT CDecodeIP::ReportDirection(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                   NextProtocolSink *next)
{
    return WithinModule([&] { return ReportMessageDirection(message, sink, request, next); });
}

HRESULT CDecodeIP::DecodeMessage(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                 NextProtocolSink *next)
{
    MessageExtent extent;
    if (const std::optional<HRESULT> early = CheckDecodeCall(message, sink, request, next, extent)) {
        return *early;
    }
    DecodeTextSink *text = request->context != nullptr ? request->context->GetTextSink() : nullptr;
    if (text == nullptr) {
        return E_POINTER;
    }
    const HRESULT status =
        RunDecode(*message, extent, *sink, *text, workspace_, *request, *next, OnFailure::StopCall);
    if (FAILED(status)) {
        return status;
    }
    // A payload handed to the GRE decoder is not decoded further here.
    if (status == S_OK) {
        next->ContinueDecoding();
    }
    return S_OK;
}

HRESULT CDecodeIP::DecodeMessageInContext(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                          NextProtocolSink *next)
{
    MessageExtent extent;
    if (const std::optional<HRESULT> early = CheckDecodeCall(message, sink, request, next, extent)) {
        return *early;
    }
    DecodeContext *context = request->context;
    AttributeSink *contextSink = context != nullptr ? context->GetAttributeSink() : nullptr;
    DecodeTextSink *text = context != nullptr ? context->GetTextSink() : nullptr;
    if (contextSink == nullptr || text == nullptr) {
        return E_POINTER;
    }
    // The outcome reaches the host only through the attributes and the text.
    (void)RunDecode(*message, extent, *contextSink, *text, workspace_, *request, *next, OnFailure::MoveOn);
    return S_OK;
}

HRESULT CDecodeIP::ReportMessageDirection(MessageBuffer *message, AttributeSink *sink, DecodeRequest *request,
                                          NextProtocolSink *next)
{
    if (const HRESULT status = CheckArguments(message, sink, request, next); FAILED(status)) {
        return status;
    }
    if (!request->summaryOnly()) {
        ReportDirectionAttributes(*sink, request->sourceAddress, request->destinationAddress,
                                  request->direction);
    }
    return S_OK;
}
