// One decoder of a loaded module, owned: the constructor loads the module
// (or borrows one already loaded), gets a decoder and initialises it; the
// destructor terminates and releases it. Decode and Redecode run one
// message through the host's usual sequence with the local host's objects,
// which are reused from message to message, so steady-state decoding
// allocates nothing in the host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ITslProtocolDecoder.h"
#include "LocalHost.h"
#include "ModuleLoader.h"
#include "TslExport.h"
#include "TslStatus.h"

namespace tsl::local {

// What the host asks of one decode pass.
struct PassSettings {
    bool text = false;             // ask for decode text
    bool summaryOnly = false;      // the module's header-summary path
    std::int64_t stamp = 0;        // the message time stamp
    std::int32_t direction = 0;    // the request's direction
    bool reportDirection = false;  // call ReportDirection after Decode
};

// What one Decode call (and ReportDirection after it) left behind.
struct PassOutcome {
    HRESULT status = S_OK;
    std::uint32_t offsetBefore = 0;
    std::uint32_t offsetAfter = 0;
    bool nextProtocolSet = false;
    std::int32_t nextProtocol = 0;
    bool continued = false;
    std::int32_t payloadLength = 0;
    std::int32_t declaredPayloadLength = 0;
    bool replaced = false;
    std::uint32_t messageLength = 0;  // after any replacement
};

struct DriverSetup {
    // Where the attributes go; nullptr: the session's recording sink.
    AttributeSink *attributes = nullptr;
    // The first identifier the driver's own resolver hands out.
    std::int32_t firstId = 1000;
    // A resolver of the caller's (refusing names, say) instead of the
    // driver's own; it must outlive the driver.
    LocalResolver *resolver = nullptr;
};

class TSL_EXPORT DecoderDriver {
public:
    using Setup = DriverSetup;

    // Loads the module at modulePath, then as below.
    explicit DecoderDriver(const std::string &modulePath, const Setup &setup = Setup{});
    // Gets a decoder from a module already loaded, which must outlive the
    // driver, and initialises it with the resolver.
    explicit DecoderDriver(const ModuleLoader &module, const Setup &setup = Setup{});
    ~DecoderDriver();
    DecoderDriver(const DecoderDriver &) = delete;
    DecoderDriver &operator=(const DecoderDriver &) = delete;

    // False when loading, getting the decoder or Initialize failed; Error()
    // is then one line naming the module and the cause.
    bool Ok() const { return decoder_ != nullptr && initialised_; }
    const std::string &Error() const { return error_; }

    // A live decode of one message: bytes, which the caller keeps alive
    // until the next Decode, from offset on. Inline, with the preparation
    // of the message and the session, so that a host's cost per message
    // stays next to nothing beside the module's.
    const PassOutcome &Decode(std::int32_t messageNumber, std::span<const std::uint8_t> bytes, std::uint32_t offset,
                              const PassSettings &settings)
    {
        bytes_ = bytes;
        offset_ = offset;
        message_.Reset(messageNumber, bytes, offset);
        session_.BeginMessage(settings.text, settings.stamp, settings.direction, settings.summaryOnly);
        return Run(settings);
    }
    // Decodes the message of the last Decode again from the bytes given to
    // it, with the attributes the recording sink stored in the live pass,
    // as a host does when a user comes back to a packet.
    const PassOutcome &Redecode(const PassSettings &settings)
    {
        // From the bytes captured, not from what the first pass replaced
        // them with.
        message_.Reset(message_.GetMessageNumber(), bytes_, offset_);
        session_.BeginRedecode(settings.text, settings.stamp, settings.direction, settings.summaryOnly);
        return Run(settings);
    }
    // Terminate, then Initialize again with the same resolver: empties the
    // module's tables.
    HRESULT Reinitialize();
    // Terminate, then Release, as the destructor does; the driver holds no
    // decoder afterwards (Ok() is false). Terminate's status.
    HRESULT TerminateAndRelease();
    // Releases the decoder without Terminate, as a host that ends abruptly
    // does; the driver holds no decoder afterwards (Ok() is false).
    void ReleaseWithoutTerminate();

    // The module's XML description; empty when it gives none.
    std::string ModuleDescription() const;

    ITslProtocolDecoder &Decoder() const { return *decoder_; }
    LocalResolver &Resolver() { return *resolver_; }
    const LocalResolver &Resolver() const { return *resolver_; }
    LocalDecodeSession &Session() { return session_; }
    const LocalDecodeSession &Session() const { return session_; }
    LocalMessage &Message() { return message_; }
    const LocalMessage &Message() const { return message_; }
    const PassOutcome &LastPass() const { return outcome_; }

private:
    void Start(const ModuleLoader &module, const std::string &path);
    const PassOutcome &Run(const PassSettings &settings)
    {
        AttributeSink &attributes = session_.Attributes();
        const std::uint32_t offsetBefore = message_.GetOffset();
        const HRESULT status = decoder_->Decode(&message_, &attributes, &session_.request, &session_.next);
        if (settings.reportDirection) {
            decoder_->ReportDirection(&message_, &attributes, &session_.request, &session_.next);
        }
        outcome_ = PassOutcome{
            .status = status,
            .offsetBefore = offsetBefore,
            .offsetAfter = message_.GetOffset(),
            .nextProtocolSet = session_.next.setCalls > 0,
            .nextProtocol = session_.next.protocol,
            .continued = session_.next.continueCalls > 0,
            .payloadLength = session_.request.payloadLength,
            .declaredPayloadLength = session_.request.declaredPayloadLength,
            .replaced = message_.Replaced(),
            .messageLength = message_.GetLength(),
        };
        return outcome_;
    }

    std::optional<ModuleLoader> ownModule_;
    const ModuleLoader *module_ = nullptr;  // the one decoders come from
    LocalResolver ownResolver_;
    LocalResolver *resolver_;
    ITslProtocolDecoder *decoder_ = nullptr;
    bool initialised_ = false;
    LocalDecodeSession session_;
    LocalMessage message_;
    PassOutcome outcome_;
    std::span<const std::uint8_t> bytes_;
    std::uint32_t offset_ = 0;
    std::string error_;
};

} // namespace tsl::local
