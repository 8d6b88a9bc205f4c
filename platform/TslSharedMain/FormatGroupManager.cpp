#include "TslFormatGroupManager.h"

#include <cmath>

#include "IanaProtocolKeywords.h"

void CTslFormatGroupManager::fgFormatValue(std::string &text, FormatGroup group,
                                           const double &value, std::uint32_t, UnitType) const
{
    text.clear();
    if (group != ProtocolNameGroup) {
        return;
    }
    // Only whole numbers 0..255 name a protocol; anything else has no name.
    if (!(value >= 0.0 && value <= 255.0) || std::floor(value) != value) {
        return;
    }
    text = IanaProtocolKeyword(static_cast<std::uint8_t>(value));
}

CTslFormatGroupManager &GetFormatGroupManager()
{
    static CTslFormatGroupManager manager;
    return manager;
}
