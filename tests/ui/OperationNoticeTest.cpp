/*
 * Checks when a finished operation tells the desktop and with which text. The first test calls
 * OperationNotice directly with a table of outcomes; the fixture drives a ProgressDialogCore with
 * a fake clock, view and notifier up to OnEnded and looks at what was sent. An operation counts as
 * unwatched if it went to the background, or if it ran for at least 10 seconds and its window is
 * not active at the end.
 */
#include "ui/OperationNotice.h"

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "ui/ProgressDialogCore.h"

namespace {

class NotifierFake final : public INotifier {
  public:
    bool active = true;
    std::vector<DesktopNotice> sent;
    bool WindowActive() override { return active; }
    void Notify(const DesktopNotice& n) override { sent.push_back(n); }
};

TEST(OperationNoticeTest, OnlyUnwatchedOperationsNotifyWithWhatHappened) {
    struct Case {
        bool background;
        uint64_t elapsedMs;
        bool active;
        size_t messages;
        const char* error;
        bool cancelled;
        const char* body;  // null: no notification
        bool isError;
    } cases[] = {
        {false, 60000, true, 0, "", false, nullptr, false},  // watched all along
        {false, 9999, false, 0, "", false, nullptr, false},  // short, window elsewhere
        {false, 10000, false, 0, "", false, "Finished.", false},
        {true, 50, true, 0, "", false, "Finished.", false},  // sent to the background
        {true, 50, true, 3, "", false, "Finished with errors: 3.", true},
        {false, 20000, false, 0, "\nCannot open the file\nsecond line", false,
         "Failed: Cannot open the file", true},
        {true, 50, true, 2, "", true, "Cancelled.", false},
    };
    for (const Case& c : cases) {
        OperationOutcome o;
        o.title = U("Extracting a.zip");
        o.background = c.background;
        o.elapsedMs = c.elapsedMs;
        o.windowActive = c.active;
        o.messageCount = c.messages;
        // The body takes the first line of errorText that is not empty, here the second one of
        // three. A cancel outranks the message count and is not an error.
        o.errorText = U(c.error);
        o.cancelled = c.cancelled;
        const auto notice = OperationNotice(o);
        SCOPED_TRACE(c.body ? c.body : "none");
        // Stopping at a mismatch means that below this line notice and c.body are either both
        // present or both absent.
        ASSERT_EQ(notice.has_value(), c.body != nullptr);
        if (!notice)
            continue;
        EXPECT_EQ(notice->summary, u"Extracting a.zip");
        EXPECT_EQ(notice->body, U(c.body));
        EXPECT_EQ(notice->error, c.isError);
    }
}

// The progress dialog's end sends the notice with the operation's caption and state.
class NoticeAtEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core.SetClock(&clock);
        core.SetNotifier(&notifier);
        core.title = U("Extracting");
        // The core's posts go nowhere, so a test calls OnEnded itself.
        view.post = [] {};
        core.OnInit(&view, U("&Background"), U("&Pause"));
        core.Sync().SetTitleFileName(U("a.zip"));
    }
    void RunFor(uint32_t ms) {
        clock.now += ms;
        core.OnTimer();
    }
    ClockFake clock;
    ProgressViewFake view;
    NotifierFake notifier;
    // Declared last and so destroyed first, while the clock, view and notifier it points to still
    // exist.
    ProgressDialogCore core;
};

TEST_F(NoticeAtEndTest, BackgroundOperationNotifiesOnceAtTheEnd) {
    core.OnBackgroundClicked();
    // 500 ms is far below 10 seconds and the window is active, so the background click alone
    // accounts for the notice.
    RunFor(500);
    EXPECT_TRUE(notifier.sent.empty());
    core.OnEnded();
    core.OnEnded();
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].summary, u"Extracting a.zip");
    EXPECT_EQ(notifier.sent[0].body, u"Finished.");
}

TEST_F(NoticeAtEndTest, LongOperationNotifiesOnlyWhenTheWindowIsNotActive) {
    RunFor(11000);
    core.OnEnded();
    EXPECT_TRUE(notifier.sent.empty());

    ProgressDialogCore other;
    ProgressViewFake otherView;
    otherView.post = [] {};
    other.SetClock(&clock);
    other.SetNotifier(&notifier);
    other.title = U("Testing");
    other.OnInit(&otherView, U("&Background"), U("&Pause"));
    notifier.active = false;
    // The clock is shared with the first part, and other began at its present value, so these
    // 11000 ms are its whole running time.
    clock.now += 11000;
    other.OnTimer();
    // No tick follows the message, so the end itself has to count it.
    other.Sync().AddMessage(u"CRC error");
    other.OnEnded();
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].summary, u"Testing");
    EXPECT_EQ(notifier.sent[0].body, u"Finished with errors: 1.");
    EXPECT_TRUE(notifier.sent[0].error);
}

}  // namespace
