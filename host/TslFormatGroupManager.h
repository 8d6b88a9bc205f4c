// The host library's formatting service: turns values into display text by
// format group.
#pragma once

#include <cstdint>
#include <string>

#include "TslExport.h"

using FormatGroup = std::int32_t;
using UnitType = std::int32_t;

// Format group that names IP protocol numbers (IANA keywords, e.g. 6 "TCP").
inline constexpr FormatGroup ProtocolNameGroup = 3802;
inline constexpr UnitType kNoUnit = 0;

class TSL_EXPORT CTslFormatGroupManager {
public:
    // Replaces text with value formatted by group. A group or value without
    // a name gives an empty text. argument and unit are reserved (pass 0).
    void fgFormatValue(std::string &text, FormatGroup group, const double &value,
                       std::uint32_t argument, UnitType unit) const;
};

TSL_EXPORT CTslFormatGroupManager &GetFormatGroupManager();
