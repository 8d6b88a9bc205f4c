/*
 * Ties each attribute name to the address of its variable in a map, which registration fills and a
 * later pass reads to store the resolver's identifiers.
 */
#include "AttributeRegistry.h"

#include <cstring>

#include "AttributeNameResolver.h"

namespace {
// Names are handed to the resolver in a writable buffer of this size.
constexpr std::size_t kNameBufferSize = 260;
} // namespace

std::int32_t AttributeRegistry::Register(const char *name, std::int32_t *variable)
{
    entries_.try_emplace(name, variable);
    return -1;
}

void AttributeRegistry::ResolveAll(AttributeNameResolver &resolver) const
{
    for (const auto &[name, variable] : entries_) {
        std::int32_t id = -1;
        char buffer[kNameBufferSize] = {};
        // Keeps one byte for the terminating zero: a 300-byte name is cut to 259.
        const std::size_t length = name.size() < kNameBufferSize ? name.size() : kNameBufferSize - 1;
        std::memcpy(buffer, name.data(), length);
        // On any other status the variable keeps its earlier value, even if the resolver wrote to
        // id.
        if (resolver.ResolveAttributeId(buffer, &id) == 0) {
            *variable = id;
        }
    }
}

std::int32_t RegisterAttributeName(const char *name, std::int32_t *variable)
{
    return attributeRegistry.Register(name, variable);
}

void ResolveAttributeIds(AttributeNameResolver &resolver) { attributeRegistry.ResolveAll(resolver); }
