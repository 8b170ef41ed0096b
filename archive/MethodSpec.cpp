/*
 * Turns a method string into a name plus typed property values, and hands those values to a coder.
 * ParseMethodSpec cuts the text at colons and each piece into option name and value. FindEntry
 * maps the name to an id, and the table row of that id gives the Kind by which ParseValue reads
 * the value. ApplyCoderProps passes the finished list to an object in one call. No state is kept
 * between calls, but the row order of the table is bound to the property ids.
 */
#include "archive/MethodSpec.h"

#include <optional>

namespace {

// Decides both which spellings of a value are accepted and the type it is stored as.
enum class Kind { Size, U32, U64, Str, Bool };

struct Entry {
    const char16_t* name;
    Kind kind;
};

// Index = coder property id.
constexpr Entry kEntries[] = {
    {u"", Kind::U32},       {u"d", Kind::Size},     {u"mem", Kind::Size}, {u"o", Kind::U32},
    {u"c", Kind::Size},     {u"pb", Kind::U32},     {u"lc", Kind::U32},   {u"lp", Kind::U32},
    {u"fb", Kind::U32},     {u"mf", Kind::Str},     {u"mc", Kind::U32},   {u"pass", Kind::U32},
    {u"a", Kind::U32},      {u"mt", Kind::U32},     {u"eos", Kind::Bool}, {u"x", Kind::U32},
    {u"reduce", Kind::U64}, {u"expect", Kind::U64}, {u"cc", Kind::Size},  {u"check", Kind::U32},
    {u"filter", Kind::Str}, {u"memuse", Kind::U64}, {u"aff", Kind::U64},  {u"offset", Kind::U32},
    {u"zhb", Kind::U32},
};

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool EqualAsciiNoCase(UStringView a, UStringView b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// The empty name of row 0 matches an empty option name, so the piece "9" in "LZMA:9" becomes
// property 0 with value 9. The name "b" has no row: it maps to id 18 and so is read with the Kind
// of the "cc" row.
std::optional<PROPID> FindEntry(UStringView name) {
    for (PROPID i = 0; i < std::size(kEntries); i++)
        if (EqualAsciiNoCase(name, kEntries[i].name))
            return i;
    if (EqualAsciiNoCase(name, u"b"))
        return kCoderPropBlockSize2;
    return std::nullopt;
}

// Decimal digits only; false on overflow or any other character, and for empty text.
bool ParseDecimal(UStringView s, uint64_t& out) {
    if (s.empty())
        return false;
    uint64_t v = 0;
    for (char16_t c : s) {
        if (!IsDigit(c))
            return false;
        const uint64_t d = c - u'0';
        // Tested before multiplying: v * 10 + d fits in 64 bits exactly when v is at most
        // (UINT64_MAX - d) / 10.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// A bare number is an exponent, a number with a suffix is a count: "24" gives 1 << 24 = 16777216,
// but "24m" gives 24 << 20 = 25165824. At least one digit is required, so a size option without a
// value is refused.
bool ParseSize(UStringView s, PropVariant& out) {
    size_t digits = 0;
    while (digits < s.size() && IsDigit(s[digits])) digits++;
    if (digits == 0)
        return false;
    uint64_t num;
    if (!ParseDecimal(s.substr(0, digits), num))
        return false;
    if (digits == s.size()) {
        if (num >= 64)
            return false;
        if (num < 32)
            out = uint32_t(1u << num);
        else
            out = uint64_t(1) << num;
        return true;
    }
    if (s.size() - digits != 1)
        return false;
    unsigned shift;
    switch (AsciiLower(s[digits])) {
        case u'b':
            shift = 0;
            break;
        case u'k':
            shift = 10;
            break;
        case u'm':
            shift = 20;
            break;
        case u'g':
            shift = 30;
            break;
        default:
            return false;
    }
    // With suffix b the shift is 0, and shifting right by 64 would be undefined, hence the first
    // test. The second refuses a number whose top bits the left shift would drop.
    if (shift && (num >> (64 - shift)) != 0)
        return false;
    const uint64_t v = num << shift;
    if (v < (uint64_t(1) << 32))
        out = uint32_t(v);
    else
        out = v;
    return true;
}

bool ParseValue(Kind kind, UStringView value, PropVariant& out) {
    switch (kind) {
        case Kind::Size:
            return ParseSize(value, out);
        case Kind::Str:
            out = value;
            return true;
        case Kind::Bool:
            // A bare "eos" arrives here with empty text and counts as switched on.
            if (value.empty() || value == u"+" || EqualAsciiNoCase(value, u"ON")) {
                out = true;
                return true;
            }
            if (value == u"-" || EqualAsciiNoCase(value, u"OFF")) {
                out = false;
                return true;
            }
            return false;
        case Kind::U32:
        case Kind::U64: {
            // A numeric option without a number is kept, with an empty value, instead of being
            // refused.
            if (value.empty()) {
                out.Clear();
                return true;
            }
            uint64_t v;
            if (!ParseDecimal(value, v))
                return false;
            if (kind == Kind::U32) {
                if (v > UINT32_MAX)
                    return false;
                out = uint32_t(v);
            } else {
                out = v;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

// The result is reset first, but after a refused piece it still holds the name and the properties
// parsed so far, so use it only on S_OK.
HRESULT ParseMethodSpec(UStringView text, MethodSpec& out) {
    out = MethodSpec{};
    const size_t colon = text.find(u':');
    const UStringView name = text.substr(0, colon);
    for (char16_t c : name)
        if (c > 127)
            return E_INVALIDARG;
    out.name.assign(name);
    if (colon == UStringView::npos)
        return S_OK;
    UStringView rest = text.substr(colon + 1);
    for (;;) {
        const size_t next = rest.find(u':');
        const UStringView piece = rest.substr(0, next);
        UStringView propName, value;
        const size_t eq = piece.find(u'=');
        if (eq != UStringView::npos) {
            propName = piece.substr(0, eq);
            value = piece.substr(eq + 1);
        } else {
            // Without "=" the value starts at the first digit: "mt4" gives "mt" and "4". A text
            // value needs the "=", because "mfbt4" would be looked up as "mfbt" and refused.
            size_t d = 0;
            while (d < piece.size() && !IsDigit(piece[d])) d++;
            propName = piece.substr(0, d);
            value = piece.substr(d);
        }
        const auto id = FindEntry(propName);
        if (!id)
            return E_INVALIDARG;
        CoderProp prop;
        prop.id = *id;
        if (!ParseValue(kEntries[*id].kind, value, prop.value))
            return E_INVALIDARG;
        out.props.push_back(std::move(prop));
        if (next == UStringView::npos)
            break;
        rest = rest.substr(next + 1);
    }
    return S_OK;
}

HRESULT ApplyCoderProps(const MethodSpec& spec, IUnknown* object) {
    if (spec.props.empty() || !object)
        return S_OK;
    auto setter = QueryAs<CoderPropertySetter>(object);
    if (!setter)
        return S_OK;
    // Parallel arrays: the same index in both describes one property, in the order of the text.
    std::vector<PROPID> ids;
    std::vector<PROPVARIANT> values;
    for (const auto& p : spec.props) {
        ids.push_back(p.id);
        values.push_back(p.value);  // shallow copy: the MethodSpec keeps ownership
    }
    return setter->SetCoderProperties(ids.data(), values.data(), uint32_t(ids.size()));
}
