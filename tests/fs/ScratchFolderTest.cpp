// The shared scratch folder removes everything a test leaves, closed folders included,
// and never reaches through a symlink into what lies outside it.
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removal happens when the inner scope ends, so the path is copied out beforehand and "outside" is
// declared first to outlive it. One link lies in an open folder and one in a closed folder, since
// removal has to open the latter before it can empty it.
TEST(ScratchFolderTest, RemovesClosedFoldersAndOnlyTheLinksToOutside) {
    ScratchFolder outside("outside");
    outside.File("keep/kept.txt", "x");
    std::string root;
    {
        ScratchFolder scratch;
        ASSERT_TRUE(scratch.Ok());
        root = scratch.Disk();
        scratch.File("closed/deeper/f.txt", "x");
        scratch.File("closed/g.txt", "y");
        ASSERT_EQ(::symlink(outside.Disk("keep").c_str(), scratch.Disk("link").c_str()), 0);
        ASSERT_EQ(::symlink(outside.Disk("keep").c_str(), scratch.Disk("closed/link").c_str()), 0);
        // The deeper folder is closed first; once its parent has mode 0, an ordinary user can no
        // longer reach it by path.
        ASSERT_EQ(::chmod(scratch.Disk("closed/deeper").c_str(), 0), 0);
        ASSERT_EQ(::chmod(scratch.Disk("closed").c_str(), 0), 0);
    }
    struct stat st;
    // lstat does not follow links, so it would notice anything left under this name.
    EXPECT_NE(::lstat(root.c_str(), &st), 0) << "the scratch folder is gone";
    EXPECT_EQ(outside.Read("keep/kept.txt"), "x") << "what the links pointed at is kept";
}

TEST(ScratchFolderTest, RemoveTreeTakesFilesLinksAndMissingPaths) {
    ScratchFolder scratch;
    scratch.File("a.txt", "x");
    ASSERT_EQ(::symlink("a.txt", scratch.Disk("l").c_str()), 0);
    EXPECT_TRUE(test_support::RemoveTree(scratch.Disk("l")));
    EXPECT_TRUE(scratch.Exists("a.txt"));
    EXPECT_TRUE(test_support::RemoveTree(scratch.Disk("a.txt")));
    EXPECT_FALSE(scratch.Exists("a.txt"));
    // A path that does not exist counts as removed.
    EXPECT_TRUE(test_support::RemoveTree(scratch.Disk("never-made")));
}

}  // namespace
