/*
 * Checks the conversion between UTF-8 and UTF-16 strings, and the helpers for case and numbers.
 * File names may hold any bytes, so a byte that is not valid UTF-8 becomes a lone surrogate from
 * 0xDC80 up, and the way back turns it into the same byte again.
 */
#include "base/UString.h"

#include <gtest/gtest.h>

TEST(UStringTest, Utf8RoundTripsEveryByteString) {
    const std::string cases[] = {
        "plain.txt",
        "\xC3\xA4pfel",            // valid two-byte
        "\xF0\x9F\x98\x80 smile",  // valid four-byte (surrogate pair)
        "bad\xFF\xFE",             // never valid
        "\xC3",                    // truncated sequence
        "\xE0\x80\xAF",            // overlong
        "\xED\xA0\x80",            // encoded surrogate
        "\xED\xB2\x80",            // encoded U+DC80 itself
        "\xF4\x90\x80\x80",        // above U+10FFFF
        std::string("nul\0in", 6),
    };
    for (const auto& c : cases) {
        const UString u = Utf8ToU(c);
        // U+DC80 written as ED B2 80 shows why encoded surrogates must count as invalid: decoded
        // as one unit it would come back as the single byte 80. Escaped byte by byte it returns as
        // three.
        EXPECT_EQ(UToUtf8(u), c) << c;
        AString strict;
        EXPECT_TRUE(UToUtf8Strict(u, strict));
    }
}

TEST(UStringTest, InvalidBytesBecomeEscapeSurrogates) {
    // The escape is 0xDC80 plus the byte minus 0x80, so FF becomes 0xDCFF.
    EXPECT_EQ(Utf8ToU("a\xFF"), (UString{u'a', char16_t(0xDC80 + 0x7F)}));
    EXPECT_EQ(Utf8ToU("\xC3\xA4"), UString(u"\u00E4"));
    EXPECT_EQ(Utf8ToU("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(UStringTest, StrictUtf8Check) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"\xC3\xA4", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF", false},
        {"", true},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

TEST(UStringTest, LoneSurrogateThatIsNoEscapeIsNotExact) {
    // 0xD800 is outside the escape range, so no original byte stands behind it and strict
    // conversion must refuse.
    const UString lone{u'x', char16_t(0xD800)};
    AString out;
    EXPECT_FALSE(UToUtf8Strict(lone, out));
}

TEST(UStringTest, CaseHelpers) {
    EXPECT_EQ(UpperCase(u"abc\u00E4"), UString(u"ABC\u00C4"));
    // By plain code units "a" comes after "A"; with case ignored, c against D decides.
    EXPECT_EQ(CompareNoCaseU(u"abc", u"ABD"), -1);
    EXPECT_TRUE(EqualNoCaseU(u"Tarnel.Zip", u"tarnel.zip"));
    EXPECT_TRUE(StartsWithNoCaseU(u"TarnelZip", u"tarnel"));
    EXPECT_EQ(UFromU64(0), u"0");
    EXPECT_EQ(UFromI64(-123), u"-123");
}
