/*
 * Exercises the object through which the worker thread and the window share progress, without any
 * dialog. The worker stores values and messages and learns from the return codes whether to go on;
 * the window side sets the stop and pause flags and reads snapshots.
 */
#include "ui/ProgressSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(ProgressSyncTest, MessagesWithNameAndErrorCodes) {
    ProgressSync sync;
    sync.AddMessageWithName(u"Data error", u"a.txt");
    // The newline at the end is dropped, so the message does not produce an empty row.
    sync.AddMessageWithName(u"", u"only name\n");
    sync.AddMessageWithName(u"no name", u"");
    // Code 0 has no system text to show, so the plain word "Error" is used.
    sync.AddErrorCodeWithName(0, u"b");
    sync.AddErrorCodeWithName(HResultFromErrno(EACCES), u"c");
    const auto m = sync.MessagesFrom(0);
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0], u"a.txt\nData error");
    EXPECT_EQ(m[1], u"only name");
    EXPECT_EQ(m[2], u"no name");
    EXPECT_EQ(m[3], u"b\nError");
    EXPECT_EQ(m[4], u"c\nPermission denied");
    EXPECT_EQ(sync.MessagesFrom(4).size(), 1u);
    // A start index past the end gives an empty list, so a reader may pass any count it has.
    EXPECT_TRUE(sync.MessagesFrom(9).empty());
}

TEST(ProgressSyncTest, CheckingCallsReturnAbortOnceStopped) {
    ProgressSync sync;
    // A null pointer stores nothing and makes the call a mere check for stop and pause.
    EXPECT_EQ(sync.SetCompletedBytes(nullptr), S_OK);
    uint64_t v = 5;
    EXPECT_EQ(sync.SetCompletedBytes(&v), S_OK);
    EXPECT_EQ(sync.Snapshot().completedBytes, 5u);
    sync.SetStopped();
    EXPECT_EQ(sync.SetCompletedBytes(nullptr), E_ABORT);
    EXPECT_EQ(sync.SetTotalFiles(3), E_ABORT);
    EXPECT_EQ(sync.SetStatusAndPath(u"s", u"p", false), E_ABORT);
    EXPECT_EQ(sync.SetScanTotals(1, 2, nullptr, false), E_ABORT);
    EXPECT_EQ(sync.Snapshot().totalBytes, 2u);  // the values are stored even then
    sync.ClearStopped();
    EXPECT_EQ(sync.CheckStopAndPause(), S_OK);
}

TEST(ProgressSyncTest, PauseBlocksTheWorkerUntilContinueOrStop) {
    ProgressSync sync;
    sync.pauseSleepMs = 5;
    // Set before the thread starts, so the worker cannot get through its check unpaused.
    sync.SetPaused(true);
    std::atomic<int> state{0};
    HRESULT hr = E_FAIL;
    std::thread worker([&] {
        hr = sync.CheckStopAndPause();
        state = 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(state.load(), 0);
    // The window thread can still read while the worker waits.
    EXPECT_TRUE(sync.Snapshot().paused);
    // The pause flag stays set, so this shows that a stop alone releases a waiting worker.
    sync.SetStopped();
    worker.join();
    // The plain variable may be read here because join comes first and orders the worker's write
    // before it.
    EXPECT_EQ(hr, E_ABORT);
}

}  // namespace
