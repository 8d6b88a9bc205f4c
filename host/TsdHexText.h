// Bytes to hexadecimal text and back (the maker's shared library).
#pragma once

#include <cstdint>

#include "TslExport.h"

extern "C" {

// Writes byteCount bytes as two upper-case hex digits each into text, with
// separator (may be empty or null) between bytes, always terminating it.
// Writes at most textCapacity characters including the terminator; a byte
// whose digits do not fit is left out. bytesPerGroup and groupSeparator are
// reserved for grouping and ignored (pass 0 and ""). Returns the characters
// written, terminator excluded.
TSL_EXPORT std::int32_t tsHexByteStrFromArray(char *text, std::int32_t textCapacity,
                                              std::int32_t bytesPerGroup,
                                              const std::uint8_t *bytes, std::int32_t byteCount,
                                              const char *separator, const char *groupSeparator);

// Reads hex text (pairs of digits, either case, no separators) into bytes,
// at most byteCapacity of them, and stores the number produced in
// byteCount. Conversion stops at the first pair that is not two hex digits
// (an odd last digit included); what was converted before it counts.
// Returns true when the whole text was converted.
TSL_EXPORT bool tsHexLineToBinary(const char *text, std::uint8_t *bytes, std::uint16_t &byteCount,
                                  std::uint16_t byteCapacity);
}
