/*
 * Checks the name and text matchers through tables of cases: each row gives the options, the input
 * and the expected outcome, and the loop builds a fresh matcher from it, calls Init and then asks
 * for the match. File content reaches TextMatcher through a ByteReader callback, which ReaderOf
 * makes from a string and which hands the bytes over in pieces of a chosen size. The same bytes
 * are searched with several piece sizes, so a result that depends on where a read ends fails the
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tools/SearchMatchers.h"

namespace {

// masks and exclude hold lists split at semicolons, and a name that fits an exclude mask is
// refused even when masks takes it: main.o fits * but also *.o. A question mark takes exactly one
// character, so a?c* takes abcdef and not acdef.
struct NameCase {
    const char* masks;
    const char* exclude;
    bool caseSensitive, regex;
    const char* name;
    bool matches;
};

TEST(NameMatcherTest, MasksExcludesCaseAndExpressions) {
    const NameCase cases[] = {
        {"", "", false, false, "anything", true},
        {"*.txt", "", false, false, "a.TXT", true},
        {"*.txt", "", true, false, "a.TXT", false},
        {"*.txt; *.md", "", false, false, "readme.md", true},
        {"*.txt;*.md", "", false, false, "readme.mdx", false},
        {"a?c*", "", false, false, "abcdef", true},
        {"a?c*", "", false, false, "acdef", false},
        {"*a*b*c", "", false, false, "xxaxxbxxbxc", true},
        {"*", "*.o;*~", false, false, "main.o", false},
        {"*", "*.o;*~", false, false, "main.c", true},
        {"img_[0-9]+\\.jpe?g", "", false, true, "IMG_12.JPG", true},
        {"img_[0-9]+\\.jpe?g", "", true, true, "IMG_12.JPG", false},
        {"img_[0-9]+", "", false, true, "img_12.jpg", false},  // the whole name must match
        {"\u00e9t\u00e9*", "", false, false, "\u00e9t\u00e9.txt", true},
    };
    for (const NameCase& c : cases) {
        NameMatcher m;
        UString error;
        NameMatchOptions o{U(c.masks), U(c.exclude), c.caseSensitive, c.regex};
        // A failure ends the whole test here, since asking a matcher that did not initialise would
        // say nothing about the row.
        ASSERT_TRUE(m.Init(o, error)) << c.masks;
        EXPECT_EQ(m.Matches(U(c.name)), c.matches) << c.masks << " / " << c.name;
    }
}

TEST(NameMatcherTest, BadExpressionIsReported) {
    NameMatcher m;
    UString error;
    NameMatchOptions o;
    o.masks = u"(unclosed";
    o.regex = true;
    // A bad expression shows in Init, which returns false and fills error, so the reason is known
    // before a name is matched.
    EXPECT_FALSE(m.Init(o, error));
    EXPECT_FALSE(error.empty());
}

ByteReader ReaderOf(const std::string& bytes, size_t piece = 7) {
    // The position is shared because copies of the lambda must go on from the same place. The
    // lambda is not mutable either, so it could not change a plain captured counter.
    auto pos = std::make_shared<size_t>(0);
    return [bytes, pos, piece](uint8_t* data, size_t size) -> ptrdiff_t {
        // At the end the remainder is 0, so the reader returns 0. Ten bytes with the default piece
        // and a large buffer come as 7, 3 and 0.
        const size_t n = std::min({size, piece, bytes.size() - *pos});
        std::memcpy(data, bytes.data() + *pos, n);
        *pos += n;
        return ptrdiff_t(n);
    };
}

std::string Utf16(const std::u16string& s, bool le, bool bom) {
    std::string out;
    if (bom)
        out += le ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : s) {
        // For U+00E9 lo is E9 and hi is 00, so little endian writes E9 00 and big endian 00 E9.
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        out += le ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

struct TextCase {
    const char* name;
    std::string bytes;
    const char* text;
    bool regex, caseSensitive, wholeWords, skipBinary;
    TextMatcher::Outcome outcome;
    const char* line;
};

TEST(TextMatcherTest, EncodingsOptionsAndBinaryFiles) {
    using O = TextMatcher::Outcome;
    const std::u16string u16 = u"first line\r\nthe Caf\u00e9 is open\nlast";
    // The binary rows give std::string the length 16 because their bytes hold zeros; without it
    // the string would end after ELF.
    const TextCase cases[] = {
        {"utf8", "one\ntwo Needle here\nthree", "needle", false, false, false, true, O::Match,
         "two Needle here"},
        {"utf8 case", "one\ntwo Needle here\n", "needle", false, true, false, true, O::NoMatch, ""},
        {"utf8 bom", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 ici\n", "\xC3\x89T\xC3\x89", false, false,
         false, true, O::Match, "\xC3\xA9t\xC3\xA9 ici"},
        {"last line without end", "a\nb target", "target", false, false, false, true, O::Match,
         "b target"},
        {"utf16le bom", Utf16(u16, true, true), "caf\xC3\xA9", false, false, false, true, O::Match,
         "the Caf\xC3\xA9 is open"},
        {"utf16le no bom", Utf16(u16, true, false), "Caf", false, true, false, true, O::Match,
         "the Caf\xC3\xA9 is open"},
        {"utf16be bom", Utf16(u16, false, true), "open", false, false, false, true, O::Match,
         "the Caf\xC3\xA9 is open"},
        {"utf16be no bom", Utf16(u16, false, false), "first", false, false, false, true, O::Match,
         "first line"},
        {"latin1", "ligne\ncaf\xE9 noir\n", "caf\xC3\xA9", false, false, false, true, O::Match,
         "caf\xC3\xA9 noir"},
        {"whole words", "catalog\nthe cat sat\n", "cat", false, false, true, true, O::Match,
         "the cat sat"},
        {"whole words none", "catalog\nconcat\n", "cat", false, false, true, true, O::NoMatch, ""},
        {"regex", "id=12\nid=abc\n", "id=[a-z]+", true, false, false, true, O::Match, "id=abc"},
        {"regex whole words", "x foobar\ny foo bar\n", "fo+", true, false, true, true, O::Match,
         "y foo bar"},
        {"binary skipped", std::string("ELF\0\x01\x02needle\0\0\x07\x10", 16), "needle", false,
         false, false, true, O::Binary, ""},
        {"binary searched", std::string("ELF\0\x01\x02needle\0\0\x07\x10", 16), "needle", false,
         false, false, false, O::Match, ""},
    };
    for (const TextCase& c : cases) {
        TextMatcher m;
        UString error;
        TextMatchOptions o{U(c.text), c.regex, c.caseSensitive, c.wholeWords, c.skipBinary};
        ASSERT_TRUE(m.Init(o, error)) << c.name;
        // Single bytes split byte order marks, UTF-8 sequences and UTF-16 units between reads. 1
        // << 20 is more than a row holds, so there only the caller's buffer limits a read.
        for (size_t piece : {size_t(1), size_t(5), size_t(1 << 20)}) {
            UString line;
            // The matcher is used again with a new reader, so a search must not depend on the one
            // before.
            EXPECT_EQ(m.Search(ReaderOf(c.bytes, piece), line), c.outcome)
                << c.name << " piece " << piece;
            // A Match row with an empty line, such as the searched binary, leaves the returned
            // line unchecked.
            if (c.outcome == O::Match && *c.line) {
                EXPECT_EQ(UToUtf8(line), c.line) << c.name << " piece " << piece;
            }
        }
    }
}

TEST(TextMatcherTest, ReadErrorAndCancel) {
    TextMatcher m;
    UString error, line;
    TextMatchOptions o;
    o.text = u"x";
    ASSERT_TRUE(m.Init(o, error));
    // A negative count is a failed read and must not pass for the end of the data, which is 0.
    EXPECT_EQ(m.Search([](uint8_t*, size_t) -> ptrdiff_t { return -1; }, line),
              TextMatcher::Outcome::ReadError);
    // The content does hold x, so Cancelled shows that the callback is heeded before a match is
    // reported.
    EXPECT_EQ(m.Search(ReaderOf("x\n"), line, [] { return true; }),
              TextMatcher::Outcome::Cancelled);
}

}  // namespace
