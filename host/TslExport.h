// Symbol visibility for the host libraries and the decoder module.
//
// Decoder modules are built with hidden visibility; everything a library
// offers to other binaries is marked explicitly.
#pragma once

#define TSL_EXPORT __attribute__((visibility("default")))
