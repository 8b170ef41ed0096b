/*
 * Converts between UTF-8 bytes and UTF-16 text without losing undecodable bytes, and adds number
 * formatting and case-blind comparison for the UTF-16 side. DecodeOne alone decides what valid
 * UTF-8 is: Utf8ToU asks it sequence by sequence, and IsValidUtf8 runs the same loop without
 * output. Encode is the way back; UToUtf8 drops its verdict and UToUtf8Strict returns it.
 * Comparisons fold one unit at a time through UpperChar, which beyond ASCII needs a locale object
 * that is created on first use and then shared.
 */
#include "base/UString.h"

#include <locale.h>
#include <wctype.h>

namespace {

// An undecodable byte is at least 0x80, so escapes stay within U+DC80..U+DCFF; byte 0xE9 becomes
// U+DCE9.
constexpr char16_t kEscapeBase = 0xDC80;

bool IsCont(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at p (0 when it is not valid), and its code point.
size_t DecodeOne(const unsigned char* p, size_t n, char32_t& cp) {
    // The first byte is read before n is looked at, so callers must pass n > 0.
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, hence the start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        if (n < 2 || !IsCont(p[1]))
            return 0;
        cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !IsCont(p[1]) || !IsCont(p[2]))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0;  // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0;  // surrogates are not valid UTF-8
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !IsCont(p[1]) || !IsCont(p[2]) || !IsCont(p[3]))
            return 0;
        // A second byte below 0x90 would give a value under 0x10000, which has a shorter form.
        if (c == 0xF0 && p[1] < 0x90)
            return 0;
        // From 0xF4 0x90 on the value would pass U+10FFFF.
        if (c == 0xF4 && p[1] >= 0x90)
            return 0;
        cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

void Put3(AString& out, char32_t cp) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
}

// Converts; returns false when a lone surrogate other than an escaped byte was met.
bool Encode(UStringView s, AString& out) {
    bool exact = true;
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        char32_t c = s[i];
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                   s[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else if (c >= kEscapeBase && c <= 0xDCFF) {
            // Tested after the pair case, so a low surrogate in this range that completes a pair
            // is not mistaken for an escaped byte.
            out += char(0x80 + (c - kEscapeBase));
        } else {
            // The unit is still written, so out holds the whole text even when the result is
            // false.
            if (c >= 0xD800 && c <= 0xDFFF)
                exact = false;
            Put3(out, c);
        }
    }
    return exact;
}

locale_t Utf8Locale() {
    // Initialised once, even with several threads calling, and kept for the life of the process.
    // It is null when newlocale fails; the callers then leave non-ASCII units unchanged.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

}  // namespace

UString Utf8ToU(std::string_view utf8) {
    UString out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t n = utf8.size();
    while (n > 0) {
        char32_t cp;
        const size_t len = DecodeOne(p, n, cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives
            // U+DCE2, U+DC82 and "A".
            out += char16_t(kEscapeBase + (p[0] - 0x80));
            p++;
            n--;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        p += len;
        n -= len;
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    while (n > 0) {
        char32_t cp;
        const size_t len = DecodeOne(p, n, cp);
        if (len == 0)
            return false;
        p += len;
        n -= len;
    }
    return true;
}

AString UToUtf8(UStringView text) {
    AString out;
    Encode(text, out);
    return out;
}

bool UToUtf8Strict(UStringView text, AString& out) {
    return Encode(text, out);
}

UString U(const char* utf8) {
    return Utf8ToU(utf8 ? std::string_view(utf8) : std::string_view());
}

UString UFromU64(uint64_t value) {
    char16_t buf[24];
    // Digits come out last first, so the buffer fills from its end. The largest value has 20
    // digits, and the do loop makes 0 yield "0".
    int i = 24;
    do {
        buf[--i] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return UString(buf + i, buf + 24);
}

UString UFromI64(int64_t value) {
    if (value >= 0)
        return UFromU64(uint64_t(value));
    // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit in
    // the signed type.
    UString r = UFromU64(uint64_t(0) - uint64_t(value));
    r.insert(r.begin(), u'-');
    return r;
}

char16_t UpperChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    // Half of a pair has no case of its own, so characters outside the BMP pass through unchanged.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const locale_t loc = Utf8Locale();
    if (!loc)
        return c;
    const wint_t u = towupper_l(wint_t(c), loc);
    return u <= 0xFFFF ? char16_t(u) : c;
}

char16_t LowerChar(char16_t c) {
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    const locale_t loc = Utf8Locale();
    if (!loc)
        return c;
    const wint_t u = towlower_l(wint_t(c), loc);
    return u <= 0xFFFF ? char16_t(u) : c;
}

UString UpperCase(UStringView s) {
    UString r(s);
    for (auto& c : r) c = UpperChar(c);
    return r;
}

UString LowerCase(UStringView s) {
    UString r(s);
    for (auto& c : r) c = LowerChar(c);
    return r;
}

int CompareNoCaseU(UStringView a, UStringView b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        const char16_t x = UpperChar(a[i]);
        const char16_t y = UpperChar(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

bool EqualNoCaseU(UStringView a, UStringView b) {
    // Folding maps one unit to one unit, so texts of different lengths can be rejected before
    // comparing.
    return a.size() == b.size() && CompareNoCaseU(a, b) == 0;
}

bool StartsWithNoCaseU(UStringView s, UStringView prefix) {
    return s.size() >= prefix.size() && CompareNoCaseU(s.substr(0, prefix.size()), prefix) == 0;
}
