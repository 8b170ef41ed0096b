/*
 * Checks the rules for file names: replacing characters and names that Windows reserves, wildcard
 * matching, sort order, and correcting paths typed by a user or taken from an archive. The first
 * three work on text alone, while both path corrections look at the disk, since existing
 * components are treated differently from new ones. Typed paths are repaired, whereas archive
 * paths that could leave the base folder are rejected.
 */
#include "fs/FileNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestDir.h"

namespace {

TEST(FileNamesTest, MakeValidFileName) {
    // A device name is judged by the part before the dot, ignoring spaces at its end, so "nul  .x"
    // is caught. COM needs its digit. Each trailing dot or space becomes one underscore, but a
    // name of dots alone becomes a single one. A backslash moves to U+F05C, which is 0xF000 +
    // 0x5C.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"con.txt", u"_con.txt"},
        {u"COM1", u"_COM1"},
        {u"COM", u"COM"},
        {u"a:b?.", u"a_b__"},
        {u"..", u"_"},
        {u".", u"_"},
        {u"", u"_"},
        {u"nul  .x", u"_nul  .x"},
        {u"LPT9", u"_LPT9"},
        {u"CONx", u"CONx"},
        {u"a\\b", u"a\uF05Cb"},
        {u"x\x01y|z", u"x_y_z"},
        {u"name. ", u"name__"},
        {u"a/b", u"a_b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(UToUtf8(MakeValidFileName(in)), UToUtf8(out)) << UToUtf8(in);
}

TEST(FileNamesTest, MatchWildcard) {
    // A question mark takes exactly one character, a star takes any number including none. The
    // mask has to cover the whole name: "*a*b" fails on "xaxxbc" because of the final c.
    struct Case {
        const char16_t* mask;
        const char16_t* name;
        bool match;
    } const cases[] = {
        {u"*.TXT", u"Read.me.txt", true},
        {u"a?c", u"ac", false},
        {u"*", u"", true},
        {u"a?c", u"abc", true},
        {u"*a*b", u"xaxxb", true},
        {u"*a*b", u"xaxxbc", false},
        {u"?", u"", false},
        {u"\u00e9*", u"\u00c9t\u00e9", true},
        {u"a**", u"a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match)
            << UToUtf8(c.mask) << " " << UToUtf8(c.name);
}

TEST(FileNamesTest, CompareFileNamesRanksSeparatorsLowest) {
    EXPECT_EQ(CompareFileNames(u"abc", u"ABC"), 0);
    // By code value "/" is 0x2F and "!" is 0x21, so plain comparison would give the opposite
    // order.
    EXPECT_LT(CompareFileNames(u"a/z", u"a!"), 0);  // "/" below "!"
    EXPECT_LT(CompareFileNames(u"a\\z", u"a!"), 0);
    EXPECT_LT(CompareFileNames(u"a", u"ab"), 0);
    EXPECT_GT(CompareFileNames(u"b", u"A"), 0);
    // Case is folded first; by raw code "a" would come after "B".
    EXPECT_LT(CompareFileNames(u"a_", u"B"), 0);
}

TEST(FileNamesTest, CorrectTypedPathStripsOnlyNewComponents) {
    TestDir dir;
    dir.MakeFolder("old");
    dir.MakeFolder("keep. ");
    dir.MakeFile("file");
    const UString base = dir.Path() + u"/";
    EXPECT_EQ(CorrectTypedPath(base, u"old/new. /x."), u"old/new/x");
    // The folder "keep. " exists under exactly that name, so trimming it would lead elsewhere. The
    // new component after it is still trimmed.
    EXPECT_EQ(CorrectTypedPath(base, u"keep. /n "), u"keep. /n");
    EXPECT_EQ(CorrectTypedPath(base, u"file/x."), u"file/x.");  // a file in the way
    // The backslash is an ordinary character here and does not split the path.
    EXPECT_EQ(CorrectTypedPath(base, u"a\\b. "), u"a\\b");
    // An absolute path ignores the base.
    EXPECT_EQ(CorrectTypedPath(u"/unused/", dir.Path() + u"/old/n."), dir.Path() + u"/old/n");
}

TEST(FileNamesTest, CorrectArchivePathStaysBelowTheBase) {
    TestDir dir;
    dir.MakeFolder("in");
    // This link leads to the root, so any path going through it would leave the base.
    ASSERT_EQ(::symlink("/", dir.Disk("escape").c_str()), 0);
    const UString base = dir.Path();
    UString r;
    for (const char16_t* bad :
         {u"../x", u"a/../../x", u"/etc/passwd", u"a//b", u"./a", u"", u"a/./b", u"escape/etc/x"}) {
        EXPECT_FALSE(CorrectArchivePath(base, bad, r)) << UToUtf8(bad);
    }
    // The explicit length is needed, because building from the literal alone would stop at the
    // zero character.
    const UString withNul(u"a\0b", 3);
    EXPECT_FALSE(CorrectArchivePath(base, withNul, r));
    ASSERT_TRUE(CorrectArchivePath(base, u"in/new. /f.", r));
    EXPECT_EQ(r, u"in/new/f");
    // One slash at the end is accepted and dropped, although an empty component in the middle is
    // refused.
    ASSERT_TRUE(CorrectArchivePath(base, u"dir/", r));
    EXPECT_EQ(r, u"dir");
    ASSERT_TRUE(CorrectArchivePath(base, u"escape", r));  // the link itself may be replaced
    ASSERT_TRUE(CorrectArchivePath(base, u"... /x", r));
    EXPECT_EQ(r, u"_/x");  // an all-dots name is never left empty or as ".."
}

}  // namespace
