/*
 * Allocates length-prefixed strings and moves typed values in and out of the variant record. The
 * vt tag tells which union member is live, and only VT_BSTR owns memory. Setters clear the old
 * value before storing the new one; getters return false and leave the output untouched when the
 * tag does not fit. Copying duplicates a string, while moving takes over its pointer, so each
 * string keeps one owner.
 */
#include "base/PropVariant.h"

BSTR SysAllocStringLen(const char16_t* text, uint32_t len) {
    const size_t bytes = size_t(len) * sizeof(char16_t);
    // For u"abc" this is 4 + 6 + 2 = 12 bytes: the prefix holds 6 and the returned pointer is raw
    // + 4.
    auto* raw = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(char16_t)));
    if (!raw)
        return nullptr;
    const uint32_t stored = uint32_t(bytes);
    std::memcpy(raw, &stored, sizeof(stored));
    auto* s = reinterpret_cast<char16_t*>(raw + sizeof(uint32_t));
    // Null text with a nonzero length gives a zero-filled string of that length.
    if (text && len)
        std::memcpy(s, text, bytes);
    else if (len)
        std::memset(s, 0, bytes);
    s[len] = 0;
    return s;
}

BSTR SysAllocString(const char16_t* text) {
    if (!text)
        return nullptr;
    uint32_t len = 0;
    while (text[len]) len++;
    return SysAllocStringLen(text, len);
}

// Steps back over the prefix to the address malloc returned, so only strings from the allocators
// above may be passed.
void SysFreeString(BSTR s) {
    if (s)
        std::free(reinterpret_cast<uint8_t*>(s) - sizeof(uint32_t));
}

uint32_t SysStringLen(const char16_t* s) {
    if (!s)
        return 0;
    uint32_t bytes;
    // Taken from the prefix, not by scanning, so embedded NULs count; a prefix of 6 gives 3 units.
    std::memcpy(&bytes, reinterpret_cast<const uint8_t*>(s) - sizeof(uint32_t), sizeof(bytes));
    return bytes / sizeof(char16_t);
}

HRESULT PropVariantClear(PROPVARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (v->vt == VT_BSTR)
        SysFreeString(v->bstrVal);
    // Zeroing also sets vt to VT_EMPTY, so clearing twice cannot free the string twice.
    std::memset(v, 0, sizeof(PROPVARIANT));
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    // dest must already hold a valid value: a stray VT_BSTR tag in uninitialized memory would free
    // a garbage pointer.
    PropVariantClear(dest);
    std::memcpy(dest, src, sizeof(PROPVARIANT));
    // After the memcpy both records point at the same string; without its own copy, dest would
    // free it a second time.
    if (src->vt == VT_BSTR && src->bstrVal) {
        dest->bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!dest->bstrVal) {
            dest->vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

PropVariant& PropVariant::operator=(const PropVariant& o) {
    if (this != &o)
        PropVariantCopy(this, &o);
    return *this;
}

PropVariant& PropVariant::operator=(PropVariant&& o) noexcept {
    if (this != &o) {
        Clear();
        std::memcpy(static_cast<PROPVARIANT*>(this), static_cast<PROPVARIANT*>(&o),
                    sizeof(PROPVARIANT));
        // Empties the source without freeing, because the string now belongs to this object.
        o.Init();
    }
    return *this;
}

PropVariant& PropVariant::operator=(bool b) {
    Clear();
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
}

PropVariant& PropVariant::operator=(uint32_t v) {
    Clear();
    vt = VT_UI4;
    ulVal = v;
    return *this;
}

PropVariant& PropVariant::operator=(uint64_t v) {
    Clear();
    vt = VT_UI8;
    uhVal = v;
    return *this;
}

PropVariant& PropVariant::operator=(int32_t v) {
    Clear();
    vt = VT_I4;
    lVal = v;
    return *this;
}

PropVariant& PropVariant::operator=(int64_t v) {
    Clear();
    vt = VT_I8;
    hVal = v;
    return *this;
}

PropVariant& PropVariant::operator=(UStringView s) {
    Clear();
    bstrVal = SysAllocStringLen(s.data(), uint32_t(s.size()));
    if (!bstrVal)
        throw std::bad_alloc();
    // Tagged only after the allocation succeeded, so the value is left empty when bad_alloc is
    // thrown.
    vt = VT_BSTR;
    return *this;
}

PropVariant& PropVariant::operator=(const FileTime& t) {
    Clear();
    vt = VT_FILETIME;
    filetime = t.ToFILETIME();
    wReserved1 = t.prec;
    wReserved2 = t.ns100;
    return *this;
}

bool PropVariant::GetBool(bool& out) const {
    if (vt != VT_BOOL)
        return false;
    out = boolVal != VARIANT_FALSE;
    return true;
}

bool PropVariant::GetU32(uint32_t& out) const {
    // Narrower unsigned values are widened; signed types are refused even when the number would
    // fit.
    switch (vt) {
        case VT_UI4:
            out = ulVal;
            return true;
        case VT_UI2:
            out = uiVal;
            return true;
        case VT_UI1:
            out = bVal;
            return true;
        default:
            return false;
    }
}

bool PropVariant::GetU64(uint64_t& out) const {
    if (vt == VT_UI8) {
        out = uhVal;
        return true;
    }
    uint32_t v;
    if (!GetU32(v))
        return false;
    out = v;
    return true;
}

bool PropVariant::GetText(UString& out) const {
    if (vt != VT_BSTR)
        return false;
    // A null BSTR counts as empty text, with SysStringLen giving 0 for it.
    out.assign(bstrVal ? bstrVal : u"", SysStringLen(bstrVal));
    return true;
}

bool PropVariant::GetTime(FileTime& out) const {
    if (vt != VT_FILETIME)
        return false;
    out = FileTime::FromFILETIME(filetime, wReserved1, wReserved2);
    return true;
}
