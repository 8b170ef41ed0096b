/*
 * Checks FileTime, which counts 100 ns ticks from 1601 and keeps the finer rest in ns100, and the
 * manual-reset event, which stays set until Reset.
 */
#include "base/FileTime.h"
#include "base/ManualResetEvent.h"

#include <gtest/gtest.h>

#include <thread>

TEST(FileTimeTest, UnixConversions) {
    const FileTime epoch = FileTime::FromUnix(0);
    EXPECT_EQ(epoch.ticks, 116444736000000000ULL);
    const FileTime t = FileTime::FromUnix(1700000000, 123456789);
    // 123456789 ns are 1234567 ticks and a rest of 89 ns.
    EXPECT_EQ(t.ns100, 89);
    const timespec ts = t.ToTimespec();
    EXPECT_EQ(ts.tv_sec, 1700000000);
    EXPECT_EQ(ts.tv_nsec, 123456789);
    // Five seconds before 1601 cannot be expressed in unsigned ticks, so the result is held at 0.
    EXPECT_EQ(FileTime::FromUnix(-kUnixEpochSeconds - 5).ticks, 0u);
    // Both times share a tick, so ns100 has to decide.
    EXPECT_LT(CompareFileTimes(FileTime::FromUnix(1, 1), FileTime::FromUnix(1, 2)), 0);
}

TEST(FileTimeTest, ManualResetEventWakesWaiters) {
    ManualResetEvent ev;
    EXPECT_FALSE(ev.WaitFor(1));
    std::thread t([&] { ev.Set(); });
    // Set may run before or after this call; both orders must let it return.
    ev.Wait();
    t.join();
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.WaitFor(0));
    ev.Reset();
    EXPECT_FALSE(ev.IsSet());
}
