/*
 * Checks the table that binds command ids to handlers. Add binds one id, AddRange binds a span
 * with both ends included, and Run reports whether a handler ran. Has looks only at registration,
 * while Run also asks the optional enable callback on every call.
 */
#include "shell/Dispatcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DispatcherTest, RunsSingleAndRangeHandlersAndReportsUnknownIds) {
    Dispatcher d;
    std::vector<int> ran;
    d.Add(737, [&](int id) { ran.push_back(id); });
    d.AddRange(830, 839, [&](int id) { ran.push_back(id); });
    EXPECT_TRUE(d.Run(737));
    EXPECT_TRUE(d.Run(830));
    EXPECT_TRUE(d.Run(839));
    EXPECT_FALSE(d.Run(840));
    EXPECT_FALSE(d.Run(829));
    EXPECT_FALSE(d.Run(546));
    EXPECT_EQ(ran, (std::vector<int>{737, 830, 839}));
    EXPECT_TRUE(d.Has(835));
    EXPECT_FALSE(d.Has(546));
}

TEST(DispatcherTest, DisabledCommandDoesNotRun) {
    Dispatcher d;
    bool allowed = false;
    int runs = 0;
    d.Add(
        735, [&](int) { runs++; }, [&](int) { return allowed; });
    EXPECT_TRUE(d.Has(735));
    EXPECT_FALSE(d.IsEnabled(735));
    EXPECT_FALSE(d.Run(735));
    // The callback reads this variable by reference, so the change takes effect without
    // registering 735 again.
    allowed = true;
    EXPECT_TRUE(d.Run(735));
    EXPECT_EQ(runs, 1);
}

TEST(DispatcherTest, SingleIdInsideARangeWins) {
    Dispatcher d;
    int which = 0;
    d.AddRange(700, 703, [&](int) { which = 1; });
    d.Add(702, [&](int) { which = 2; });
    EXPECT_TRUE(d.Run(702));
    EXPECT_EQ(which, 2);
    // The rest of the range still reaches its own handler.
    EXPECT_TRUE(d.Run(703));
    EXPECT_EQ(which, 1);
}

}  // namespace
