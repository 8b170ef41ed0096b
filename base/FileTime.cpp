/*
 * Shifts times between the POSIX and 1601 epochs, splitting nanoseconds into 100 ns ticks and a
 * remainder that also breaks ties in comparisons.
 */
#include "base/FileTime.h"

FileTime FileTime::FromUnix(int64_t sec, uint32_t nsec, uint16_t prec) {
    // Whole seconds in nsec are carried over: 1500000250 adds one second and leaves 500000250,
    // stored as 5000002 ticks and remainder 50.
    if (nsec >= 1000000000u) {
        sec += nsec / 1000000000u;
        nsec %= 1000000000u;
    }
    FileTime t;
    t.prec = prec;
    const int64_t s = sec + kUnixEpochSeconds;
    if (s < 0)
        return t;
    t.ticks = uint64_t(s) * kTicksPerSecond + nsec / 100;
    t.ns100 = uint16_t(nsec % 100);
    return t;
}

timespec FileTime::ToTimespec() const {
    timespec ts{};
    ts.tv_sec = time_t(int64_t(ticks / kTicksPerSecond) - kUnixEpochSeconds);
    // A remainder of 100 or more is ignored, which keeps tv_nsec below one second.
    ts.tv_nsec = long((ticks % kTicksPerSecond) * 100 + (ns100 < 100 ? ns100 : 0));
    return ts;
}

bool FileTime::ToUnix32(uint32_t& out) const {
    const int64_t s = UnixSeconds();
    if (s < 0 || s > int64_t(0xFFFFFFFFu)) {
        out = s < 0 ? 0 : 0xFFFFFFFFu;
        return false;
    }
    out = uint32_t(s);
    return true;
}

int CompareFileTimes(const FileTime& a, const FileTime& b) {
    if (a.ticks != b.ticks)
        return a.ticks < b.ticks ? -1 : 1;
    if (a.ns100 != b.ns100)
        return a.ns100 < b.ns100 ? -1 : 1;
    return 0;
}

int CompareFILETIME(const FILETIME& a, const FILETIME& b) {
    return CompareFileTimes(FileTime::FromFILETIME(a), FileTime::FromFILETIME(b));
}
