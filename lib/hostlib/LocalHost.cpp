#include "LocalHost.h"

#include <cstring>

#include "TslRetVal.h"

namespace tsl::local {

LocalMessage::LocalMessage(std::int32_t number, std::span<const std::uint8_t> bytes,
                           std::uint32_t offset)
{
    Reset(number, bytes, offset);
}

void LocalMessage::SetOffset(std::uint32_t offset)
{
    offset_ = offset;
    ++setOffsetCalls_;
}

void LocalMessage::ReplaceContents(const std::uint8_t *bytes, std::uint32_t length)
{
    // Copy into the spare buffer first: bytes may point into the current
    // contents, and the previous contents stay readable until the next call.
    spare_.assign(bytes, bytes + length);
    replacement_.swap(spare_);
    data_ = replacement_.data();
    length_ = length;
    replaced_ = true;
    ++replaceCalls_;
}

const char *AttributeTypeName(AttributeType type)
{
    switch (type) {
    case AttributeType::Text: return "text";
    case AttributeType::Flag: return "flag";
    case AttributeType::Integer: return "int32";
    case AttributeType::UInt8: return "uint8";
    case AttributeType::UInt16: return "uint16";
    case AttributeType::UInt32: return "uint32";
    case AttributeType::Absent: return "absent";
    }
    return "?";
}

std::string_view LocalAttributeSink::TextOf(const AttributeRecord &record) const
{
    return std::string_view(current_.arena).substr(record.textOffset, record.textLength);
}

std::string_view LocalAttributeSink::StoredTextOf(const AttributeRecord &record) const
{
    return std::string_view(stored_.arena).substr(record.textOffset, record.textLength);
}

const AttributeRecord *LocalAttributeSink::FindIn(const Pass &pass, std::int32_t id,
                                                  std::int32_t instance)
{
    for (auto it = pass.records.rbegin(); it != pass.records.rend(); ++it) {
        if (it->id == id && it->instance == instance) {
            return &*it;
        }
    }
    return nullptr;
}

const AttributeRecord *LocalAttributeSink::Find(std::int32_t id, std::int32_t instance) const
{
    return FindIn(current_, id, instance);
}

void LocalAttributeSink::Add(std::int32_t id, std::int32_t instance, AttributeType type,
                             std::int64_t value, std::int32_t limit, std::int32_t options)
{
    std::vector<AttributeRecord> &records = current_.records;
    // Compared as end pointers so that the compiler sees the very test
    // push_back makes and drops its reallocation from this path.
    if (records.data() + records.size() == records.data() + records.capacity()) [[unlikely]] {
        AddGrowing(id, instance, type, value, limit, options);
        return;
    }
    // Built in place, each field written once.
    records.push_back(AttributeRecord{.id = id,
                                      .instance = instance,
                                      .type = type,
                                      .value = value,
                                      .textOffset = 0,
                                      .textLength = 0,
                                      .limit = limit,
                                      .options = options});
}

// Out of line so that the setters' common path, a record into spare
// capacity, stays a handful of stores.
[[gnu::noinline]] void LocalAttributeSink::AddGrowing(std::int32_t id, std::int32_t instance, AttributeType type,
                                                      std::int64_t value, std::int32_t limit, std::int32_t options)
{
    std::vector<AttributeRecord> &records = current_.records;
    records.reserve(records.capacity() < 32 ? 32 : 2 * records.capacity());
    Add(id, instance, type, value, limit, options);
}

void LocalAttributeSink::SetText(std::int32_t id, const char *value, std::int32_t instance,
                                 std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::Text, 0, limit, options);
    AttributeRecord &record = current_.records.back();
    const std::size_t length = value != nullptr ? std::strlen(value) : 0;
    record.textOffset = static_cast<std::uint32_t>(current_.arena.size());
    record.textLength = static_cast<std::uint32_t>(length);
    current_.arena.append(value != nullptr ? value : "", length);
}

void LocalAttributeSink::SetFlag(std::int32_t id, bool value, std::int32_t instance,
                                 std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::Flag, value ? 1 : 0, limit, options);
}

void LocalAttributeSink::SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance,
                                    std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::Integer, value, limit, options);
}

void LocalAttributeSink::SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance,
                                  std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::UInt8, value, limit, options);
}

void LocalAttributeSink::SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance,
                                   std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::UInt16, value, limit, options);
}

void LocalAttributeSink::SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance,
                                   std::int32_t limit, std::int32_t options)
{
    Add(id, instance, AttributeType::UInt32, value, limit, options);
}

void LocalAttributeSink::SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit,
                                   std::int32_t options)
{
    Add(id, instance, AttributeType::Absent, 0, limit, options);
}

void LocalAttributeSink::ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance,
                                  std::int32_t)
{
    ++readBackCalls_;
    holder.Release();
    const Pass &pass = redecoding_ ? stored_ : current_;
    const AttributeRecord *record = FindIn(pass, id, instance);
    if (record == nullptr || record->type == AttributeType::Absent) {
        return;
    }
    if (record->type == AttributeType::Text) {
        const std::string text(std::string_view(pass.arena).substr(record->textOffset, record->textLength));
        holder.SetText(text.c_str());
    } else {
        holder.SetInteger(record->value);
    }
}

HRESULT LocalResolver::ResolveAttributeId(char *name, std::int32_t *id)
{
    if (name == nullptr || id == nullptr) {
        return E_POINTER;
    }
    std::string key(name);
    requests_.push_back(key);
    if (refuseAll_ || refused_.count(key) != 0) {
        return E_FAIL;
    }
    auto [it, inserted] = ids_.try_emplace(key, nextId_);
    if (inserted) {
        names_.emplace(nextId_, key);
        ++nextId_;
    }
    *id = it->second;
    return S_OK;
}

std::string_view LocalResolver::NameOf(std::int32_t id) const
{
    auto it = names_.find(id);
    return it != names_.end() ? std::string_view(it->second) : std::string_view();
}

std::int32_t LocalResolver::IdOf(std::string_view name) const
{
    auto it = ids_.find(std::string(name));
    return it != ids_.end() ? it->second : -1;
}

} // namespace tsl::local
