#pragma once
// Text conversions at the Qt boundary.
// Pure helpers; safe on any thread that may use QString.
#include <QString>

#include "base/UString.h"

/// UString and QString are both UTF-16: the units are copied unchanged.
inline QString Q(const UString& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
inline QString Q(UStringView s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
inline UString FromQ(const QString& s) {
    return UString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

/// Registers the built-in icons (a static library's resources need an explicit call).
void InitViewResources();
