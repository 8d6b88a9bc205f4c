// The decoder module as ipdecode drives it: loaded with dlopen, reached
// only through its two exports and the decoder interface, with the local
// host's objects for every call. One session is reused for every message,
// so decoding allocates nothing once its buffers have grown.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "AttributeCatalog.h"
#include "LocalHost.h"
#include "ModuleLoader.h"
#include "PassDigest.h"

namespace ipdecode {

// The module installed beside the executable: ../lib/Tsp_RFC_791_IP.so
// from the folder that holds the running program.
std::string DefaultModulePath();

struct DecodeSettings {
    bool text = false;             // ask for decode text
    bool summaryOnly = false;
    bool reportDirection = false;  // call ReportDirection after Decode
};

class DecoderHost {
public:
    DecoderHost() = default;
    ~DecoderHost();
    DecoderHost(const DecoderHost &) = delete;
    DecoderHost &operator=(const DecoderHost &) = delete;

    // Loads the module, obtains a decoder and initialises it. On failure
    // Error() is one line naming the module and the cause.
    bool Load(const std::string &path);
    // Terminates and releases the decoder, then unloads the module.
    void Unload();
    const std::string &Error() const { return error_; }

    // A live decode of one message: bytes is the whole frame, offset the
    // start of its IPv4 header.
    const PassOutcome &Decode(std::int32_t messageNumber, std::span<const std::uint8_t> bytes,
                              std::uint32_t offset, std::int64_t stamp, std::int32_t direction,
                              const DecodeSettings &settings);
    // Decodes the message of the last Decode again from the bytes captured,
    // with the attributes stored in the live pass, as a host does when a
    // user comes back to a packet.
    const PassOutcome &Redecode(std::int64_t stamp, std::int32_t direction, const DecodeSettings &settings);

    const AttributeCatalog &Catalog() const { return catalog_; }
    const tsl::local::LocalDecodeSession &Session() const { return session_; }
    const tsl::local::LocalMessage &Message() const { return message_; }

private:
    const PassOutcome &Run(const DecodeSettings &settings);

    tsl::local::ModuleLoader module_;
    tsl::local::LocalResolver resolver_;
    ITslProtocolDecoder *decoder_ = nullptr;
    bool initialised_ = false;
    AttributeCatalog catalog_;
    tsl::local::LocalDecodeSession session_;
    tsl::local::LocalMessage message_;
    PassOutcome outcome_;
    std::span<const std::uint8_t> bytes_;
    std::uint32_t offset_ = 0;
    std::string error_;
};

} // namespace ipdecode
