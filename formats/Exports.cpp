// The C entry points of tn.so. Everything else in the library is hidden.
#include "base/PropIds.h"
#include "formats/FormatTable.h"
#include "formats/hash/Hashers.h"

#define TN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Two 16-bit halves, 26 above and 3 below, which makes 1703939.
constexpr uint32_t kLibraryVersion = (26u << 16) | 3u;
}

TN_EXPORT HRESULT GetModuleProp(PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    // Clearing first means an unknown id returns S_OK with an empty value, not an error.
    PropVariantClear(value);
    if (id == 0 || id == 1) {
        value->vt = VT_UI4;
        value->ulVal = id == 0 ? 0u : kLibraryVersion;
    }
    return S_OK;
}

TN_EXPORT HRESULT GetNumberOfFormats(uint32_t* count) {
    if (!count)
        return E_INVALIDARG;
    FormatEntries(*count);
    return S_OK;
}

// A null value is turned down inside GetFormatProperty. The catch keeps an allocation failure from
// crossing the C boundary as an exception.
TN_EXPORT HRESULT GetHandlerProperty2(uint32_t format, PROPID id, PROPVARIANT* value) {
    uint32_t count = 0;
    const FormatEntry* formats = FormatEntries(count);
    if (format >= count)
        return E_INVALIDARG;
    try {
        return GetFormatProperty(formats[format], id, value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// S_OK can come with a null function: the Hash entry has no probe, so callers must test the
// pointer as well. An index out of range also nulls it.
TN_EXPORT HRESULT GetIsArc(uint32_t format, Func_IsArc* fn) {
    if (!fn)
        return E_INVALIDARG;
    uint32_t count = 0;
    const FormatEntry* formats = FormatEntries(count);
    *fn = format < count ? formats[format].isArc : nullptr;
    return format < count ? S_OK : E_INVALIDARG;
}

TN_EXPORT HRESULT CreateObject(const Iid* classId, const Iid* iid, void** out) {
    if (!classId || !iid || !out)
        return E_INVALIDARG;
    *out = nullptr;
    const FormatEntry* f = FindFormat(*classId);
    if (!f)
        return E_NOINTERFACE;  // no such class
    // Creating the handler may allocate, and C callers can only take the failure as a result code.
    try {
        return f->create(iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

TN_EXPORT HRESULT GetNumberOfMethods(uint32_t* count) {
    if (!count)
        return E_INVALIDARG;
    *count = 0;  // compression methods are the compression tool's business
    return S_OK;
}

// The method count is zero, so every index is out of range; the value is still cleared for callers
// that read it regardless.
TN_EXPORT HRESULT GetMethodProperty(uint32_t, PROPID, PROPVARIANT* value) {
    if (value)
        PropVariantClear(value);
    return E_INVALIDARG;
}

TN_EXPORT HRESULT GetHashers(HasherList** hashers) {
    if (!hashers)
        return E_INVALIDARG;
    *hashers = nullptr;
    try {
        return CreateHasherList(hashers);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// This setter and the three after it accept the call and keep nothing, so a host that makes these
// calls sees success.
TN_EXPORT HRESULT SetLargePageMode() {
    return S_OK;
}
TN_EXPORT HRESULT SetLargePageMode2(uint32_t) {
    return S_OK;
}
TN_EXPORT HRESULT SetCaseSensitive(int32_t) {
    return S_OK;
}
TN_EXPORT HRESULT SetCodecs(CodecList*) {
    return S_OK;
}
