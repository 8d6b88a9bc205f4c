// Host objects for benchmarks: the cheapest host the SDK allows, so that
// what a benchmark measures is the module's own work. Setters store
// nothing, ReadBack never finds a value, and the message copies a
// replacement once into storage it keeps, as any real host must.
//
// LoadedDecoder loads the built module through its two exports, exactly as
// a host does, and initialises one decoder with the local resolver.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "AttributeSink.h"
#include "DecodeContext.h"
#include "DecodeRequest.h"
#include "DecodeTextSink.h"
#include "DiscardingAttributeSink.h"
#include "ITslProtocolDecoder.h"
#include "LocalHost.h"
#include "MessageBuffer.h"
#include "ModuleLoader.h"
#include "NextProtocolSink.h"

namespace bench {

class BenchMessage final : public MessageBuffer {
public:
    BenchMessage() { replacement_.reserve(65536); }

    void Reset(std::int32_t number, std::span<const std::uint8_t> bytes, std::uint32_t offset = 0)
    {
        number_ = number;
        data_ = bytes.data();
        length_ = static_cast<std::uint32_t>(bytes.size());
        offset_ = offset;
    }

    std::int32_t GetMessageNumber() override { return number_; }
    const std::uint8_t *GetData() override { return data_; }
    std::uint32_t GetLength() override { return length_; }
    std::uint32_t GetOffset() override { return offset_; }
    void SetOffset(std::uint32_t offset) override { offset_ = offset; }
    void ReplaceContents(const std::uint8_t *bytes, std::uint32_t length) override;

private:
    const std::uint8_t *data_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t offset_ = 0;
    std::int32_t number_ = 0;
    std::vector<std::uint8_t> replacement_;
};

using NullAttributeSink = tsl::local::DiscardingAttributeSink;

class NullNextProtocol final : public NextProtocolSink {
public:
    void SetNextProtocol(std::int32_t) override;
    void ContinueDecoding() override;
};

// The request, text and context of one decode call over a chosen sink.
class BenchSession {
public:
    explicit BenchSession(AttributeSink &sink) : context_(&sink, &textSink) { textSink.text = &text; }
    BenchSession(const BenchSession &) = delete;
    BenchSession &operator=(const BenchSession &) = delete;

    // Readies the per-call records for the next message; the text keeps
    // its capacity, so steady-state decoding allocates nothing here.
    void Begin(bool textEnabled, std::int64_t stamp, bool summaryOnly = false)
    {
        text.clear();
        textSink.textEnabled = textEnabled ? 1 : 0;
        textSink.messageStamp = stamp;
        // Built in place, as the local host does, not copied from a temporary.
        new (&request) DecodeRequest{.flags = summaryOnly ? DecodeRequest::kFlagSummaryOnly : 0, .context = &context_};
    }

    std::string text;
    DecodeTextSink textSink;
    DecodeRequest request;

private:
    tsl::local::LocalDecodeContext context_;
};

// Path of the module built beside the benchmarks.
std::string ModulePath();

class LoadedDecoder {
public:
    // Loads the module and initialises a decoder; throws std::runtime_error
    // naming what failed.
    explicit LoadedDecoder(const std::string &path = ModulePath());
    ~LoadedDecoder();
    LoadedDecoder(const LoadedDecoder &) = delete;
    LoadedDecoder &operator=(const LoadedDecoder &) = delete;

    ITslProtocolDecoder &operator*() const { return *decoder_; }
    ITslProtocolDecoder *operator->() const { return decoder_; }

    // Empties the module's tables (Terminate, then Initialize again).
    void Reset();

private:
    tsl::local::ModuleLoader module_;
    tsl::local::LocalResolver resolver_;
    ITslProtocolDecoder *decoder_ = nullptr;
};

// One message through the host's usual sequence: fresh records, Decode.
class Decoding {
public:
    explicit Decoding(AttributeSink &sink) : session(sink), sink_(sink) {}

    HRESULT Decode(ITslProtocolDecoder &decoder, std::int32_t number, std::span<const std::uint8_t> bytes,
                   bool textEnabled, std::int64_t stamp, bool summaryOnly = false)
    {
        message.Reset(number, bytes);
        session.Begin(textEnabled, stamp, summaryOnly);
        return decoder.Decode(&message, &sink_, &session.request, &next);
    }

    BenchMessage message;
    BenchSession session;
    NullNextProtocol next;

private:
    AttributeSink &sink_;
};

} // namespace bench
