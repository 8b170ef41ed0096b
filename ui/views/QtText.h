#pragma once
// UString and QString are both UTF-16; these convert without re-encoding. Pure
// conversions into new strings: safe from any thread.
#include <QString>

#include "base/UString.h"

inline QString ToQ(UStringView s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
inline UString FromQ(const QString& q) {
    return UString(reinterpret_cast<const char16_t*>(q.utf16()), static_cast<size_t>(q.size()));
}
