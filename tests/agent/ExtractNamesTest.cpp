/*
 * Checks how names stored in an archive become names on disk. An item path is split, then either
 * corrected component by component or refused as a whole. Other tests cover the search for a free
 * name, cleaned stream names and the verdict on link targets. Nothing touches the disk: a callback
 * answers whether a name exists.
 */
#include "agent/ExtractNames.h"

#include <gtest/gtest.h>

#include <set>

namespace {

std::string Joined(const std::vector<UString>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : "|") + UToUtf8(p);
    return s;
}

TEST(ExtractNamesTest, ComponentsAreCorrectedOrRefused) {
    struct Case {
        const char16_t* path;
        bool isDir;
        bool ok;
        const char* out;
    };
    // A drive such as C: followed by either slash is refused, while the colon in a:b is only
    // corrected. Elsewhere a backslash is part of the name: a\..\b stays one component, so no "|"
    // appears in the result. That literal is split because the b would be read as another hex
    // digit.
    const Case cases[] = {
        {u"con.txt", false, true, "_con.txt"},
        {u"a:b", false, true, "a_b"},
        {u"x.", false, true, "x_"},
        {u"./docs//a.txt", false, true, "docs|a.txt"},
        {u"d/", true, true, "d"},
        {u".", false, true, "_"},
        {u"../evil", false, false, ""},
        {u"a/../../evil", false, false, ""},
        {u"a/..", true, false, ""},
        {u"/etc/passwd", false, false, ""},
        {u"C:/Windows/x", false, false, ""},
        {u"C:\\Windows\\x", false, false, ""},
        {u"a\\..\\b", false, true,
         "a\xef\x81\x9c..\xef\x81\x9c"
         "b"},
        {u"n\u0001l", false, true, "n_l"},
    };
    for (const Case& c : cases) {
        std::vector<UString> out;
        EXPECT_EQ(CorrectItemComponents(SplitItemPath(c.path), c.isDir, out), c.ok)
            << UToUtf8(c.path);
        if (c.ok) {
            EXPECT_EQ(Joined(out), c.out) << UToUtf8(c.path);
        }
    }
    // A NUL inside a name (possible in UTF-16 names of some formats) becomes "_".
    std::vector<UString> out;
    // The explicit length 3 keeps the NUL; built from the literal alone, the string would end
    // after "a".
    ASSERT_TRUE(CorrectItemComponents({UString(u"a\0b", 3)}, false, out));
    EXPECT_EQ(Joined(out), "a_b");
}

TEST(ExtractNamesTest, FreeNameIsTheFirstGapAfterTheTakenOnes) {
    std::set<UString> taken = {u"a.txt", u"a_1.txt", u"a_2.txt"};
    auto exists = [&](UStringView n) { return taken.count(UString(n)) > 0; };
    UString r;
    ASSERT_TRUE(FindFreeName(u"a.txt", exists, r));
    EXPECT_EQ(r, u"a_3.txt");
    ASSERT_TRUE(FindFreeName(u"noext", exists, r));
    EXPECT_EQ(r, u"noext_1");
    // With every name taken, the search has to give up and return false instead of running on.
    EXPECT_FALSE(FindFreeName(
        u"x", [](UStringView) { return true; }, r));
}

TEST(ExtractNamesTest, StreamNamesAndOfficeExtensions) {
    EXPECT_EQ(CorrectStreamName(u"Zone.Identifier:$DATA"), u"Zone.Identifier");
    EXPECT_EQ(CorrectStreamName(u"a/b:c\\d\u202E"), u"a_b_c_d_");
    EXPECT_EQ(CorrectStreamName(u""), u"_");
    EXPECT_TRUE(HasOfficeExtension(u"report.DOCX"));
    EXPECT_FALSE(HasOfficeExtension(u"report.txt"));
    EXPECT_FALSE(HasOfficeExtension(u"report."));
    EXPECT_FALSE(HasOfficeExtension(u"docx"));
}

TEST(ExtractNamesTest, LinkTargetsThatLeaveTheFolderAreDangerous) {
    struct Case {
        const char16_t* link;
        const char16_t* target;
        bool relative;
        bool inside;
    };
    // The first row would resolve to a/b/x, still below the root, yet it is refused: the rule is
    // stricter than resolving the path.
    const Case cases[] = {
        {u"a/b/c/l", u"../x", true, false},  // refused even deep inside folders
        {u"a/l", u"sub/x", true, true},      {u"l", u"/etc/passwd", true, false},
        {u"l", u"a/../../x", true, false},   {u"h", u"docs/a.txt", false, true},
        {u"h", u"../outside", false, false}, {u"h", u"/etc/shadow", false, false},
        {u"h", u".", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkTargetStaysInside(c.link, c.target, c.relative), c.inside)
            << UToUtf8(c.target);
}

}  // namespace
