#pragma once
// Wide strings: every path and user text is UTF-16 (std::u16string).
// Names cross the operating-system boundary as UTF-8; a byte that is not part of valid
// UTF-8 maps to the lone surrogate U+DC80 + (byte - 0x80) and back, so every Linux
// name round-trips byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

using UString = std::u16string;
using AString = std::string;
using UStringView = std::u16string_view;

/// UTF-8 (possibly invalid) to UTF-16 with the surrogate escape for bad bytes.
UString Utf8ToU(std::string_view utf8);
/// UTF-16 to UTF-8; escaped bytes U+DC80..U+DCFF become their byte again, other lone
/// surrogates are written in the 3-byte form.
AString UToUtf8(UStringView text);
/// As UToUtf8, but fails when the text holds a lone surrogate that is not an escaped byte,
/// that is when the result would not convert back to the same text.
bool UToUtf8Strict(UStringView text, AString& out);
/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Such text
/// converts to UTF-16 and back without any escape.
bool IsValidUtf8(std::string_view text);
/// Plain ASCII (or UTF-8) literal to UString.
UString U(const char* utf8);

/// Decimal text of a number.
UString UFromU64(uint64_t value);
UString UFromI64(int64_t value);
/// Simple Unicode upper-casing of one UTF-16 unit (units outside the BMP tables stay).
char16_t UpperChar(char16_t c);
char16_t LowerChar(char16_t c);
UString UpperCase(UStringView s);
UString LowerCase(UStringView s);
/// Compares ignoring case unit by unit (upper-cased), then as unsigned 16-bit units.
int CompareNoCaseU(UStringView a, UStringView b);
bool EqualNoCaseU(UStringView a, UStringView b);
bool StartsWithNoCaseU(UStringView s, UStringView prefix);
