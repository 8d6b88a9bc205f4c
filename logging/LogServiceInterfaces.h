// The host logging service as the logger sees it: the identifiers of its
// classes and interfaces and the operations the logger calls. The service
// itself is the host's; only these slots and their order are fixed.
//
// Slots count on from IUnknown's three. The Reserved slots exist in the
// service's interfaces but the logger never calls them.
#pragma once

#include <cstdint>

#include "ComBase.h"
#include "ComText.h"

// {AC500B5D-2C4D-47E7-A354-A5DA52F7BB7A}
inline constexpr CLSID CLSID_LogService{0xAC500B5D, 0x2C4D, 0x47E7,
                                        {0xA3, 0x54, 0xA5, 0xDA, 0x52, 0xF7, 0xBB, 0x7A}};
// {CCD8596C-DE49-446C-B611-084D67D72F45}
inline constexpr IID IID_ILogService{0xCCD8596C, 0xDE49, 0x446C, {0xB6, 0x11, 0x08, 0x4D, 0x67, 0xD7, 0x2F, 0x45}};
// {8EA67397-7BC6-48D0-B981-5E64EF28E98F}
inline constexpr IID IID_ICategoryLog{0x8EA67397, 0x7BC6, 0x48D0, {0xB9, 0x81, 0x5E, 0x64, 0xEF, 0x28, 0xE9, 0x8F}};
// {C128DBFE-4FF3-4C58-96BF-847F63F05B7D}
inline constexpr CLSID CLSID_LogCompanion{0xC128DBFE, 0x4FF3, 0x4C58,
                                          {0x96, 0xBF, 0x84, 0x7F, 0x63, 0xF0, 0x5B, 0x7D}};
// {8EA67398-7BC6-48D0-B981-5E64EF28E98F}
inline constexpr IID IID_ILogCompanion{0x8EA67398, 0x7BC6, 0x48D0, {0xB9, 0x81, 0x5E, 0x64, 0xEF, 0x28, 0xE9, 0x8F}};

// The service's log for one category.
class ICategoryLog : public IUnknown {
public:
    /* 1 */ virtual HRESULT Write(BSTR text, std::int32_t level, BSTR message, BSTR source,
                                  std::int32_t sourceNumber) = 0;
    /* 2 */ virtual HRESULT Reserved2() = 0;
    /* 3 */ virtual HRESULT Reserved3() = 0;
    /* 4 */ virtual HRESULT Reserved4() = 0;
    /* 5 */ virtual HRESULT Reserved5() = 0;
    /* 6 */ virtual HRESULT Reserved6() = 0;
    /* 7 */ virtual HRESULT Reserved7() = 0;
    /* 8 */ virtual HRESULT Reserved8() = 0;
    // The lowest level the category log takes.
    /* 9 */ virtual HRESULT GetThreshold(std::int32_t *threshold) = 0;

protected:
    ~ICategoryLog() = default;
};

class ILogService : public IUnknown {
public:
    /* 1 */ virtual HRESULT SetClientText(BSTR clientText) = 0;
    /* 2 */ virtual HRESULT Reserved2() = 0;
    // Stores the category's log with one reference owned by the caller.
    /* 3 */ virtual HRESULT GetCategoryLog(BSTR category, ICategoryLog **log) = 0;
    /* 4 */ virtual HRESULT Reserved4() = 0;
    /* 5 */ virtual HRESULT IsCategoryEnabled(BSTR category, VARIANT_BOOL *enabled) = 0;

protected:
    ~ILogService() = default;
};

// An object of the service that a client holds while it is bound; nothing
// is called on it.
class ILogCompanion : public IUnknown {
protected:
    ~ILogCompanion() = default;
};
