/*
 * Turns each attribute the decoder sets into one call to Note, carrying the identifier, a type
 * tag, the value as a number and the instance. Along with these goes a callable that repeats the
 * original call, limit and options included, on a recording sink. Reading back and the question
 * whether this is a second decode go to the recording sink, when there is one.
 */
#include "DigestingSink.h"

#include "TslRetVal.h"

namespace tsp::ipdecode {

using tsl::local::AttributeType;

// The number handed to Note is 0 whatever the text says; the text itself travels only in the
// callable. The callable captures the parameters by reference, here and in the other setters, so
// it must not be kept beyond the call.
void DigestingSink::SetText(std::int32_t id, const char *value, std::int32_t instance, std::int32_t limit,
                            std::int32_t options)
{
    Note(id, AttributeType::Text, 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetText(id, value, instance, limit, options); });
}

void DigestingSink::SetFlag(std::int32_t id, bool value, std::int32_t instance, std::int32_t limit,
                            std::int32_t options)
{
    Note(id, AttributeType::Flag, value ? 1 : 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetFlag(id, value, instance, limit, options); });
}

void DigestingSink::SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance, std::int32_t limit,
                               std::int32_t options)
{
    Note(id, AttributeType::Integer, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetInteger(id, value, instance, limit, options); });
}

void DigestingSink::SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance, std::int32_t limit,
                             std::int32_t options)
{
    Note(id, AttributeType::UInt8, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt8(id, value, instance, limit, options); });
}

void DigestingSink::SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance, std::int32_t limit,
                              std::int32_t options)
{
    Note(id, AttributeType::UInt16, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt16(id, value, instance, limit, options); });
}

void DigestingSink::SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance, std::int32_t limit,
                              std::int32_t options)
{
    Note(id, AttributeType::UInt32, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt32(id, value, instance, limit, options); });
}

// The value is 0 as for a cleared flag or a zero integer; only the type tag tells them apart.
void DigestingSink::SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit, std::int32_t options)
{
    Note(id, AttributeType::Absent, 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetAbsent(id, instance, limit, options); });
}

// Without a recording sink the answer is false, so the pass counts as a first decode.
bool DigestingSink::IsRedecoding() { return recording_ != nullptr && recording_->IsRedecoding(); }

void DigestingSink::ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance, std::int32_t limit)
{
    if (recording_ != nullptr) {
        recording_->ReadBack(holder, id, instance, limit);
    } else {
        // Nothing stored: never found.
        holder.Release();
    }
}

} // namespace tsp::ipdecode
