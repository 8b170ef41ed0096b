/*
 * Orders names for display and splits off their extension, with pure functions that keep no state.
 */
#include "folders/NameCompare.h"

namespace {

inline char16_t Upper(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    return UpperChar(c);
}

inline bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

int CompareNamesNatural(UStringView a, UStringView b) {
    size_t i = 0, j = 0;
    const size_t na = a.size(), nb = b.size();
    while (i < na && j < nb) {
        const char16_t ra = a[i], rb = b[j];
        // Equal digits must not be skipped one by one: for "15" and "103" that would leave "5"
        // against "03" and put 15 after 103.
        if (ra == rb && !IsDigit(ra)) {
            i++;
            j++;
            continue;
        }
        if (IsDigit(ra) && IsDigit(rb)) {
            while (i < na && a[i] == u'0') i++;
            while (j < nb && b[j] == u'0') j++;
            // With leading zeros gone the longer run is the larger number, so no value is computed
            // that could overflow. "0" and "00" both become empty runs and tie.
            size_t ea = i, eb = j;
            while (ea < na && IsDigit(a[ea])) ea++;
            while (eb < nb && IsDigit(b[eb])) eb++;
            const size_t la = ea - i, lb = eb - j;
            if (la != lb)
                return la < lb ? -1 : 1;
            for (; i < ea; i++, j++) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        const char16_t ca = Upper(ra), cb = Upper(rb);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        i++;
        j++;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

int CompareNoCase(UStringView a, UStringView b) {
    return CompareNoCaseU(a, b);
}

UStringView NameExtension(UStringView name) {
    // "a.tar.gz" gives "gz", and "a." gives an empty view just as a name without a dot does. The
    // result points into name.
    const size_t dot = name.rfind(u'.');
    return dot == UStringView::npos ? UStringView() : name.substr(dot + 1);
}
