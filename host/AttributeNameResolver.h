// AttributeNameResolver: the host's numbering of attribute names.
//
// At initialisation a decoder asks for the identifier of every attribute
// name it reports. The name sits in a writable buffer; on status 0 the host
// has written the identifier, any other status means it gave none.
#pragma once

#include <cstdint>

#include "TslStatus.h"

class AttributeNameResolver {
public:
    /* 0 */ virtual HRESULT ResolveAttributeId(char *name, std::int32_t *id) = 0;

protected:
    AttributeNameResolver() = default;
    AttributeNameResolver(const AttributeNameResolver &) = default;
    AttributeNameResolver &operator=(const AttributeNameResolver &) = default;
    ~AttributeNameResolver() = default;
};
