// The core of the COM-style runtime: identifiers, IUnknown, status codes
// and the small standard interfaces that object creation relies on.
//
// Interfaces are plain classes of pure virtual operations in fixed slots.
// Their destructors are protected and non-virtual so that no slot is
// added: an object is destroyed by its own Release.
#pragma once

#include <cstdint>

#include "TslStatus.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

constexpr bool operator==(const GUID &a, const GUID &b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

// 16-bit booleans: 0 is false, anything else true.
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Statuses of the runtime itself, beside the common ones of TslStatus.h.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000,
                                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IRunnableObject{0x00000126, 0x0000, 0x0000,
                                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

class IUnknown {
public:
    // Stores the interface asked for, with one reference, or null and
    // E_NOINTERFACE.
    virtual HRESULT QueryInterface(REFIID iid, void **object) = 0;
    virtual std::uint32_t AddRef() = 0;
    // Drops one reference; the object destroys itself with the last one.
    virtual std::uint32_t Release() = 0;

protected:
    IUnknown() = default;
    IUnknown(const IUnknown &) = default;
    IUnknown &operator=(const IUnknown &) = default;
    ~IUnknown() = default;
};

// What a server registers for a class: it makes the class's objects.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown *outer, REFIID iid, void **object) = 0;

protected:
    ~IClassFactory() = default;
};

// Offered by objects that must be put into their running state before use
// (OleRun).
class IRunnableObject : public IUnknown {
public:
    virtual HRESULT Run(void *bindContext) = 0;

protected:
    ~IRunnableObject() = default;
};
