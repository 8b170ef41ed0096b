/*
 * Checks the operations that change the tree: creating and removing folders, moving, linking,
 * deleting, and setting attributes and times. Each test builds a small real tree, runs an
 * operation and looks at both its result and what is left on disk. Links are the recurring
 * concern, as removal and attribute changes must act on the link and not on what it points to.
 * Fakes installed for a scope cover a refused unlink and a file system without no-replace renames.
 */
#include "fs/FsOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestDir.h"
#include "fs/FileInfo.h"
#include "fs/FsSeamFake.h"

namespace {

// lstat reports the link itself when the path is one. The failure value cannot be mistaken for a
// mode, which has 12 bits at most.
uint32_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

TEST(FsOpsTest, CreateFolderTree) {
    TestDir dir;
    dir.MakeFolder("a");
    // Both b and c are missing, and the trailing slash must not add an empty component.
    EXPECT_TRUE(CreateFolderTree(dir.Path("a/b/c/")));
    EXPECT_TRUE(FolderExists(dir.Path("a/b/c")));
    EXPECT_TRUE(CreateFolderTree(dir.Path("a/b/c")));  // existing: success
    EXPECT_TRUE(CreateFolderTree(u"/"));

    dir.MakeFile("a/file");
    EXPECT_FALSE(CreateFolderTree(dir.Path("a/file")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(CreateFolderTree(dir.Path("a/file/x/y")));
    EXPECT_EQ(errno, EEXIST);  // the file met on the way up

    EXPECT_TRUE(CreateFolderAcceptExisting(dir.Path("a")));
    // The plain call refuses an existing folder that the accepting one takes as success.
    EXPECT_FALSE(CreateFolder(dir.Path("a")));
    EXPECT_EQ(errno, EEXIST);
    // Only a folder is accepted as existing; a file of that name is still an error.
    EXPECT_FALSE(CreateFolderAcceptExisting(dir.Path("a/file")));
    EXPECT_EQ(errno, EEXIST);
}

TEST(FsOpsTest, RemoveFolderTreeNeverFollowsLinksOut) {
    // A separate tree holds the link targets, so damage done through a link can be seen after t is
    // gone.
    TestDir outside;
    outside.MakeFile("precious", "keep");
    outside.MakeFolder("deep");
    outside.MakeFile("deep/also", "keep");
    TestDir dir;
    dir.MakeFolder("t");
    dir.MakeFolder("t/sub");
    dir.MakeFile("t/sub/f", "x");
    ASSERT_EQ(::symlink(outside.Disk().c_str(), dir.Disk("t/sub/out").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Disk("precious").c_str(), dir.Disk("t/fileout").c_str()), 0);
    dir.MakeFolder("t/ro");
    dir.MakeFile("t/ro/inside");
    ::chmod(dir.Disk("t/ro").c_str(), 0500);  // no owner write: gets it before emptying
    // With mode 0 the folder cannot even be listed by an ordinary owner, so its permissions have
    // to change before its contents can be removed.
    dir.MakeFolder("t/noaccess");
    dir.MakeFile("t/noaccess/x");
    ::chmod(dir.Disk("t/noaccess").c_str(), 0);

    EXPECT_TRUE(RemoveFolderTree(dir.Path("t")));
    EXPECT_FALSE(dir.Exists("t"));
    EXPECT_TRUE(outside.Exists("precious"));
    EXPECT_TRUE(outside.Exists("deep/also"));

    // A link to a folder is removed as a link; its target stays whole.
    ASSERT_EQ(::symlink(outside.Disk().c_str(), dir.Disk("folderlink").c_str()), 0);
    EXPECT_TRUE(RemoveFolderTree(dir.Path("folderlink")));
    EXPECT_FALSE(dir.Exists("folderlink"));
    EXPECT_TRUE(outside.Exists("deep/also"));

    dir.MakeFile("plain");
    EXPECT_FALSE(RemoveFolderTree(dir.Path("plain")));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(RemoveFolderTree(dir.Path("missing")));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FsOpsTest, RemoveFolderTreeReportsTheLastFailureAndKeepsTheRest) {
    TestDir dir;
    dir.MakeFolder("t");
    dir.MakeFile("t/stuck");
    dir.MakeFile("t/gone");
    FsSeamFake fake;
    fake.FailOn(FsSeamFake::Op::Unlink, "stuck", EACCES);
    ScopedFsSeam scope(fake);
    EXPECT_FALSE(RemoveFolderTree(dir.Path("t")));
    // The folder cannot be removed while stuck is inside, yet the error is that of the refused
    // unlink and not "directory not empty".
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(dir.Exists("t/stuck"));
    EXPECT_FALSE(dir.Exists("t/gone"));  // every entry is tried
}

TEST(FsOpsTest, AttributesFollowTheModeRules) {
    TestDir dir;
    dir.MakeFile("f");
    ::chmod(dir.Disk("f").c_str(), 0664);
    ASSERT_TRUE(SetFileAttrib(dir.Path("f"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // Read-only clears every write bit, 0664 to 0444. The hidden flag has no counterpart in the
    // mode.
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0444u);
    ASSERT_TRUE(SetFileAttrib(dir.Path("f"), FILE_ATTRIBUTE_ARCHIVE));
    // The group had write permission at first, but only the owner gets it back.
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0644u);  // read-only off: owner write
    // With the extension flag the mode comes from the upper half: 0100750 sets 0750.
    ASSERT_TRUE(SetFileAttrib(dir.Path("f"), FILE_ATTRIBUTE_UNIX_EXTENSION | (0100750u << 16)));
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0750u);
    // The lower half is 0x0001, read-only without the extension flag, so the upper half is not
    // used as a mode. The current 0750 just loses its write bits.
    ASSERT_TRUE(SetFileAttrib(dir.Path("f"), 0x12340001u));  // garbage high bits: low 14 bits
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0550u);

    ASSERT_EQ(::symlink(dir.Disk("f").c_str(), dir.Disk("l").c_str()), 0);
    // The call succeeds even though the mode of the target stays as it was.
    EXPECT_TRUE(SetFileAttrib(dir.Path("l"), FILE_ATTRIBUTE_UNIX_EXTENSION | (0100777u << 16)));
    EXPECT_EQ(ModeOf(dir.Disk("f")), 0550u);  // a link's target is never touched
    EXPECT_FALSE(SetFileAttrib(dir.Path("missing"), 0));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FsOpsTest, SetFileTimes) {
    TestDir dir;
    dir.MakeFile("f");
    const FileTime m = FileTime::FromUnix(1000000000, 123456789);
    const FileTime a = FileTime::FromUnix(1100000000, 0);
    // The three times are creation, access and modification, in that order.
    ASSERT_TRUE(SetFileTimes(dir.Path("f"), nullptr, nullptr, &m));
    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path("f")));
    EXPECT_EQ(fi.mTime, m);
    ASSERT_TRUE(SetFileTimes(dir.Path("f"), nullptr, &a, nullptr));
    ASSERT_TRUE(fi.Find(dir.Path("f")));
    EXPECT_EQ(fi.mTime, m);  // a missing time stays
    EXPECT_EQ(fi.aTime, a);

