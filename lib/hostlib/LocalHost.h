// A host for local runs: the host objects of a decode call, implemented
// over plain memory. ipdecode, the tests and the benchmarks drive decoder
// modules through these, exactly as a protocol-analysis host would.
//
// Storage is flat and reused from message to message: a sink keeps its
// record vector and text arena, so steady-state decoding allocates nothing.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "AttributeNameResolver.h"
#include "AttributeSink.h"
#include "DecodeContext.h"
#include "DecodeRequest.h"
#include "DecodeTextSink.h"
#include "MessageBuffer.h"
#include "NextProtocolSink.h"
#include "TslExport.h"

namespace tsl::local {

// A message over bytes the caller keeps alive; ReplaceContents switches it
// to a copy the message owns.
class TSL_EXPORT LocalMessage final : public MessageBuffer {
public:
    LocalMessage() = default;
    LocalMessage(std::int32_t number, std::span<const std::uint8_t> bytes, std::uint32_t offset = 0);
    LocalMessage(const LocalMessage &) = delete;
    LocalMessage &operator=(const LocalMessage &) = delete;

    // Points the message at new bytes and forgets any replacement. Inline,
    // as the rest of a message's preparation: it runs for every message.
    void Reset(std::int32_t number, std::span<const std::uint8_t> bytes, std::uint32_t offset = 0)
    {
        number_ = number;
        data_ = bytes.data();
        length_ = static_cast<std::uint32_t>(bytes.size());
        offset_ = offset;
        replaced_ = false;
        setOffsetCalls_ = 0;
        replaceCalls_ = 0;
    }

    std::int32_t GetMessageNumber() override { return number_; }
    const std::uint8_t *GetData() override { return data_; }
    std::uint32_t GetLength() override { return length_; }
    std::uint32_t GetOffset() override { return offset_; }
    void SetOffset(std::uint32_t offset) override;
    void ReplaceContents(const std::uint8_t *bytes, std::uint32_t length) override;

    std::span<const std::uint8_t> Contents() const { return {data_, length_}; }
    bool Replaced() const { return replaced_; }
    int SetOffsetCalls() const { return setOffsetCalls_; }
    int ReplaceCalls() const { return replaceCalls_; }

private:
    const std::uint8_t *data_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t offset_ = 0;
    std::int32_t number_ = 0;
    bool replaced_ = false;
    int setOffsetCalls_ = 0;
    int replaceCalls_ = 0;
    std::vector<std::uint8_t> replacement_;
    std::vector<std::uint8_t> spare_;
};

enum class AttributeType : std::uint8_t { Text, Flag, Integer, UInt8, UInt16, UInt32, Absent };

TSL_EXPORT const char *AttributeTypeName(AttributeType type);

// One setter call as the sink received it.
struct AttributeRecord {
    std::int32_t id = 0;
    std::int32_t instance = 0;
    AttributeType type = AttributeType::Integer;
    std::int64_t value = 0;        // every type but Text and Absent
    std::uint32_t textOffset = 0;  // Text: where its bytes sit in the arena
    std::uint32_t textLength = 0;
    std::int32_t limit = 0;
    std::int32_t options = 0;
};

// Stores every attribute of the message being decoded, in call order.
// BeginRedecode keeps them as the message's stored attributes: while
// redecoding, IsRedecoding is true and ReadBack answers from them.
class TSL_EXPORT LocalAttributeSink final : public AttributeSink {
public:
    LocalAttributeSink() = default;
    LocalAttributeSink(const LocalAttributeSink &) = delete;
    LocalAttributeSink &operator=(const LocalAttributeSink &) = delete;

    // A new message: forgets everything, live pass.
    void BeginMessage()
    {
        current_.Clear();
        stored_.Clear();
        redecoding_ = false;
        readBackCalls_ = 0;
    }
    // Decode the same message again: what was recorded becomes the stored
    // attributes, and a fresh record starts.
    void BeginRedecode()
    {
        std::swap(stored_, current_);
        current_.Clear();
        redecoding_ = true;
        readBackCalls_ = 0;
    }
    bool Redecoding() const { return redecoding_; }

    const std::vector<AttributeRecord> &Records() const { return current_.records; }
    const std::vector<AttributeRecord> &Stored() const { return stored_.records; }
    std::string_view TextOf(const AttributeRecord &record) const;
    std::string_view StoredTextOf(const AttributeRecord &record) const;
    // The last record of (id, instance) of this pass, absent marks included.
    const AttributeRecord *Find(std::int32_t id, std::int32_t instance = 0) const;
    int ReadBackCalls() const { return readBackCalls_; }

    void SetText(std::int32_t id, const char *value, std::int32_t instance, std::int32_t limit,
                 std::int32_t options) override;
    void SetFlag(std::int32_t id, bool value, std::int32_t instance, std::int32_t limit,
                 std::int32_t options) override;
    void SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance, std::int32_t limit,
                    std::int32_t options) override;
    void SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance, std::int32_t limit,
                  std::int32_t options) override;
    void SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance, std::int32_t limit,
                   std::int32_t options) override;
    void SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance, std::int32_t limit,
                   std::int32_t options) override;
    void SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit,
                   std::int32_t options) override;
    bool IsRedecoding() override { return redecoding_; }
    void ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance,
                  std::int32_t limit) override;

