// AttributeSink: where a decoder reports the attributes of one message.
//
// Every setter takes (identifier, value, instance, limit, options). The
// identifier is the one the host assigned to the attribute's name at
// initialisation; instance numbers the values of one attribute from 0.
// Decoders pass kInstanceLimit and kNoOptions as the last two arguments.
#pragma once

#include <cstdint>

class TslRetVal;

class AttributeSink {
public:
    static constexpr std::int32_t kInstanceLimit = 2147483647;
    static constexpr std::int32_t kNoOptions = 0;

    /*  0 */ virtual void SetText(std::int32_t id, const char *value, std::int32_t instance,
                                  std::int32_t limit, std::int32_t options) = 0;
    /*  1 */ virtual void SetFlag(std::int32_t id, bool value, std::int32_t instance,
                                  std::int32_t limit, std::int32_t options) = 0;
    /*  2 */ virtual void AttributeSinkSlot2() {}
    /*  3 */ virtual void SetInteger(std::int32_t id, std::int32_t value, std::int32_t instance,
                                     std::int32_t limit, std::int32_t options) = 0;
    /*  4 */ virtual void SetUInt8(std::int32_t id, std::uint8_t value, std::int32_t instance,
                                   std::int32_t limit, std::int32_t options) = 0;
    /*  5 */ virtual void AttributeSinkSlot5() {}
    /*  6 */ virtual void SetUInt16(std::int32_t id, std::uint16_t value, std::int32_t instance,
                                    std::int32_t limit, std::int32_t options) = 0;
    /*  7 */ virtual void AttributeSinkSlot7() {}
    /*  8 */ virtual void SetUInt32(std::int32_t id, std::uint32_t value, std::int32_t instance,
                                    std::int32_t limit, std::int32_t options) = 0;
    /*  9 */ virtual void AttributeSinkSlot9() {}
    /* 10 */ virtual void AttributeSinkSlot10() {}
    /* 11 */ virtual void AttributeSinkSlot11() {}
    /* 12 */ virtual void AttributeSinkSlot12() {}
    /* 13 */ virtual void AttributeSinkSlot13() {}
    /* 14 */ virtual void AttributeSinkSlot14() {}
    /* 15 */ virtual void SetAbsent(std::int32_t id, std::int32_t instance, std::int32_t limit,
                                    std::int32_t options) = 0;
    // True while the host decodes again a message whose attributes it holds.
    /* 16 */ virtual bool IsRedecoding() = 0;
    /* 17 */ virtual void AttributeSinkSlot17() {}
    /* 18 */ virtual void AttributeSinkSlot18() {}
    /* 19 */ virtual void AttributeSinkSlot19() {}
    /* 20 */ virtual void AttributeSinkSlot20() {}
    // Fills holder with the stored value of (id, instance); holder.status is
    // 0 when the value was found.
    /* 21 */ virtual void ReadBack(TslRetVal &holder, std::int32_t id, std::int32_t instance,
                                   std::int32_t limit) = 0;

protected:
    AttributeSink() = default;
    AttributeSink(const AttributeSink &) = default;
    AttributeSink &operator=(const AttributeSink &) = default;
    ~AttributeSink() = default;
};
