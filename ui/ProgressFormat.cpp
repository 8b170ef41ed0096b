/*
 * Stateless helpers that turn sizes, speeds, times and percentages into short display text.
 * MulDivSafe does the scaling for ProgressPercent, and FormatSpeed leaves the final wording to
 * SpeedText so that callers can compare speeds before drawing them.
 */
#include "ui/ProgressFormat.h"

#include <bit>

#include "fs/SystemError.h"
#include "integration/Texts.h"

// Keeps both ends of the text. The " ... " comes on top of max, so a limit of 36 gives 18 + 5 + 18
// = 41 characters.
UString ReduceText(UStringView text, size_t max) {
    if (text.size() <= max)
        return UString(text);
    const size_t half = max / 2;
    UString r(text.substr(0, half));
    r += u" ... ";
    r += text.substr(text.size() - (max - half));
    return r;
}

// Halves the longer factor together with c until the product must fit in 64 bits. The quotient
// stays about the same, losing only low bits. A divisor of 0, given or reached by shifting,
// returns the plain product.
uint64_t MulDivSafe(uint64_t a, uint64_t b, uint64_t c) {
    int na = std::bit_width(a);
    int nb = std::bit_width(b);
    while (na + nb > 64) {
        if (na > nb) {
            a >>= 1;
            na--;
        } else {
            b >>= 1;
            nb--;
        }
        c >>= 1;
    }
    return c == 0 ? a * b : a * b / c;
}

SizeText FormatSize(uint64_t value) {
    // Units change late to keep several digits: 99999 stays in bytes, while 100000 becomes 97 KB.
    if (value >= 104857600000ull)
        return {value >> 30, u" GB"};
    if (value >= 102400000ull)
        return {value >> 20, u" MB"};
    if (value >= 100000ull)
        return {value >> 10, u" KB"};
    return {value, u""};
}

SpeedText FormatSpeed(uint64_t speed) {
    if (speed >= 10240000ull)
        return {speed >> 20, u'M'};
    if (speed >= 10000ull)
        return {speed >> 10, u'K'};
    return {speed, 0};
}

UString SpeedText::Text() const {
    UString r = UFromU64(number) + u" ";
    if (unit)
        r += unit;
    return r + u"B/s";
}

// Hours are not capped: 360000 seconds gives "100:00:00".
UString FormatDuration(uint64_t seconds) {
    const uint64_t h = seconds / 3600;
    const uint64_t m = seconds / 60 % 60;
    const uint64_t s = seconds % 60;
    auto two = [](uint64_t v) {
        UString t = UFromU64(v);
        return t.size() < 2 ? u"0" + t : t;
    };
    return two(h) + u":" + two(m) + u":" + two(s);
}

uint64_t ProgressPercent(uint64_t position, uint64_t total) {
    if (total == ~uint64_t{0})
        return 0;
    return total == 0 ? position * 100 : MulDivSafe(position, 100, total);
}

UString CaptionPrefix(bool paused, UStringView pausedText, bool percentDefined, uint64_t percent,
                      bool background, UStringView backgroundText) {
    UString r;
    if (paused) {
        r += pausedText;
        r += u' ';
    }
    if (percentDefined) {
        r += UFromU64(percent);
        r += u'%';
    }
    if (background) {
        r += u' ';
        r += backgroundText;
    }
    r += u' ';
    return r;
}

// Drops single ampersands and turns a double one into one: "&Save && Close" gives "Save & Close".
UString RemoveAmpersand(UStringView text) {
    UString r;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&')
                r += u'&', i++;
            continue;
        }
        r += text[i];
    }
    return r;
}
