#pragma once
// The product's version as the programs show it (the About box, "--version").
#include "base/UString.h"

inline constexpr char16_t kProductName[] = u"Velmora";
inline constexpr char16_t kProductVersion[] = u"26.03";

/// "Velmora 26.03" followed by the program's file name in parentheses.
inline UString ProductVersionLine(UStringView program) {
    return UString(kProductName) + u" " + kProductVersion + u" (" + UString(program) + u")";
}
