// The registry that ties every attribute name to its identifier variable,
// and the resolution pass that asks the host for the identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class AttributeNameResolver;

class AttributeRegistry {
public:
    // Adds (name, variable) unless name is already registered. Always -1,
    // the value the registering initialiser stores into its variable.
    std::int32_t Register(const char *name, std::int32_t *variable);

    // Asks resolver once per name, in ascending name order, and stores every
    // identifier it hands out with status 0. Never stops early.
    void ResolveAll(AttributeNameResolver &resolver) const;

    std::size_t Count() const { return entries_.size(); }

private:
    // std::string compares as unsigned bytes, so this is byte-wise order.
    std::map<std::string, std::int32_t *> entries_;
};

// The module-wide registry (defined with the other module-wide objects).
extern AttributeRegistry attributeRegistry;

std::int32_t RegisterAttributeName(const char *name, std::int32_t *variable);
void ResolveAttributeIds(AttributeNameResolver &resolver);
