// The type-of-service byte as RFC 2474 and RFC 3168 redefine it, read by
// ipdecode for its verbose output: a differentiated services codepoint in
// bits 7-2 and an ECN codepoint in bits 1-0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tsp::ipdecode {

// The codepoint's standard name: CS0-CS7 (RFC 2474), AF11-AF43 (RFC 2597),
// EF (RFC 3246), VOICE-ADMIT (RFC 5865), LE (RFC 8622); empty for the rest.
std::string_view DscpName(std::uint8_t dscp);

// Not-ECT, ECT(1), ECT(0) or CE (RFC 3168), from the two low bits.
std::string_view EcnName(std::uint8_t ecn);

// Appends "0x00 (DSCP: CS0, ECN: Not-ECT)"; a codepoint with no standard
// name is given by its number.
void AppendTypeOfService(std::string &out, std::uint8_t tos);

} // namespace tsp::ipdecode
