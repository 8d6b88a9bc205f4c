// Keywords of the IANA "Assigned Internet Protocol Numbers" registry.
#pragma once

#include <cstdint>

// The keyword of protocol number, or an empty text for a number without one.
const char *IanaProtocolKeyword(std::uint8_t number);
