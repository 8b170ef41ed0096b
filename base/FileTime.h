#pragma once
// Times: 100 ns ticks since 1601-01-01 UTC, with a 0..99 ns remainder and a precision
// code, as the property values carry them.
#include <cstdint>
#include <ctime>

/// The two 32-bit halves of a tick count, as stored in property values.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// Precision codes of a time value.
constexpr uint16_t kTimePrecNone = 0;
constexpr uint16_t kTimePrecUnix = 1;    // whole seconds
constexpr uint16_t kTimePrecDos = 2;     // 2-second steps
constexpr uint16_t kTimePrec1ns = 3;     // nanoseconds (ticks plus remainder)
constexpr uint16_t kTimePrecBase = 16;   // 16 + n: n fraction digits
constexpr uint16_t kTimePrec100ns = 23;  // 16 + 7
constexpr uint16_t kTimePrecMax = 25;    // 16 + 9

/// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

struct FileTime {
    uint64_t ticks = 0;
    uint16_t ns100 = 0;  // nanoseconds below one tick, 0..99
    uint16_t prec = kTimePrecNone;

    bool IsZero() const { return ticks == 0 && ns100 == 0; }
    FILETIME ToFILETIME() const { return FILETIME{uint32_t(ticks), uint32_t(ticks >> 32)}; }
    static FileTime FromFILETIME(const FILETIME& ft, uint16_t prec = kTimePrecNone,
                                 uint16_t ns = 0) {
        return FileTime{(uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, ns, prec};
    }
    /// From a POSIX time; times before 1601 clamp to 0.
    static FileTime FromUnix(int64_t sec, uint32_t nsec = 0, uint16_t prec = kTimePrec1ns);
    /// To a POSIX time (seconds since 1970, nanoseconds).
    timespec ToTimespec() const;
    /// Whole POSIX seconds, false when out of 32-bit unsigned range.
    bool ToUnix32(uint32_t& out) const;
    int64_t UnixSeconds() const { return int64_t(ticks / kTicksPerSecond) - kUnixEpochSeconds; }

    friend bool operator==(const FileTime& a, const FileTime& b) {
        return a.ticks == b.ticks && a.ns100 == b.ns100;
    }
};

/// -1, 0 or 1 comparing ticks and then the nanosecond remainder.
int CompareFileTimes(const FileTime& a, const FileTime& b);
int CompareFILETIME(const FILETIME& a, const FILETIME& b);
