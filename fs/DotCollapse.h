#pragma once
// The "." and ".." collapsing walk shared by the Windows grammar and the disk paths;
// only the separator test differs. Internal to this layer. A pure function on the
// caller's string: safe from any thread.
#include "base/UString.h"

template <class IsSep>
bool CollapseDots(UString& p, IsSep isSep) {
    size_t i = 0;
    while (i < p.size()) {
        const bool starts = i == 0 || isSep(p[i - 1]);
        if (!starts || p[i] != u'.') {
            i++;
            continue;
        }
        const size_t len = p.size();
        if (i + 1 == len || isSep(p[i + 1])) {  // "."
            if (i == 0) {
                p.erase(0, len > 1 ? 2 : 1);
            } else {
                p.erase(i - 1, 2);
                i--;
            }
            continue;
        }
        if (p[i + 1] == u'.' && (i + 2 == len || isSep(p[i + 2]))) {  // ".."
            if (i == 0)
                return false;
            size_t j = i;
            while (j > 0 && isSep(p[j - 1])) j--;
            if (j == 0)
                return false;
            size_t k = j;
            while (k > 0 && !isSep(p[k - 1])) k--;
            if (k == 0) {
                p.erase(0, i + 2 + (i + 2 < len ? 1 : 0));
                i = 0;
            } else {
                p.erase(k - 1, i + 2 - (k - 1));
                i = k - 1;
            }
            continue;
        }
        i++;
    }
    return true;
}

template <class IsSep>
bool HasDots(UStringView p, IsSep isSep) {
    for (size_t i = 0; i < p.size(); i++) {
        if (p[i] != u'.' || (i != 0 && !isSep(p[i - 1])))
            continue;
        if (i + 1 == p.size() || isSep(p[i + 1]))
            return true;
        if (p[i + 1] == u'.' && (i + 2 == p.size() || isSep(p[i + 2])))
            return true;
    }
    return false;
}
