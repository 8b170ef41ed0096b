/*
 * Checks the path helpers of WinPath as pure string functions: no test touches a disk, and the
 * current directory is passed in where one is needed. Most tests are tables of input and expected
 * result, and a failing row prints its path as UTF-8. The helpers build on shared ideas, namely
 * root prefixes, dot components and the extended prefix, so a change to one rule can show up in
 * several tables.
 */
#include "fs/WinPath.h"

#include <gtest/gtest.h>

using namespace WinPath;

namespace {

struct RetryCase {
    const char16_t* path;
    PathRetryKind kind;
};

// A last or inner name ending in a dot or space needs the extended form, while "." and ".."
// components allow a first try with the path as given. "..." is an ordinary name ending in a dot,
// hence ExtendedOnly. A path that already has a device or extended prefix stays as it is, unless
// it holds dot components, which must be collapsed first.
TEST(WinPathTest, ClassifyPathForRetry) {
    const RetryCase cases[] = {
        {u"C:\\dir\\name.", PathRetryKind::ExtendedOnly},
        {u"C:\\dir\\name ", PathRetryKind::ExtendedOnly},
        {u"C:/dir/name /x", PathRetryKind::ExtendedOnly},
        {u"C:\\dir\\..", PathRetryKind::UnchangedThenExtended},
        {u".\\x", PathRetryKind::UnchangedThenExtended},
        {u"..", PathRetryKind::UnchangedThenExtended},
        {u"a\\...", PathRetryKind::ExtendedOnly},
        {u"\\\\?\\C:\\a", PathRetryKind::UnchangedOnly},
        {u"\\\\.\\PhysicalDrive0", PathRetryKind::UnchangedOnly},
        {u"\\\\?\\C:\\a\\..\\b", PathRetryKind::ExtendedOnly},
        {u"//?/C:/a/./b", PathRetryKind::ExtendedOnly},
    };
    for (const RetryCase& c : cases)
        EXPECT_EQ(ClassifyPathForRetry(c.path), c.kind) << UToUtf8(c.path);
}

// A null currentDir means that no current directory is given; the result is compared only when
// success was both expected and returned.
struct ExtCase {
    const char16_t* path;
    const char16_t* currentDir;
    bool onlyIfChanged;
    bool ok;
    const char16_t* result;
};

// Relative paths are joined to the current directory before the prefix is added: "sub\file" under
// "\\srv\sh\work" becomes "\\?\UNC\srv\sh\work\sub\file", with the two leading separators replaced
// by the UNC prefix. A rooted path such as "\file" takes just the drive "E:" from "E:\any\where".
// Without a current directory, or with one that is itself relative, "rel" cannot be resolved and
// the call fails.
TEST(WinPathTest, ToExtendedPath) {
    const ExtCase cases[] = {
        {u"\\\\?\\C:\\a\\..\\b", nullptr, true, true, u"\\\\?\\C:\\b"},
        {u"\\\\server\\share\\dir", nullptr, true, true, u"\\\\?\\UNC\\server\\share\\dir"},
        {u"D:/x/y", nullptr, true, true, u"\\\\?\\D:\\x\\y"},
        {u"sub\\file", u"\\\\srv\\sh\\work", true, true, u"\\\\?\\UNC\\srv\\sh\\work\\sub\\file"},
        {u"\\file", u"E:\\any\\where", true, true, u"\\\\?\\E:\\file"},
        {u"a\\..\\b", u"C:\\w", true, true, u"\\\\?\\C:\\w\\b"},
        {u"x", u"\\\\?\\C:\\deep", true, true, u"\\\\?\\C:\\deep\\x"},
        // No new form: fails only when a change was asked for.
        {u"\\\\?\\C:\\a", nullptr, true, false, u""},
        {u"\\\\?\\C:\\a", nullptr, false, true, u"\\\\?\\C:\\a"},
        {u"", nullptr, false, true, u""},
        {u"..", nullptr, true, false, u""},
        // ".." above the root: drive paths fall back to the path unchanged; shares fail.
        {u"C:\\..\\x", nullptr, false, true, u"C:\\..\\x"},
        {u"C:\\..\\x", nullptr, true, false, u""},
        {u"\\\\srv\\sh\\..\\..\\x", nullptr, false, false, u""},
        {u"rel", nullptr, false, false, u""},
        {u"rel", u"relative\\cwd", false, false, u""},
    };
    for (const ExtCase& c : cases) {
        UString cwd = c.currentDir ? UString(c.currentDir) : UString();
        UString result;
        // A missing directory is passed as a null pointer, not as the empty string built above.
        const bool ok =
            ToExtendedPath(c.path, c.onlyIfChanged, result, c.currentDir ? &cwd : nullptr);
        EXPECT_EQ(ok, c.ok) << UToUtf8(c.path);
        if (ok && c.ok) {
            EXPECT_EQ(UToUtf8(result), UToUtf8(c.result)) << UToUtf8(c.path);
        }
    }
}

TEST(WinPathTest, ToExtendedPathsBuildsBothOrNone) {
    UString a, b;
    // With onlyIfChanged set, one path that gains a new form is enough; the call fails when
    // neither does, as with the two extended paths below.
    ASSERT_TRUE(ToExtendedPaths(u"C:\\x", u"\\\\?\\C:\\y", true, a, b));
    EXPECT_EQ(a, u"\\\\?\\C:\\x");
    EXPECT_EQ(b, u"\\\\?\\C:\\y");  // unchanged where no new form exists
    EXPECT_FALSE(ToExtendedPaths(u"\\\\?\\C:\\x", u"\\\\?\\C:\\y", true, a, b));
    EXPECT_FALSE(ToExtendedPaths(u"C:\\x", u"rel", false, a, b));  // no current directory
}

// The length includes the separator that closes the root, so "\\server\share\" gives 2+6+1+5+1 =
// 15, and the same path without the last separator gives 0. For "\\?\UNC\s\h\x" the prefix has 8
// characters and "s\h\" has 4, giving 12. "C:x" has no separator after the drive and gives 0.
TEST(WinPathTest, RootPrefixLength) {
    const std::pair<const char16_t*, size_t> cases[] = {
        {u"\\\\server\\share", 0},
        {u"\\\\server\\share\\", 15},
        {u"\\\\.\\C:", 4},
        {u"\\\\?\\C:\\x", 7},
        {u"\\\\?\\UNC\\s\\h\\x", 12},
        {u"\\\\?\\UNC\\s\\h", 0},
        {u"\\\\?\\Volume", 0},
        {u"C:\\x", 3},
        {u"C:x", 0},
        {u"rel\\x", 0},
        {u"\\x", 1},
        {u"//srv/sh/x", 9},
    };
    for (const auto& [path, len] : cases) EXPECT_EQ(RootPrefixLength(path), len) << UToUtf8(path);
}

TEST(WinPathTest, Predicates) {
    EXPECT_TRUE(IsDeviceFilePath(u"\\\\.\\C:"));
    EXPECT_TRUE(IsDeviceFilePath(u"\\\\.\\PhysicalDrive12"));
    // Five digits are still accepted and six are not; at least one is required, and the name is
    // matched with its exact case.
    EXPECT_TRUE(IsDeviceFilePath(u"\\\\.\\PhysicalDrive12345"));
    EXPECT_FALSE(IsDeviceFilePath(u"\\\\.\\PhysicalDrive123456"));
    EXPECT_FALSE(IsDeviceFilePath(u"\\\\.\\PhysicalDrive"));
    EXPECT_FALSE(IsDeviceFilePath(u"\\\\.\\physicaldrive1"));
    EXPECT_FALSE(IsDeviceFilePath(u"\\\\.\\C:\\"));

    EXPECT_TRUE(IsExtendedUncPath(u"\\\\?\\unc\\s\\h"));
    EXPECT_TRUE(IsDriveRoot(u"\\\\?\\C:\\"));
    EXPECT_FALSE(IsDriveRoot(u"C:\\x"));
    // A drive letter is enough here, although RootPrefixLength gives 0 for the same path.
    EXPECT_TRUE(IsAbsolute(u"C:x"));
    EXPECT_FALSE(IsAbsolute(u"x\\y"));
    EXPECT_TRUE(IsNetworkPath(u"\\\\srv\\x"));
    EXPECT_TRUE(IsNetworkPath(u"\\\\?\\UNC\\srv\\x"));
    EXPECT_FALSE(IsNetworkPath(u"\\\\?\\C:\\x"));
    EXPECT_FALSE(IsNetworkPath(u"\\\\.\\C:"));
    EXPECT_TRUE(IsDeviceFolder(u"\\\\."));

    // Counts through the separator after the server name: 2+6+1 = 9, and 8+6+1 = 15 in the
    // extended form. Without that separator the result is 0.
    EXPECT_EQ(ServerPrefixLength(u"\\\\server\\share"), 9u);
    EXPECT_EQ(ServerPrefixLength(u"\\\\?\\UNC\\server\\share"), 15u);
    EXPECT_EQ(ServerPrefixLength(u"\\\\server"), 0u);
    EXPECT_EQ(ServerPrefixLength(u"\\\\.\\x\\"), 0u);
    EXPECT_TRUE(IsShareRootPath(u"\\\\server\\share"));
    EXPECT_TRUE(IsShareRootPath(u"\\\\server\\share\\"));
    EXPECT_FALSE(IsShareRootPath(u"\\\\server\\share\\x"));

    EXPECT_TRUE(HasDotComponents(u"a\\..\\b"));
    EXPECT_TRUE(HasDotComponents(u"./a"));
    // A component counts only when it is exactly "." or ".."; dots within a longer name do not.
    EXPECT_FALSE(HasDotComponents(u"a.\\.b\\..c"));
    EXPECT_EQ(LastSeparator(u"a\\b/c"), 3);
    EXPECT_EQ(LastSeparator(u"abc"), -1);
}

TEST(WinPathTest, StreamColon) {
    const UString p = u"C:\\dir\\file.txt:str";
    EXPECT_EQ(FindStreamColon(p), ptrdiff_t(p.rfind(u':')));
    // A colon in a folder name is ignored because the search is confined to the last component.
    EXPECT_EQ(FindStreamColon(u"C:\\dir:x\\file"), -1);
    EXPECT_EQ(FindStreamColon(u"C:"), -1);
    // The colon at 5 belongs to the drive; of the two after "f" the first, at 8, is the one that
    // splits off the stream.
    EXPECT_EQ(FindStreamColon(u"\\\\?\\C:\\f:s:$DATA"), 8);

    EXPECT_FALSE(EndsWithStreamColon(u"C:"));
    EXPECT_FALSE(EndsWithStreamColon(u"\\\\?\\C:"));
    EXPECT_FALSE(EndsWithStreamColon(u"\\\\.\\C:"));
    EXPECT_TRUE(EndsWithStreamColon(u"file:"));
    EXPECT_TRUE(EndsWithStreamColon(u"C:\\dir\\file:"));
}

// Works in place and keeps the kind of separator found. In "a\b\.\..\c" the "." goes first and
// ".." then removes "b", leaving "a\c". A ".." with no name left to remove makes the call fail,
// and the string is not checked after that.
TEST(WinPathTest, CollapseDotComponents) {
    const std::pair<const char16_t*, const char16_t*> ok[] = {
        {u"a\\b\\..\\c", u"a\\c"}, {u"b\\..\\c", u"c"}, {u"a\\.\\b", u"a\\b"},
        {u"a\\b\\..", u"a"},       {u".", u""},         {u".\\a", u"a"},
        {u"a/./b/../c", u"a/c"},   {u"a\\.", u"a"},     {u"a\\b\\.\\..\\c", u"a\\c"},
    };
    for (const auto& [in, out] : ok) {
        UString p = in;
        EXPECT_TRUE(CollapseDotComponents(p)) << UToUtf8(in);
        EXPECT_EQ(UToUtf8(p), UToUtf8(out)) << UToUtf8(in);
    }
    for (const char16_t* bad : {u"..\\a", u"a\\..\\..\\b", u"\\..\\a"}) {
        UString p = bad;
        EXPECT_FALSE(CollapseDotComponents(p)) << UToUtf8(bad);
    }
}

TEST(WinPathTest, MakeFullPathAndSplit) {
    const UString cwd = u"C:\\work\\dir";
    const UString base = u"D:\\base\\";
    UString r;
    ASSERT_TRUE(MakeFullPath(nullptr, u"C:\\a\\..\\b", r));
    EXPECT_EQ(r, u"C:\\b");
    ASSERT_TRUE(MakeFullPath(nullptr, u"C:\\..\\b", r));
    EXPECT_EQ(r, u"C:\\..\\b");  // collapsing fails: unchanged
    // The base is used for a relative path even though a current directory is given as well.
    ASSERT_TRUE(MakeFullPath(&base, u"x\\..\\y", r, &cwd));
    EXPECT_EQ(r, u"D:\\base\\y");
    ASSERT_TRUE(MakeFullPath(&base, u"\\top", r, &cwd));
    EXPECT_EQ(r, u"C:\\top");  // a rooted path takes the current directory's drive
    ASSERT_TRUE(MakeFullPath(nullptr, u"..\\up", r, &cwd));
    EXPECT_EQ(r, u"C:\\work\\up");
    // From "C:\work\dir" two steps up reach the root and the third has nothing to remove. A
    // relative path fails here, unlike the absolute one above, which is returned uncollapsed.
    EXPECT_FALSE(MakeFullPath(nullptr, u"..\\..\\..\\x", r, &cwd));
    EXPECT_FALSE(MakeFullPath(nullptr, u"rel", r));

    UString folder, name;
    EXPECT_TRUE(SplitFullPath(u"sub\\f.txt", folder, name, &cwd));
    EXPECT_EQ(folder, u"C:\\work\\dir\\sub\\");
    EXPECT_EQ(name, u"f.txt");
    // With no current directory the path cannot be made full, yet folder and name are still split
    // from the text as given, so callers must look at the return value.
    EXPECT_FALSE(SplitFullPath(u"a\\b", folder, name));
    EXPECT_EQ(folder, u"a\\");
    EXPECT_EQ(name, u"b");
}

TEST(WinPathTest, PrefixAndSeparatorHelpers) {
    const std::pair<const char16_t*, const char16_t*> strip[] = {
        {u"\\\\?\\UNC\\srv\\sh\\x", u"\\\\srv\\sh\\x"},
        {u"\\\\?\\C:\\x", u"C:\\x"},
    };
    for (const auto& [in, out] : strip) {
        UString p = in;
        EXPECT_TRUE(StripExtendedPrefix(p));
        EXPECT_EQ(p, out);
    }
    UString plain = u"C:\\x";
    EXPECT_FALSE(StripExtendedPrefix(plain));
    EXPECT_EQ(plain, u"C:\\x");

    // Normalizing after adding makes the result independent of which separator was added.
    UString s = u"a/b";
    AddTrailingSeparator(s);
    NormalizeSeparators(s);
    EXPECT_EQ(s, u"a\\b\\");
    UString empty;
    // An empty path stays empty, since a lone separator would turn it into a root.
    AddTrailingSeparator(empty);
    EXPECT_EQ(empty, u"");
    // Case is ignored, and a prefix longer than the path never matches.
    EXPECT_TRUE(IsPathPrefix(u"c:\\DIR", u"C:\\dir\\x"));
    EXPECT_FALSE(IsPathPrefix(u"C:\\dir\\x", u"C:\\dir"));
}

}  // namespace
