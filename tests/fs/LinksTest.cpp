/*
 * Checks reading, writing and removing links as reparse records against real symlinks in a
 * temporary folder. Items are set up with system calls or TestDir, the function under test gets a
 * record built in memory or a path, and the disk is then looked at through readlink or FileInfo,
 * not only the return value. Kinds of failure are told apart by errno, so it is read right after
 * the failing call, before another call can overwrite it.
 */
#include "fs/Links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestDir.h"
#include "fs/FileInfo.h"
#include "fs/SystemError.h"

namespace {

// readlink adds no NUL, so the string is built from the returned length. A failure gives an empty
// string, which differs from the targets compared here, so an item that is not a link fails the
// comparison too.
std::string LinkOf(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

TEST(LinksTest, ReadGivesAWslRecord) {
    TestDir dir;
    // The byte 0xFF is never valid UTF-8, so the equality below holds only if the target is
    // carried byte for byte.
    ASSERT_EQ(::symlink("../some\xfftarget", dir.Disk("l").c_str()), 0);
    ReparseBuffer r;
    ASSERT_TRUE(ReadReparseData(dir.Path("l"), r));
    EXPECT_EQ(r, BuildWslReparseData("../some\xfftarget"));
    ReparseData d;
    UString message;
    EXPECT_TRUE(ReproduceCheck(dir.Path("l"), d, message));
    dir.MakeFile("plain");
    EXPECT_FALSE(ReadReparseData(dir.Path("plain"), r));
    EXPECT_EQ(errno, EINVAL);
}

TEST(LinksTest, WriteMakesSymlinksOfEveryKind) {
    TestDir dir;
    dir.MakeFolder("target");
    const ReparseBuffer wsl = BuildWslReparseData("target");
    // "new/parents" does not exist yet, so the write also has to make the missing parent folders.
    ASSERT_TRUE(WriteReparseData(dir.Path("new/parents/w"), true, wsl.data(), wsl.size()));
    EXPECT_EQ(LinkOf(dir.Disk("new/parents/w")), "target");

    const ReparseBuffer sym = BuildReparseData(u"..\\lib\\x", ReparseKind::SymLink);
    ASSERT_TRUE(WriteReparseData(dir.Path("s"), false, sym.data(), sym.size()));
    EXPECT_EQ(LinkOf(dir.Disk("s")), "../lib/x");

    // A junction is an absolute folder link; a Windows drive target has no place here.
    const ReparseBuffer j = BuildReparseData(u"\\\\?\\C:\\x", ReparseKind::Junction);
    EXPECT_FALSE(WriteReparseData(dir.Path("j"), true, j.data(), j.size()));
    EXPECT_EQ(errno, EINVAL);

    const uint8_t broken[8] = {0x01, 0, 0, 0xA0, 0, 0, 0, 0};
    EXPECT_FALSE(WriteReparseData(dir.Path("b"), false, broken, sizeof(broken)));
    EXPECT_EQ(errno, ERROR_REPARSE_TAG_INVALID);
    EXPECT_FALSE(dir.Exists("b"));  // nothing written for a record that does not parse
}

TEST(LinksTest, WriteReplacesOnlyEmptyItemsOfTheRightKind) {
    TestDir dir;
    dir.MakeFile("file", "content");
    dir.MakeFile("empty");
    dir.MakeFolder("emptydir");
    dir.MakeFolder("full");
    dir.MakeFile("full/x");
    const ReparseBuffer r = BuildWslReparseData("/somewhere");

    // This item is wrong on both counts, being a file and having content. ENOTDIR is expected, so
    // the kind is checked before emptiness.
    EXPECT_FALSE(WriteReparseData(dir.Path("file"), true, r.data(), r.size()));
    EXPECT_EQ(errno, ENOTDIR);  // a folder link on a file
    EXPECT_FALSE(WriteReparseData(dir.Path("file"), false, r.data(), r.size()));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_FALSE(WriteReparseData(dir.Path("full"), true, r.data(), r.size()));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(dir.Exists("full/x"));

    EXPECT_TRUE(WriteReparseData(dir.Path("empty"), false, r.data(), r.size()));
    EXPECT_EQ(LinkOf(dir.Disk("empty")), "/somewhere");
    EXPECT_TRUE(WriteReparseData(dir.Path("emptydir"), true, r.data(), r.size()));
    EXPECT_EQ(LinkOf(dir.Disk("emptydir")), "/somewhere");
}

TEST(LinksTest, RemoveLeavesAnEmptyItem) {
    TestDir dir;
    dir.MakeFolder("t");
    dir.MakeFile("t/keep");
    // "dl" leads to an existing folder and "fl" to nothing. What is left after removal follows
    // from that: an empty folder for the first, an empty regular file for the dangling one.
    ASSERT_EQ(::symlink(dir.Disk("t").c_str(), dir.Disk("dl").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.Disk("fl").c_str()), 0);
    ASSERT_TRUE(RemoveReparseData(dir.Path("dl")));
    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path("dl")));
    EXPECT_TRUE(fi.IsDir());
    EXPECT_FALSE(fi.IsSymLink());
    EXPECT_TRUE(dir.Exists("t/keep"));
    ASSERT_TRUE(RemoveReparseData(dir.Path("fl")));
    ASSERT_TRUE(fi.Find(dir.Path("fl")));
    EXPECT_TRUE(S_ISREG(fi.mode));
    EXPECT_EQ(fi.size, 0u);
    // A real folder is no link, so there is no record to remove.
    EXPECT_FALSE(RemoveReparseData(dir.Path("t")));
    EXPECT_EQ(errno, ERROR_INVALID_REPARSE_DATA);
}

}  // namespace
