// The two C entry points every protocol-decoder module exports.
//
// A host loads the module (dlopen), looks both up by name and calls them;
// the typedefs are the types to cast the looked-up addresses to.
#pragma once

#include <cstdint>

#include "ITslProtocolDecoder.h"
#include "TslStatus.h"

extern "C" {

// Creates a new decoder object into *decoder. The first argument is not
// used. E_POINTER when decoder is null, E_OUTOFMEMORY when no object could
// be created.
typedef HRESULT (*TslProtocolModuleGetDecoderFn)(std::int32_t reserved,
                                                 ITslProtocolDecoder **decoder);

// Writes the module's XML description. With a buffer and maxLength > 0 the
// document is copied (cut to maxLength - 1 characters, always terminated)
// and *length receives its full length without terminator. Without a
// buffer, or with maxLength 0, *length receives the size of buffer needed
// (length + 1). Always 0, unless memory runs out (E_OUTOFMEMORY).
typedef HRESULT (*TslProtocolModuleGetXMLConfigFn)(char *buffer, std::int32_t maxLength,
                                                   std::int32_t *length);
}

inline constexpr const char *kGetDecoderEntry = "TslProtocolModuleGetDecoder";
inline constexpr const char *kGetXMLConfigEntry = "TslProtocolModuleGetXMLConfig";
