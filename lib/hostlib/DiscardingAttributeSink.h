// The cheapest attribute sink a host can give: setters store nothing and
// ReadBack never finds a value. Benchmarks use it so that what they measure
// is the module's own work; LocalAttributeSink is the one that records.
#pragma once

#include <cstdint>

#include "AttributeSink.h"
#include "TslExport.h"

namespace tsl::local {

class TSL_EXPORT DiscardingAttributeSink final : public AttributeSink {
public:
    void SetText(std::int32_t, const char *, std::int32_t, std::int32_t, std::int32_t) override;
    void SetFlag(std::int32_t, bool, std::int32_t, std::int32_t, std::int32_t) override;
    void SetInteger(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override;
    void SetUInt8(std::int32_t, std::uint8_t, std::int32_t, std::int32_t, std::int32_t) override;
    void SetUInt16(std::int32_t, std::uint16_t, std::int32_t, std::int32_t, std::int32_t) override;
    void SetUInt32(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override;
    void SetAbsent(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override;
    bool IsRedecoding() override;
    void ReadBack(TslRetVal &, std::int32_t, std::int32_t, std::int32_t) override;
};

} // namespace tsl::local
