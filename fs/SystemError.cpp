#include "fs/SystemError.h"

#include <cstdio>
#include <cstring>

namespace {

UString ErrorNumberText(uint32_t code) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "Error #%08X", code);
    return U(buf);
}

}  // namespace

UString SystemErrorText(uint32_t code) {
    if (code == 0x8007054Fu)
        return u"Internal Error: The failure in hardware (RAM or CPU), OS or program";
    uint32_t err = code;
    // These two results share the system-error range but keep their own meaning.
    if (code == uint32_t(E_OUTOFMEMORY))
        err = ENOMEM;
    else if (code == uint32_t(E_INVALIDARG))
        err = EINVAL;
    else if ((code & 0xFFFF0000u) == kFacilityWin32)
        err = code & 0xFFFFu;
    if (err == uint32_t(ERROR_INVALID_REPARSE_DATA))
        return u"The data present in the reparse point buffer is invalid.";
    if (err == uint32_t(ERROR_REPARSE_TAG_INVALID))
        return u"The tag present in the reparse point buffer is invalid.";
    if (err == 0 || err >= 0x10000u)
        return ErrorNumberText(code);
    char buf[256];
    // The GNU strerror_r returns its text (maybe not in buf) and calls unknown codes
    // "Unknown error N".
    const char* text = ::strerror_r(int(err), buf, sizeof(buf));
    if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0)
        return ErrorNumberText(code);
    return Utf8ToU(text);
}

HRESULT ErrorAsResult(int error) {
    if (error == 0)
        return E_FAIL;
    if (error < 0)
        return HRESULT(error);
    return HRESULT(kFacilityWin32 | (uint32_t(error) & 0xFFFFu));
}

HRESULT LastErrorAsResult() {
    return ErrorAsResult(errno);
}
