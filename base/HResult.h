#pragma once
// Result codes shared by every layer and by the format library.
// A system error travels as 0x80070000 | errno; its text comes from strerror_r.
#include <cerrno>
#include <cstdint>

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

constexpr uint32_t kFacilityWin32 = 0x80070000u;

/// A system error number as a result; 0 (no error recorded) becomes E_FAIL.
constexpr HRESULT HResultFromErrno(int err) {
    return err <= 0 ? E_FAIL
                    : static_cast<HRESULT>(kFacilityWin32 | (static_cast<uint32_t>(err) & 0xFFFFu));
}

/// The errno inside a system-error result, or 0 when the result is not one.
/// E_OUTOFMEMORY and E_INVALIDARG keep their own meaning and are not taken as errno values.
constexpr int ErrnoFromHResult(HRESULT hr) {
    const uint32_t u = static_cast<uint32_t>(hr);
    if (hr == E_OUTOFMEMORY || hr == E_INVALIDARG || (u & 0xFFFF0000u) != kFacilityWin32)
        return 0;
    return static_cast<int>(u & 0xFFFFu);
}

/// The last system error as a result (E_FAIL when errno is 0).
inline HRESULT LastErrnoAsResult() {
    return HResultFromErrno(errno);
}

// The Windows error names the behaviour uses, as errno values.
constexpr int ERROR_FILE_NOT_FOUND = ENOENT;
constexpr int ERROR_PATH_NOT_FOUND = ENOENT;
constexpr int ERROR_ALREADY_EXISTS = EEXIST;
constexpr int ERROR_FILE_EXISTS = EEXIST;
constexpr int ERROR_ACCESS_DENIED = EACCES;
constexpr int ERROR_DIRECTORY = ENOTDIR;
constexpr int ERROR_NOT_SAME_DEVICE = EXDEV;
constexpr int ERROR_INVALID_PARAMETER = EINVAL;
constexpr int ERROR_CALL_NOT_IMPLEMENTED = ENOSYS;
constexpr int ERROR_REQUEST_ABORTED = ECANCELED;
constexpr int ERROR_DIR_NOT_EMPTY = ENOTEMPTY;
constexpr int ERROR_FILENAME_EXCED_RANGE = ENAMETOOLONG;
constexpr int ERROR_DISK_FULL = ENOSPC;
constexpr int ERROR_NO_MORE_FILES = ENOENT;
constexpr int ERROR_NO_SYSTEM_RESOURCES = ENOMEM;
constexpr int ERROR_NOT_SUPPORTED = ENOTSUP;
constexpr int ERROR_INVALID_FUNCTION = ENOSYS;
constexpr int ERROR_INVALID_NAME = EINVAL;

/// Return early with a failure result.
#define TN_RINOK(expr)                  \
    do {                                \
        const HRESULT tn_res_ = (expr); \
        if (tn_res_ != S_OK)            \
            return tn_res_;             \
    } while (0)
