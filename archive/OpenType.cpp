/*
 * Parses the type string into one OpenType per nesting level. ParseOpenTypes cuts the text at dots
 * and passes each part to ParseOne, which starts from the default values, sets them by the type
 * name and then applies the colon-separated switches from left to right. Format names are resolved
 * through the registry, which is only read.
 */
#include "archive/OpenType.h"

#include "archive/FormatRegistry.h"

namespace {

// Reads a byte count with an optional one-letter unit: "4m" gives 4 << 20 = 4194304 and a plain
// "4" gives 4. At least one digit is needed, so a lone "s" switch is refused.
bool ParseSizeSwitch(UStringView s, uint64_t& out) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
        const uint64_t d = s[i] - u'0';
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
        i++;
    }
    if (i == 0)
        return false;
    if (i == s.size()) {
        out = v;
        return true;
    }
    if (i + 1 != s.size())
        return false;
    unsigned shift;
    switch (s[i]) {
        case u'b':
        case u'B':
            shift = 0;
            break;
        case u'k':
        case u'K':
            shift = 10;
            break;
        case u'm':
        case u'M':
            shift = 20;
            break;
        case u'g':
        case u'G':
            shift = 30;
            break;
        case u't':
        case u'T':
            shift = 40;
            break;
        default:
            return false;
    }
    // Refuses a value whose top bits would be shifted out. The test for zero comes first because a
    // shift by 64 is undefined.
    if (shift && (v >> (64 - shift)) != 0)
        return false;
    out = v << shift;
    return true;
}

bool ParseOne(const FormatRegistry& registry, UStringView text, OpenType& t) {
    t = OpenType{};
    const size_t colon = text.find(u':');
    const UStringView name = text.substr(0, colon);
    if (name.empty())
        return false;
    if (name == u"*") {
        t.formatIndex = -1;
    } else if (name == u"#") {
        // Parser only: opening as an archive is turned off here, and the "a" switch can turn it on
        // again, as in "#:a".
        t.formatIndex = -1;
        t.canBeParser = true;
        t.canBeArc = false;
    } else if (EqualNoCaseU(name, u"hash")) {
        // The index is not checked here, so this type is accepted even when the registry has no
        // such format.
        t.isHashType = true;
        t.formatIndex = registry.FindFormatByName(u"Hash");
    } else if (name[0] == u'*' || name[0] == u'#') {
        // The exact "*" and "#" were handled above, so this refuses longer names that begin with
        // either, such as "*zip".
        return false;
    } else {
        t.formatIndex = registry.FindFormatByName(name);
        if (t.formatIndex < 0)
            return false;
        // A named type opens just its own level; the "r" switch lets it repeat below.
        // "*" and "#" keep opening the levels below them.
        t.recursive = false;
    }
    if (colon == UStringView::npos)
        return true;
    UStringView rest = text.substr(colon + 1);
    for (;;) {
        const size_t next = rest.find(u':');
        const UStringView sw = rest.substr(0, next);
        if (sw.empty())
            return false;
        // The size is part of the same piece, as in "s4m"; the other switches must be exactly one
        // letter. If this one is repeated, the last size wins.
        if (sw[0] == u's' || sw[0] == u'S') {
            uint64_t size;
            if (!ParseSizeSwitch(sw.substr(1), size))
                return false;
            t.maxStartOffsetDefined = true;
            t.maxStartOffset = size;
        } else {
            if (sw.size() != 1)
                return false;
            switch (sw[0]) {
                case u'a':
                case u'A':
                    t.canBeArc = true;
                    break;
                case u'e':
                case u'E':
                    t.everyPosition = true;
                    break;
                case u'r':
                case u'R':
                    t.recursive = true;
                    break;
                default:
                    return false;
            }
        }
        if (next == UStringView::npos)
            break;
        rest = rest.substr(next + 1);
    }
    return true;
}

}  // namespace

bool ParseOpenTypes(const FormatRegistry& registry, UStringView text, std::vector<OpenType>& out) {
    out.clear();
    if (text.empty())
        return true;
    for (;;) {
        const size_t dot = text.find(u'.');
        OpenType t;
        if (!ParseOne(registry, text.substr(0, dot), t))
            return false;
        // Checked when a further type follows, so "hash" alone or at the end passes while
        // "hash.zip" fails.
        if (!out.empty() && out.back().isHashType)
            return false;  // the hash type must be the last one
        out.push_back(t);
        if (dot == UStringView::npos)
            break;
        text = text.substr(dot + 1);
    }
    return true;
}
