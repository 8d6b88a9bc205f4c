/*
 * Takes a decoder module from loading to unloading and runs messages through its decoder. Load has
 * to succeed before Decode, and Decode has to come before Redecode, which reuses the message
 * number, bytes and offset it left behind. Both prepare the message and the session and then share
 * Run, which makes the calls and gathers what they left in those objects into one outcome.
 */
#include "DecoderHost.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

namespace ipdecode {

namespace {

std::string HexStatus(HRESULT status)
{
    // Two characters of prefix, eight digits and the terminator take 11 of the 16.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace

std::string DefaultModulePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "../lib/Tsp_RFC_791_IP.so";
    }
    // readlink writes no terminator, so the string is built from the length it returned. A program
    // at /opt/bin/ipdecode gives the folder /opt/bin, and so /opt/bin/../lib for the module.
    std::string executable(path, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
    return folder + "/../lib/Tsp_RFC_791_IP.so";
}

DecoderHost::~DecoderHost() { Unload(); }

bool DecoderHost::Load(const std::string &path)
{
    Unload();
    if (!module_.Open(path)) {
        error_ = module_.Error();
        return false;
    }
    const HRESULT created = module_.GetDecoder(&decoder_);
    if (created != S_OK || decoder_ == nullptr) {
        error_ = "decoder module " + path + ": " + kGetDecoderEntry + " failed (" + HexStatus(created) + ")";
        // A failing call may still have set the pointer; cleared, it cannot be released by a later
        // Unload.
        decoder_ = nullptr;
        module_.Close();
        return false;
    }
    const HRESULT initialised = decoder_->Initialize(&resolver_);
    if (initialised != S_OK) {
        error_ = "decoder module " + path + ": Initialize failed (" + HexStatus(initialised) + ")";
        // initialised_ is still false here, so the decoder is released without a Terminate.
        Unload();
        return false;
    }
    initialised_ = true;
    catalog_.Build(resolver_);
    return true;
}

// The decoder's code lives in the module, so it is terminated and released before the module
// closes. With no decoder held, only the flag and the module are dealt with.
void DecoderHost::Unload()
{
    if (decoder_ != nullptr) {
        if (initialised_) {
            decoder_->Terminate();
        }
        decoder_->Release();
        decoder_ = nullptr;
    }
    initialised_ = false;
    module_.Close();
}

const PassOutcome &DecoderHost::Decode(std::int32_t messageNumber, std::span<const std::uint8_t> bytes,
                                       std::uint32_t offset, std::int64_t stamp, std::int32_t direction,
                                       const DecodeSettings &settings)
{
    // Only a view is kept, so the caller's buffer must stay alive and unchanged until the last
    // Redecode of this message.
    bytes_ = bytes;
    offset_ = offset;
    message_.Reset(messageNumber, bytes, offset);
    session_.BeginMessage(settings.text, stamp, direction, settings.summaryOnly);
    return Run(settings);
}

const PassOutcome &DecoderHost::Redecode(std::int64_t stamp, std::int32_t direction,
                                         const DecodeSettings &settings)
{
    // A host decodes a message again from the bytes it captured, not from
    // what the first pass replaced them with.
    message_.Reset(message_.GetMessageNumber(), bytes_, offset_);
    session_.BeginRedecode(settings.text, stamp, direction, settings.summaryOnly);
    return Run(settings);
}

// The returned reference is to a member that the next run overwrites; a caller comparing two
// passes has to copy the first.
const PassOutcome &DecoderHost::Run(const DecodeSettings &settings)
{
    outcome_ = PassOutcome{};
    // Read before the decoder runs, since the decoder may move the message's offset.
    outcome_.offsetBefore = message_.GetOffset();
    outcome_.status = decoder_->Decode(&message_, &session_.sink, &session_.request, &session_.next);
    if (settings.reportDirection) {
        decoder_->ReportDirection(&message_, &session_.sink, &session_.request, &session_.next);
    }
    // Gathered after ReportDirection, so whatever that call changes in the message or session
    // shows in the outcome, while status remains that of Decode.
    outcome_.offsetAfter = message_.GetOffset();
    outcome_.nextProtocolSet = session_.next.setCalls > 0;
    outcome_.nextProtocol = session_.next.protocol;
    outcome_.continued = session_.next.continueCalls > 0;
    outcome_.payloadLength = session_.request.payloadLength;
    outcome_.declaredPayloadLength = session_.request.declaredPayloadLength;
    outcome_.replaced = message_.Replaced();
    outcome_.messageLength = message_.GetLength();
    return outcome_;
}

} // namespace ipdecode