private:
    struct Pass {
        std::vector<AttributeRecord> records;
        std::string arena;
        void Clear()
        {
            records.clear();
            arena.clear();
        }
    };
    void Add(std::int32_t id, std::int32_t instance, AttributeType type, std::int64_t value,
             std::int32_t limit, std::int32_t options);
    void AddGrowing(std::int32_t id, std::int32_t instance, AttributeType type, std::int64_t value,
                    std::int32_t limit, std::int32_t options);
    static const AttributeRecord *FindIn(const Pass &pass, std::int32_t id, std::int32_t instance);

    Pass current_;
    Pass stored_;
    bool redecoding_ = false;
    int readBackCalls_ = 0;
};

// The decode text of one message, with the record the decoder sees.
class TSL_EXPORT LocalText {
public:
    LocalText() { sink.text = &text; }
    LocalText(const LocalText &) = delete;
    LocalText &operator=(const LocalText &) = delete;

    void Begin(bool enabled, std::int64_t stamp)
    {
        text.clear();
        sink.textEnabled = enabled ? 1 : 0;
        sink.messageStamp = stamp;
    }

    std::string text;
    DecodeTextSink sink;
};

class TSL_EXPORT LocalDecodeContext final : public DecodeContext {
public:
    LocalDecodeContext(AttributeSink *sink, DecodeTextSink *text) : sink_(sink), text_(text) {}
    AttributeSink *GetAttributeSink() override { return sink_; }
    DecodeTextSink *GetTextSink() override { return text_; }

private:
    AttributeSink *sink_;
    DecodeTextSink *text_;
};

class TSL_EXPORT LocalNextProtocol final : public NextProtocolSink {
public:
    void Begin()
    {
        protocol = 0;
        setCalls = 0;
        continueCalls = 0;
    }
    void SetNextProtocol(std::int32_t next) override
    {
        protocol = next;
        ++setCalls;
    }
    void ContinueDecoding() override { ++continueCalls; }

    std::int32_t protocol = 0;
    int setCalls = 0;
    int continueCalls = 0;
};

// Numbers attribute names in the order they are first asked for, from a
// base of the host's choosing, and remembers every name for display.
class TSL_EXPORT LocalResolver final : public AttributeNameResolver {
public:
    explicit LocalResolver(std::int32_t firstId = 1000) : nextId_(firstId) {}

    HRESULT ResolveAttributeId(char *name, std::int32_t *id) override;

    // Names the resolver refuses (status E_FAIL) from now on.
    void Refuse(const std::string &name) { refused_.insert(name); }
    void RefuseAll(bool refuse) { refuseAll_ = refuse; }

    // The name behind id, or an empty view for an id never handed out.
    std::string_view NameOf(std::int32_t id) const;
    // The identifier handed out for name, or -1.
    std::int32_t IdOf(std::string_view name) const;
    // Every name asked for, in order, one entry per call.
    const std::vector<std::string> &Requests() const { return requests_; }

private:
    std::int32_t nextId_;
    bool refuseAll_ = false;
    std::unordered_set<std::string> refused_;
    std::unordered_map<std::string, std::int32_t> ids_;
    std::unordered_map<std::int32_t, std::string> names_;
    std::vector<std::string> requests_;
};

// Everything one decode call needs beside the message, wired together.
class TSL_EXPORT LocalDecodeSession {
public:
    LocalDecodeSession() : LocalDecodeSession(nullptr) {}
    // attributes: where the decoder's attributes go instead of sink
    // (nullptr: sink).
    explicit LocalDecodeSession(AttributeSink *attributes)
        : context(attributes != nullptr ? attributes : &sink, &text.sink)
    {
        request.context = &context;
    }
    LocalDecodeSession(const LocalDecodeSession &) = delete;
    LocalDecodeSession &operator=(const LocalDecodeSession &) = delete;

    // Prepares a live decode of a new message.
    void BeginMessage(bool textEnabled, std::int64_t stamp, std::int32_t direction = 0, bool summaryOnly = false)
    {
        sink.BeginMessage();
        text.Begin(textEnabled, stamp);
        ResetRequest(direction, summaryOnly);
    }
    // Prepares a second decode of the same message from its stored attributes.
    void BeginRedecode(bool textEnabled, std::int64_t stamp, std::int32_t direction = 0, bool summaryOnly = false)
    {
        sink.BeginRedecode();
        text.Begin(textEnabled, stamp);
        ResetRequest(direction, summaryOnly);
    }

    // The sink the decoder is given: sink unless the session was made
    // with another.
    AttributeSink &Attributes() { return *context.GetAttributeSink(); }

    LocalAttributeSink sink;
    LocalText text;
    LocalDecodeContext context;
    LocalNextProtocol next;
    DecodeRequest request;

private:
    void ResetRequest(std::int32_t direction, bool summaryOnly)
    {
        // Built in place: assigning a fresh request would build it on the
        // stack and copy it over, for every message.
        new (&request) DecodeRequest{.direction = direction,
                                     .flags = summaryOnly ? DecodeRequest::kFlagSummaryOnly : 0,
                                     .context = &context};
        next.Begin();
    }
};

} // namespace tsl::local
