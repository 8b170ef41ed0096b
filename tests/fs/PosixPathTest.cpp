/*
 * Checks the path functions as text rules in which only "/" separates and a backslash is an
 * ordinary character. Most tests run tables of inputs and expected results and print the input
 * when a row fails. Only the current-directory tests depend on process state, and the deep one
 * moves the whole process and has to bring it back.
 */
#include "fs/PosixPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TestDir.h"

using namespace PosixPath;

namespace {

TEST(PosixPathTest, CollapseDotComponentsTreatsBackslashAsAName) {
    // Each pair is input and expected result. In "a\b/../c" the ".." removes "a\b" as one
    // component, which leaves "c".
    const std::pair<const char16_t*, const char16_t*> ok[] = {
        {u"a/b/../c", u"a/c"}, {u"b/../c", u"c"},          {u"a/./b", u"a/b"},   {u"a/b/..", u"a"},
        {u"./a", u"a"},        {u"a\\..\\b", u"a\\..\\b"}, {u"a\\b/../c", u"c"},
    };
    for (const auto& [in, out] : ok) {
        UString p = in;
        EXPECT_TRUE(CollapseDotComponents(p)) << UToUtf8(in);
        EXPECT_EQ(UToUtf8(p), UToUtf8(out)) << UToUtf8(in);
    }
    // These climb above their start: in "a/../../b" the first ".." cancels "a" and the second has
    // nothing left to remove.
    for (const char16_t* bad : {u"../a", u"a/../../b"}) {
        UString p = bad;
        EXPECT_FALSE(CollapseDotComponents(p)) << UToUtf8(bad);
    }
}

TEST(PosixPathTest, MakeFullPath) {
    const UString base = u"/home/u/";
    // The result is compared only when ok is true. From "/home/u/", "../v/x" drops "u" and gives
    // "/home/v/x", while "../../../x" needs three levels where the base has two and fails.
    struct Case {
        const char16_t* path;
        bool ok;
        const char16_t* result;
    } const cases[] = {
        {u"/a/b/../c", true, u"/a/c"},
        {u"/a/b", true, u"/a/b"},
        {u"/../x", true, u"/../x"},  // like a drive root: left as it is
        {u"sub/./f", true, u"/home/u/sub/f"},
        {u"../v/x", true, u"/home/v/x"},
        {u"../../../x", false, u""},
        {u"C:\\x", true, u"/home/u/C:\\x"},  // a Windows form is only a name on disk
    };
    for (const Case& c : cases) {
        UString r;
        EXPECT_EQ(MakeFullPath(&base, c.path, r), c.ok) << UToUtf8(c.path);
        if (c.ok) {
            EXPECT_EQ(UToUtf8(r), UToUtf8(c.result)) << UToUtf8(c.path);
        }
    }
}

TEST(PosixPathTest, SplitFullPathAndCurrentDir) {
    UString cwd;
    ASSERT_TRUE(GetCurrentDir(cwd));
    EXPECT_TRUE(IsAbsolute(cwd));
    UString folder, name;
    EXPECT_TRUE(SplitFullPath(u"x/y.txt", folder, name));
    // The current directory has no "/" at its end unless it is the root, so the separator is added
    // only in the other case.
    EXPECT_EQ(folder, cwd + (cwd == u"/" ? u"" : u"/") + u"x/");
    EXPECT_EQ(name, u"y.txt");
    EXPECT_TRUE(SplitFullPath(u"/f", folder, name));
    EXPECT_EQ(folder, u"/");
    EXPECT_EQ(name, u"f");
}

TEST(PosixPathTest, CurrentDirLongerThanPathMax) {
    TestDir dir;
    std::string deep = dir.Disk();
    const std::string piece(200, 'd');
    // The current directory belongs to the whole process, and an open descriptor leads back to it
    // without needing its path.
    const int saved = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    for (int i = 0; i < 25; i++) {  // about 5000 bytes deep
        // One short component at a time keeps every call under the path limit; 25 levels of 201
        // bytes add 5025.
        ASSERT_EQ(::mkdir(piece.c_str(), 0700), 0);
        ASSERT_EQ(::chdir(piece.c_str()), 0);
        deep += "/" + piece;
    }
    UString cwd;
    const bool ok = GetCurrentDir(cwd);
    // Going back comes before the check of ok, so a failed GetCurrentDir does not leave later
    // tests in the deep folder.
    ASSERT_EQ(::fchdir(saved), 0);
    ::close(saved);
    ASSERT_TRUE(ok);
    EXPECT_EQ(UToUtf8(cwd), deep);
}

TEST(PosixPathTest, PathParts) {
    // The name and folder columns split right after the last "/", the item columns first drop
    // every "/" at the end. For "a/b/" that is "" and "a/b/" against "b" and "a/".
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* itemName;    // a "/" at the end ignored
        const char* itemFolder;  // a "/" at the end ignored
    } const cases[] = {
        {"", "", "", "", ""},
        {"/", "", "/", "", "/"},
        {"//", "", "//", "", "/"},
        {"c", "c", "", "c", ""},
        {"/c", "c", "/", "c", "/"},
        {"a/b/c", "c", "a/b/", "c", "a/b/"},
        {"/a/b/c", "c", "/a/b/", "c", "/a/b/"},
        {"a/b/", "", "a/b/", "b", "a/"},
        {"b//", "", "b//", "b", ""},
        {"a\\b", "a\\b", "", "a\\b", ""},  // a backslash is a name character
    };
    for (const Case& c : cases) {
        const UString u = Utf8ToU(c.path);
        EXPECT_EQ(UToUtf8(NamePart(u)), c.name) << c.path;
        EXPECT_EQ(UToUtf8(FolderPart(u)), c.folder) << c.path;
        // The overloads for byte strings must split at the same place as those for UString.
        EXPECT_EQ(NamePart(std::string(c.path)), c.name) << c.path;
        EXPECT_EQ(FolderPart(std::string(c.path)), c.folder) << c.path;
        EXPECT_EQ(UToUtf8(ItemName(u)), c.itemName) << c.path;
        EXPECT_EQ(UToUtf8(ItemFolder(u)), c.itemFolder) << c.path;
        // The two parts always make the whole path again.
        EXPECT_EQ(UToUtf8(FolderPart(u) + NamePart(u)), c.path) << c.path;
    }
}

TEST(PosixPathTest, Predicates) {
    EXPECT_EQ(RootPrefixLength(u"/a"), 1u);
    EXPECT_EQ(RootPrefixLength(u"a/b"), 0u);
    EXPECT_TRUE(HasDotComponents(u"a/../b"));
    EXPECT_FALSE(HasDotComponents(u"a\\..\\b"));
    EXPECT_EQ(LastSeparator(u"a\\b"), -1);
    // Index 13 is the colon after "file.txt"; the one at index 2 lies in a folder name and does
    // not count.
    EXPECT_EQ(FindStreamColon(u"/d:x/file.txt:s1"), 13);
    EXPECT_EQ(FindStreamColon(u"/d:x/file"), -1);
    EXPECT_EQ(FindStreamColon(u"/d/:s"), -1);  // no file part
    UString p = u"/";
    // The path already ends in "/", so nothing is added.
    AddTrailingSeparator(p);
    EXPECT_EQ(p, u"/");
}

}  // namespace
