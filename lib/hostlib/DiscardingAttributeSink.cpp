#include "DiscardingAttributeSink.h"

#include "TslRetVal.h"

namespace tsl::local {

// Defined out of line so that every call stays a real virtual call into the
// host, as it is for a host the module has never seen.
void DiscardingAttributeSink::SetText(std::int32_t, const char *, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetFlag(std::int32_t, bool, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetInteger(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetUInt8(std::int32_t, std::uint8_t, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetUInt16(std::int32_t, std::uint16_t, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetUInt32(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void DiscardingAttributeSink::SetAbsent(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
bool DiscardingAttributeSink::IsRedecoding() { return false; }
void DiscardingAttributeSink::ReadBack(TslRetVal &, std::int32_t, std::int32_t, std::int32_t) {}

} // namespace tsl::local
