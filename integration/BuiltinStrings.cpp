/*
 * Looks a text up by binary search, so kBuiltinStrings must stay sorted by ascending id without
 * gaps in that order.
 */
#include "integration/BuiltinStrings.h"

#include <algorithm>

const char16_t* FindBuiltinString(uint32_t id) {
    const BuiltinString* end = kBuiltinStrings + kBuiltinStringCount;
    const BuiltinString* it = std::lower_bound(
        kBuiltinStrings, end, id, [](const BuiltinString& s, uint32_t v) { return s.id < v; });
    return it != end && it->id == id ? it->text : nullptr;
}
