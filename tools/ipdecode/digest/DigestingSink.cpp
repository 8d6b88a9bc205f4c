#include "DigestingSink.h"

#include "TslRetVal.h"

namespace tsp::ipdecode {

using tsl::local::AttributeType;

template <bool kRecords>
void DigestingSink<kRecords>::Learn(const AttributeCatalog &catalog, DigestScope scope)
{
    roles_ = catalog.Roles().Only([scope](Role role) { return InScope(scope, role); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetText(std::int32_t id, const char *value, std::int32_t instance, std::int32_t limit,
                            std::int32_t options)
{
    Note(id, AttributeType::Text, 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetText(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetFlag(std::int32_t id, bool value, std::int32_t instance, std::int32_t limit,
                            std::int32_t options)
{
    Note(id, AttributeType::Flag, value ? 1 : 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetFlag(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance, std::int32_t limit,
                               std::int32_t options)
{
    Note(id, AttributeType::Integer, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetInteger(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance, std::int32_t limit,
                             std::int32_t options)
{
    Note(id, AttributeType::UInt8, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt8(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance, std::int32_t limit,
                              std::int32_t options)
{
    Note(id, AttributeType::UInt16, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt16(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance, std::int32_t limit,
                              std::int32_t options)
{
    Note(id, AttributeType::UInt32, value, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetUInt32(id, value, instance, limit, options); });
}

template <bool kRecords>
void DigestingSink<kRecords>::SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit, std::int32_t options)
{
    Note(id, AttributeType::Absent, 0, instance,
         [&](tsl::local::LocalAttributeSink &recording) { recording.SetAbsent(id, instance, limit, options); });
}

template <bool kRecords>
bool DigestingSink<kRecords>::IsRedecoding()
{
    return kRecords && recording_ != nullptr && recording_->IsRedecoding();
}

template <bool kRecords>
void DigestingSink<kRecords>::ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance, std::int32_t limit)
{
    if (kRecords && recording_ != nullptr) {
        recording_->ReadBack(holder, id, instance, limit);
    } else {
        // Nothing stored: never found.
        holder.Release();
    }
}

template class DigestingSink<false>;
template class DigestingSink<true>;

} // namespace tsp::ipdecode
