// The short XML document through which the host learns what this decoder
// module is: name, family, version, vendor and protocol bindings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TslStatus.h"

struct ProtocolBinding {
    std::uint32_t value = 0;
    std::string host;
    std::string type;
    std::string name; // left out of the document when empty
};

struct DecoderDescription {
    std::string family;
    std::string decoderName;
    std::uint32_t versionNumber = 0; // major in the high 16 bits, minor in the low 16
    std::string vendor;
    std::vector<ProtocolBinding> bindings;

    // The whole document; values are written as stored, without escaping.
    std::string BuildDocument(const char *extraText) const;

    // With a buffer and maxLength > 0: copies the document, cut to
    // maxLength - 1 characters and terminated, and stores its full length
    // in *length. Otherwise stores the size that takes it (length + 1).
    // buffer, length and extraText may each be null. Always 0.
    HRESULT WriteDecoderDescription(char *buffer, std::int32_t maxLength, std::int32_t *length,
                                    const char *extraText) const;
};

// This module's description (defined with the other module-wide objects).
extern const DecoderDescription decoderDescription;
