/*
 * Makes real changes in a temporary folder and checks that ChangeWatch reports them, drains them
 * and stays usable when inotify refuses a watch.
 */
#include "fs/ChangeWatch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "TestDir.h"
#include "fs/FsSeamFake.h"

namespace {

// Waits (bounded) until the watch has something to read, then polls it.
bool ChangedWithin(ChangeWatch& w, int ms) {
    // The result of poll is not needed: after a timeout PollChanged gives the answer itself.
    pollfd p{w.Fd(), POLLIN, 0};
    ::poll(&p, 1, ms);
    return w.PollChanged();
}

TEST(ChangeWatchTest, SeesChangesAndDrains) {
    TestDir dir;
    ChangeWatch w;
    ASSERT_TRUE(w.Watch(dir.Path()));
    EXPECT_TRUE(w.IsWatched());
    EXPECT_FALSE(w.PollChanged());
    dir.MakeFile("a");
    dir.MakeFile("b");
    EXPECT_TRUE(ChangedWithin(w, 2000));
    EXPECT_FALSE(w.PollChanged());  // everything pending was drained
    ::unlink(dir.Disk("a").c_str());
    EXPECT_TRUE(ChangedWithin(w, 2000));
}

TEST(ChangeWatchTest, SubtreeWatchesNewSubFolders) {
    TestDir dir;
    dir.MakeFolder("s");
    ChangeWatch w;
    ASSERT_TRUE(w.Watch(dir.Path(), true));
    dir.MakeFile("s/x");
    EXPECT_TRUE(ChangedWithin(w, 2000));
    dir.MakeFolder("n");
    EXPECT_TRUE(ChangedWithin(w, 2000));
    // inotify does not look below a watched folder, so this needs a watch on n, which did not
    // exist when Watch was called.
    dir.MakeFile("n/y");
    EXPECT_TRUE(ChangedWithin(w, 2000));
}

TEST(ChangeWatchTest, WatchLimitMeansUnwatchedButUsable) {
    TestDir dir;
    FsSeamFake fake;
    // ENOSPC is what inotify_add_watch reports at the user's watch limit.
    fake.FailOn(FsSeamFake::Op::InotifyAddWatch, dir.Disk(), ENOSPC);
    ScopedFsSeam scope(fake);
    ChangeWatch w;
    EXPECT_TRUE(w.Watch(dir.Path()));
    EXPECT_FALSE(w.IsWatched());
    EXPECT_FALSE(w.PollChanged());

    ChangeWatch missing;
    fake.Clear();
    EXPECT_FALSE(missing.Watch(dir.Path("none")));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
