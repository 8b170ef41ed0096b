#pragma once
// Property values as they cross the folder and format-library interfaces.
//
// BSTR: UTF-16 text with its byte length stored in the 4 bytes before the pointer and a
// terminating NUL. The program and the format library both allocate and free them with
// the functions below (malloc and free of the one C library in the process), so either
// side may free what the other allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/FileTime.h"
#include "base/HResult.h"
#include "base/UString.h"

using BSTR = char16_t*;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64,
};

BSTR SysAllocStringLen(const char16_t* text, uint32_t len);
BSTR SysAllocString(const char16_t* text);
inline BSTR SysAllocString(UStringView s) {
    return SysAllocStringLen(s.data(), uint32_t(s.size()));
}
void SysFreeString(BSTR s);
/// Length in UTF-16 units (0 for null).
uint32_t SysStringLen(const char16_t* s);

/// The raw value record. For VT_FILETIME, wReserved1 carries the precision code and
/// wReserved2 the 0..99 ns remainder (see FileTime).
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        VARIANT_BOOL boolVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t hVal;
        uint64_t uhVal;
        uint8_t bVal;
        BSTR bstrVal;
        FILETIME filetime;
    };
};
static_assert(sizeof(PROPVARIANT) == 16);

/// Frees what the value owns and makes it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* v);
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);

/// RAII wrapper with typed setters. Layout-identical to PROPVARIANT, so a PropVariant*
/// can be passed where a PROPVARIANT* out parameter is expected.
class PropVariant : public PROPVARIANT {
  public:
    PropVariant() { Init(); }
    PropVariant(const PropVariant& o) {
        Init();
        PropVariantCopy(this, &o);
    }
    PropVariant(PropVariant&& o) noexcept {
        std::memcpy(static_cast<PROPVARIANT*>(this), static_cast<PROPVARIANT*>(&o),
                    sizeof(PROPVARIANT));
        o.Init();
    }
    explicit PropVariant(const PROPVARIANT& o) {
        Init();
        PropVariantCopy(this, &o);
    }
    ~PropVariant() { PropVariantClear(this); }
    PropVariant& operator=(const PropVariant& o);
    PropVariant& operator=(PropVariant&& o) noexcept;

    PropVariant& operator=(bool b);
    PropVariant& operator=(uint32_t v);
    PropVariant& operator=(uint64_t v);
    PropVariant& operator=(int32_t v);
    PropVariant& operator=(int64_t v);
    PropVariant& operator=(UStringView s);
    PropVariant& operator=(const UString& s) { return *this = UStringView(s); }
    PropVariant& operator=(const char16_t* s) { return *this = UStringView(s ? s : u""); }
    PropVariant& operator=(const FileTime& t);

    void Clear() { PropVariantClear(this); }
    /// Moves the value into a raw out parameter (which must be empty or cleared).
    void Detach(PROPVARIANT* out) {
        std::memcpy(out, static_cast<PROPVARIANT*>(this), sizeof(PROPVARIANT));
        Init();
    }

    bool IsEmpty() const { return vt == VT_EMPTY; }
    bool GetBool(bool& out) const;
    bool GetU32(uint32_t& out) const;
    /// VT_UI8, VT_UI4 and the smaller unsigned types.
    bool GetU64(uint64_t& out) const;
    bool GetText(UString& out) const;
    bool GetTime(FileTime& out) const;

  private:
    void Init() { std::memset(static_cast<PROPVARIANT*>(this), 0, sizeof(PROPVARIANT)); }
};
static_assert(sizeof(PropVariant) == sizeof(PROPVARIANT));