    ASSERT_EQ(::symlink("f", dir.Disk("l").c_str()), 0);
    // The final argument makes the call act on the link itself, so f must keep its own time.
    ASSERT_TRUE(SetFileTimes(dir.Path("l"), nullptr, nullptr, &a, true));
    ASSERT_TRUE(fi.Find(dir.Path("f")));
    EXPECT_EQ(fi.mTime, m);
    ASSERT_TRUE(fi.Find(dir.Path("l")));
    EXPECT_EQ(fi.mTime, a);
}

TEST(FsOpsTest, MoveNeverReplacesAndHardLinks) {
    TestDir dir;
    dir.MakeFile("a", "1");
    dir.MakeFile("b", "2");
    // A plain rename would silently replace b.
    EXPECT_FALSE(MoveFile(dir.Path("a"), dir.Path("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(MoveFile(dir.Path("a"), dir.Path("c")));
    EXPECT_FALSE(dir.Exists("a"));
    EXPECT_TRUE(CreateHardLink(dir.Path("h"), dir.Path("c")));
    FileInfo fi;
    ASSERT_TRUE(fi.Find(dir.Path("h")));
    EXPECT_EQ(fi.numLinks, 2u);
    EXPECT_FALSE(CreateHardLink(dir.Path("b"), dir.Path("c")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(DeleteFileForce(dir.Path("h")));
    EXPECT_FALSE(DeleteFileForce(dir.Path("h")));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FsOpsTest, MoveFallsBackToLinkWhenNoReplaceIsUnsupported) {
    TestDir dir;
    dir.MakeFile("a", "1");
    dir.MakeFile("taken", "2");
    // Stands in for a file system that rejects rename flags. Plain renames still pass through, so
    // a fallback has something to work with.
    struct NoReplaceFake final : PosixFsSeam {
        int Rename(int d1, const char* n1, int d2, const char* n2, unsigned flags) override {
            if (flags != 0) {
                errno = EINVAL;
                return -1;
            }
            return PosixFsSeam::Rename(d1, n1, d2, n2, flags);
        }
    } fake;
    ScopedFsSeam scope(fake);
    // A hard link refuses an existing name by itself, which keeps the no-replace rule without the
    // flag.
    EXPECT_FALSE(MoveFile(dir.Path("a"), dir.Path("taken")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(MoveFile(dir.Path("a"), dir.Path("b")));
    EXPECT_FALSE(dir.Exists("a"));
    EXPECT_TRUE(dir.Exists("b"));
    // Folders cannot be hard-linked, so their move needs a way other than the link.
    dir.MakeFolder("d");
    EXPECT_TRUE(MoveFile(dir.Path("d"), dir.Path("e")));
    // A plain rename of a folder onto a file would give ENOTDIR; the fallback must still report
    // EEXIST.
    EXPECT_FALSE(MoveFile(dir.Path("e"), dir.Path("taken")));
    EXPECT_EQ(errno, EEXIST);
}

}  // namespace
