// How the module reports an attribute: every setter call takes the same
// instance limit and no options, so these name only what varies.
#pragma once

#include <cstdint>

#include "AttributeSink.h"

// Hands the sink the caller's pointer itself; no copy of the text is made here.
inline void ReportText(AttributeSink &sink, std::int32_t id, const char *value, std::int32_t instance = 0)
{
    sink.SetText(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

// The bool parameter turns any nonzero integer into true, so a masked bit such as 0x40 needs no
// shift.
inline void ReportFlag(AttributeSink &sink, std::int32_t id, bool value, std::int32_t instance = 0)
{
    sink.SetFlag(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

inline void ReportInteger(AttributeSink &sink, std::int32_t id, std::int32_t value, std::int32_t instance = 0)
{
    sink.SetInteger(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

// A wider argument is narrowed before the sink sees it: 300 would arrive as 44.
inline void ReportUInt8(AttributeSink &sink, std::int32_t id, std::uint8_t value, std::int32_t instance = 0)
{
    sink.SetUInt8(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

inline void ReportUInt16(AttributeSink &sink, std::int32_t id, std::uint16_t value, std::int32_t instance = 0)
{
    sink.SetUInt16(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

// Keeps values above 2147483647 unsigned, which ReportInteger would pass on as negative.
inline void ReportUInt32(AttributeSink &sink, std::int32_t id, std::uint32_t value, std::int32_t instance = 0)
{
    sink.SetUInt32(id, value, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}

// Takes no value, so a third argument is the instance: ReportAbsent(sink, id, 3) concerns instance
// 3, while leaving it out means instance 0.
inline void ReportAbsent(AttributeSink &sink, std::int32_t id, std::int32_t instance = 0)
{
    sink.SetAbsent(id, instance, AttributeSink::kInstanceLimit, AttributeSink::kNoOptions);
}
