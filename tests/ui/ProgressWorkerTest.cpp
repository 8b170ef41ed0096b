/*
 * Drives the progress dialog's logic and its worker without a real window. The drawing tests write
 * state into ProgressSync, move a fake clock and call OnTimer, then read what the core put into
 * the fake view by control number. The worker tests start a LambdaWorker against a
 * ProgressHostFake: the work runs on a thread of its own and shares progress, messages and the
 * stop and pause state through Sync, while the host's script acts as the user. Once Start has
 * returned, the tests read the worker's result and what the view and host recorded.
 */
#include "ui/ProgressWorker.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "integration/Lang.h"

namespace {

// The dialog's drawing rules, driven directly on the window side with a fake clock.
class ProgressDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clock goes in before OnInit, because elapsed time counts from there. The count
        // begins at 1000, so a tick at 3000 shows 2 seconds and one at 11000 shows 10.
        core.SetClock(&clock);
        core.title = U("Extracting");
        view.post = [this] { posted++; };
        core.OnInit(&view, U("&Background"), U("&Pause"));
    }
    void TickAt(uint32_t ms) {
        clock.now = ms;
        core.OnTimer();
    }
    ClockFake clock;
    ProgressViewFake view;
    ProgressDialogCore core;
    int posted = 0;
};

TEST_F(ProgressDrawTest, UndefinedTotalShowsNoBarPercentOrRemainingTime) {
    ProgressSync& s = core.Sync();
    s.SetCurrentFiles(3);
    ASSERT_EQ(s.SetCompletedBytes(5000), S_OK);
    TickAt(3000);
    EXPECT_EQ(view.barMax, -1);
    // Reading a missing key gives an empty string, so this accepts a field never written as well
    // as one written empty.
    EXPECT_EQ(view.texts[121], u"");
    EXPECT_EQ(view.texts[122], u"");
    EXPECT_EQ(view.texts[120], u"00:00:02");
    EXPECT_EQ(view.texts[111], u"3");
    EXPECT_EQ(view.texts[112], u"");
    // The leading blank is what remains of the caption when there is no percentage to put before
    // it.
    EXPECT_EQ(view.caption, u" Extracting");
}

TEST_F(ProgressDrawTest, SpeedRemainingPercentAndSizes) {
    ProgressSync& s = core.Sync();
    s.SetTotalBytes(10000000);
    ASSERT_EQ(s.SetTotalFiles(4), S_OK);
    TickAt(1000);  // nothing done yet: no remaining time or speed
    // count tells a field never written from one written empty. An index read before this line
    // would insert the key and spoil the check.
    EXPECT_EQ(view.texts.count(121), 0u);
    EXPECT_EQ(view.texts.count(123), 0u);
    ASSERT_EQ(s.SetCompletedBytes(2500000), S_OK);
    s.SetTitleFileName(u"archive.zip");
    TickAt(11000);  // 10 s elapsed, a quarter done
    EXPECT_EQ(view.texts[120], u"00:00:10");
    // A quarter took 10 s, so the other three quarters need 30 s.
    EXPECT_EQ(view.texts[121], u"00:00:30");
    // 2500000 bytes in 10 s are 250000 B/s, and 250000 / 1024 = 244.1. Sizes are cut, not rounded:
    // 10000000 / 1024 = 9765.6 shows as 9765 KB.
    EXPECT_EQ(view.texts[123], u"244 KB/s");
    EXPECT_EQ(view.texts[122], u"9765 KB");
    EXPECT_EQ(view.texts[124], u"2441 KB");  // no ratio sizes: processed = completed bytes
    EXPECT_EQ(view.texts[110], u"");
    EXPECT_EQ(view.texts[112], u" / 4");
    EXPECT_EQ(view.caption, u"25% Extracting archive.zip");
    EXPECT_GT(view.barPos, 0);

    const uint64_t in = 1000, out = 250;
    s.SetRatio(&in, &out);  // compressing mode: processed = in, compressed = out
    TickAt(12000);
    EXPECT_EQ(view.texts[124], u"1000");
    EXPECT_EQ(view.texts[110], u"250");
    // This is compressed over processed, 250 / 1000. The completed share in the caption is also a
    // quarter, but it comes from other numbers.
    EXPECT_EQ(view.texts[125], u"25%");
}

TEST_F(ProgressDrawTest, ZeroTotalGivesZeroPercentWithoutDivision) {
    // A total of 0 is a known total, unlike one that was never set, so a percentage is shown.
    core.Sync().SetTotalBytes(0);
    TickAt(2000);
    EXPECT_EQ(view.caption, u"0% Extracting");
}

TEST_F(ProgressDrawTest, PausedTimeIsNotElapsedTime) {
    ProgressSync& s = core.Sync();
    s.SetTotalBytes(1000);
    ASSERT_EQ(s.SetCompletedBytes(100), S_OK);
    TickAt(3000);  // 2 s
    // Timed from 1000, the run is 2500 ms old at the pause. The minute up to 63500 is left out,
    // and the 500 ms up to 64000 make it 3000 ms; 100 bytes in 3 s give 33 B/s.
    clock.now = 3500;
    core.OnPauseClicked();
    EXPECT_TRUE(s.IsPaused());
    EXPECT_EQ(view.texts[446], u"&Continue");
    EXPECT_EQ(view.caption, u"Paused 10% Extracting");
    TickAt(63500);  // a minute paused: the timer draws nothing
    EXPECT_EQ(view.texts[120], u"00:00:02");
    core.OnPauseClicked();
    EXPECT_EQ(view.texts[446], u"&Pause");
    TickAt(64000);
    EXPECT_EQ(core.ElapsedMs(), 3000u);
    EXPECT_EQ(view.texts[120], u"00:00:03");
    EXPECT_EQ(view.texts[123], u"33 B/s");
}

TEST_F(ProgressDrawTest, StatusAndPathLines) {
    ProgressSync& s = core.Sync();
    s.SetStatus(u"Adding");
    s.SetFilePath(u"/home/u/docs/a.txt", false);
    TickAt(1100);
    EXPECT_EQ(view.texts[103], u"Adding");
    // The line break parts folder and name, and the folder keeps its slash. A path flagged as a
    // folder stands wholly before the break, and a bare name leaves that part empty.
    EXPECT_EQ(view.texts[102], u"/home/u/docs/\na.txt");
    s.SetFilePath(u"/home/u/docs", true);
    TickAt(1200);
    EXPECT_EQ(view.texts[102], u"/home/u/docs\n");
    s.SetFilePath(u"plain", false);
    TickAt(1300);
    EXPECT_EQ(view.texts[102], u"\nplain");
    const UString longName(200, u'n');
    s.SetFilePath(longName.c_str(), false);
    TickAt(1400);
    EXPECT_NE(view.texts[102].find(u" ... "), UString::npos);
    // One character for the line break, MaxPathChars for what is kept of the 200, and 5 for the
    // inserted dots with their blanks.
    EXPECT_EQ(view.texts[102].size(), 1 + core.MaxPathChars() + 5);
}

TEST_F(ProgressDrawTest, MessagesListNumbersLinesAndCopies) {
    ProgressSync& s = core.Sync();
    s.AddMessage(u"first\nsecond line");
    s.AddMessage(u"third");
    TickAt(2000);
    // Two messages make three rows, one for each line, and only the first row of a message carries
    // its number.
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows[0].number, u"1");
    EXPECT_EQ(view.rows[1].number, u"");
    EXPECT_EQ(view.rows[1].line, u"second line");
    EXPECT_EQ(view.rows[2].number, u"2");
    EXPECT_EQ(view.texts[126], u"2");  // messages, not lines
    EXPECT_TRUE(view.messagesShown);
    // An empty selection copies all rows. Otherwise the values are row indexes from 0, so 2 is the
    // row with third. Each copied line ends in CR LF.
    EXPECT_EQ(core.CopyMessageLines({}), u"first\r\nsecond line\r\nthird\r\n");
    EXPECT_EQ(core.CopyMessageLines({2}), u"third\r\n");
}

TEST_F(ProgressDrawTest, ColumnFittingIsLimitedForManyMessages) {
    ProgressSync& s = core.Sync();
    uint32_t now = 1000;
    auto batch = [&](int n) {
        for (int i = 0; i < n; i++) s.AddMessage(u"m");
        // now must move with each batch, so that its messages are listed by a later tick than
        // those of the batch before.
        now += 1000;
        TickAt(now);
    };
    batch(50);
    batch(60);  // 50 listed at the last fit: fits again (110)
    EXPECT_EQ(view.fits, 2);
    batch(100);  // 210: same digit count as 110
    EXPECT_EQ(view.fits, 2);
    batch(800);  // 1010: one more digit
    EXPECT_EQ(view.fits, 3);
}

// The whole protocol with a worker thread.
HRESULT RunWorker(LambdaWorker& worker, ProgressHostFake& host) {
    // The value returned here tells whether the operation could be run, not how it went: work that
    // fails or throws still gives S_OK, and its own code is in worker.result.
    const HRESULT hr = worker.Start(U("Extracting"), host);
    EXPECT_FALSE(host.timedOut);
    return hr;
}

TEST(ProgressWorkerTest, SuccessClosesWithoutBoxes) {
    LambdaWorker w;
    ProgressHostFake host;
    w.work = [](LambdaWorker& self) {
        self.Sync().SetTotalBytes(100);
        for (uint64_t i = 1; i <= 100; i++) TN_RINOK(self.Sync().SetCompletedBytes(i));
        return S_OK;
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(w.result, S_OK);
    EXPECT_TRUE(w.finishedNormally);
    EXPECT_TRUE(host.view.closed);
    // 0 marks an end without the user; a dialog closed by the button gives kIdClose.
    EXPECT_EQ(host.view.closeResult, 0);
    EXPECT_TRUE(host.view.boxes.empty());
    EXPECT_TRUE(host.hostBoxes.empty());
    EXPECT_TRUE(w.workFinishedCalled);
    EXPECT_EQ(host.view.texts[2], u"&Close");
}

TEST(ProgressWorkerTest, WaitModeShowsNoDialogForAQuickSilentOperation) {
    LambdaWorker w;
    w.WaitMode = true;
    ProgressHostFake host;
    // With no message, error or final text to show, the wait ends without entering the modal loop.
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_FALSE(host.ranModal);
    EXPECT_TRUE(host.hostBoxes.empty());
}

TEST(ProgressWorkerTest, WaitModeWithOkTextShowsTheMessage) {
    LambdaWorker w;
    w.WaitMode = true;
    w.work = [](LambdaWorker& self) {
        // A text for the user needs the window, so the dialog runs even in wait mode and the box
        // comes from the view, not from the host.
        self.WorkerFinal.okText = U("All files are fine");
        return S_OK;
    };
    ProgressHostFake host;
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_TRUE(host.ranModal);
    ASSERT_EQ(host.view.boxes.size(), 1u);
    EXPECT_EQ(host.view.boxes[0].text, u"All files are fine");
    EXPECT_EQ(host.view.boxes[0].caption, u"Tarnel");
    EXPECT_TRUE(host.view.closed);
}

TEST(ProgressWorkerTest, FailuresAndExceptionsBecomeTheFinalError) {
    struct Case {
        std::function<HRESULT()> work;
        UString text;
        bool normal;
    } cases[] = {
        {[] { return E_OUTOFMEMORY; }, LangBuiltinText(3000), true},
        {[]() -> HRESULT { throw "narrow"; }, U("narrow"), false},
        {[]() -> HRESULT { throw u"wide"; }, U("wide"), false},
        {[]() -> HRESULT { throw UString(u"ustring"); }, U("ustring"), false},
        {[]() -> HRESULT { throw 42; }, U("Error #42"), false},
        {[]() -> HRESULT { throw std::runtime_error("x"); }, U("Error"), false},
    };
    // A returned failure counts as a normal end and shows the text of its code. An exception does
    // not: a thrown string becomes the message, an int gives its number as in Error #42, and the
    // runtime_error gives only Error, without its own text. The throw happens on the worker
    // thread, so it has to be caught there, or the process would terminate.
    for (auto& c : cases) {
        LambdaWorker w;
        w.work = [&c](LambdaWorker&) { return c.work(); };
        ProgressHostFake host;
        EXPECT_EQ(RunWorker(w, host), S_OK);
        ASSERT_EQ(host.view.boxes.size(), 1u) << UToUtf8(c.text);
        EXPECT_EQ(host.view.boxes[0].text, c.text);
        EXPECT_EQ(host.view.boxes[0].caption, u"Tarnel");
        EXPECT_EQ(host.view.boxes[0].flags, kMbIconError);
        EXPECT_EQ(w.finishedNormally, c.normal);
        EXPECT_TRUE(Failed(w.result));
        EXPECT_TRUE(host.view.closed);
        EXPECT_TRUE(host.hostBoxes.empty());
    }
}

TEST(ProgressWorkerTest, OnlyTheFirst32ErrorPathsAreReported) {
    LambdaWorker w;
    w.work = [](LambdaWorker& self) {
        self.WorkerFinal.errorText = U("Some files failed");
        for (int i = 0; i < 40; i++) self.ErrorPaths.push_back(u"p" + UFromU64(i));
        // The limit counts places in the list, not paths shown: the emptied p1 still uses up one
        // of the 32, so p31 is the last one in and p32 stays out.
        self.ErrorPaths[1].clear();
        return S_OK;
    };
    ProgressHostFake host;
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(w.result, E_FAIL);  // an error message turns success into failure
    ASSERT_EQ(host.view.boxes.size(), 1u);
    const UString& t = host.view.boxes[0].text;
    // 17 characters of text, a line break, p0 and one more break make 21.
    EXPECT_EQ(t.substr(0, 21), u"Some files failed\np0\n");
    EXPECT_NE(t.find(u"\np31"), UString::npos);
    EXPECT_EQ(t.find(u"p32"), UString::npos);
}

TEST(ProgressWorkerTest, WarningsKeepTheDialogOpenUntilClose) {
    LambdaWorker w;
    w.work = [](LambdaWorker& self) {
        self.Sync().AddMessage(u"warning one\nsecond line");
        self.Sync().AddMessage(u"warning two");
        return S_OK;
    };
    ProgressHostFake host;
    host.script = [&](ProgressWorker& worker, int) {
        // The messages hold the dialog open after the work has ended, and the cancel button then
        // serves as Close: it asks nothing. Checking closed keeps a later script call from
        // clicking again.
        if (worker.WaitingForClose() && !host.view.closed)
            worker.OnCancelClicked();
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(host.view.closeResult, kIdClose);
    EXPECT_EQ(host.view.texts[126], u"2");
    EXPECT_EQ(host.view.rows.size(), 3u);
    EXPECT_TRUE(host.view.boxes.empty());
    EXPECT_TRUE(host.hostBoxes.empty());
}

TEST(ProgressWorkerTest, CancelAnsweredNoContinuesAndYesStops) {
    LambdaWorker w;
    w.Sync().pauseSleepMs = 2;
    std::atomic<bool> release{false};
    // -1 stays if the question never comes; the box handler stores 0 or 1.
    std::atomic<int> pausedDuringQuestion{-1};
    // Both loops leave through TN_RINOK as soon as CheckStopAndPause fails. After a confirmed
    // cancel that is E_ABORT, which becomes the worker's result.
    w.work = [&](LambdaWorker& self) {
        while (!release) TN_RINOK(self.Sync().CheckStopAndPause());
        for (;;)  // runs until the user cancels
            TN_RINOK(self.Sync().CheckStopAndPause());
    };
    ProgressHostFake host;
    // Answers are used in order: No for the first question, Yes for the second.
    host.view.boxAnswers = {kIdNo, kIdYes};
    host.view.onBox = [&](const BoxCall&) { pausedDuringQuestion = w.Sync().IsPaused(); };
    int cancels = 0;
    host.script = [&](ProgressWorker& worker, int step) {
        if (step == 2 && cancels == 0) {
            cancels++;
            // The click returns only after the box is answered, so the lines below see the effect
            // of the answer: No lifts the pause that held the work during the question and leaves
            // the stop flag unset.
            worker.OnCancelClicked();  // No
            EXPECT_FALSE(worker.Sync().IsStopped());
            EXPECT_FALSE(worker.Sync().IsPaused());
            release = true;
        } else if (step == 5 && cancels == 1) {
            cancels++;
            worker.OnCancelClicked();  // Yes
            EXPECT_TRUE(worker.Sync().IsStopped());
        }
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(pausedDuringQuestion.load(), 1);
    ASSERT_EQ(host.view.boxes.size(), 2u);
    EXPECT_EQ(host.view.boxes[0].text, u"Are you sure you want to cancel?");
    EXPECT_EQ(host.view.boxes[0].caption, u"Extracting");
    // Yes or No: the question has two answers, so it has two buttons.
    EXPECT_EQ(host.view.boxes[0].flags, kMbYesNo | kMbIconQuestion);
    EXPECT_EQ(w.result, E_ABORT);
    EXPECT_TRUE(host.view.closed);
    EXPECT_TRUE(host.hostBoxes.empty());  // a confirmed cancel shows no error
}

TEST(ProgressWorkerTest, WorkerEndingDuringTheCancelQuestionEndsOnceAfterTheAnswer) {
    LambdaWorker w;
    std::atomic<bool> finish{false};
    w.work = [&](LambdaWorker& self) {
        self.Sync().AddMessage(u"a warning");
        while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return S_OK;
    };
    ProgressHostFake host;
    host.view.boxAnswers = {kIdNo};
    // Runs inside the cancel click, while the question is open. It releases the work and waits at
    // most 2500 * 2 ms = 5 s for it to end, so that the end step surely arrives before the answer
    // does.
    host.view.onBox = [&](const BoxCall& b) {
        if (b.text != u"Are you sure you want to cancel?")
            return;
        // While the question is open the worker ends; its end message arrives now.
        finish = true;
        for (int i = 0; i < 2500 && !w.WorkerEnded(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(w.WorkerEnded());
        w.OnEnded();  // what the queued end message does inside the box's own loop
    };
    bool asked = false;
    host.script = [&](ProgressWorker& worker, int step) {
        if (step == 1 && !asked) {
            asked = true;
            worker.OnCancelClicked();
            EXPECT_TRUE(worker.WaitingForClose());  // the end step ran after the answer
        } else if (worker.WaitingForClose()) {
            // The warning still holds the dialog open, so a second click is needed. As the work is
            // over, it closes without another question and the count of boxes stays at one.
            worker.OnCancelClicked();
        }
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(host.view.boxes.size(), 1u);
    EXPECT_EQ(host.view.closeResult, kIdClose);
}

TEST(ProgressWorkerTest, QuestionsReachTheWindowThreadAndAnswerBack) {
    LambdaWorker w;
    int answer = -1;
    // A default id belongs to no thread, so the comparison below fails if the question was never
    // asked.
    std::thread::id askedOn;
    w.work = [&](LambdaWorker& self) {
        ReplaceRequest r;
        r.existing.path = U("/t/a.txt");
        // The worker waits here until the window side has answered. The question itself runs on
        // the thread that called Start, and answer is read only after the work has ended, so it
        // needs no atomic.
        answer = self.AskReplace(r);
        return S_OK;
    };
    ProgressHostFake host;
    host.questions.replace = {kReplaceNoToAll};
    host.questions.duringQuestion = [&] { askedOn = std::this_thread::get_id(); };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(answer, kReplaceNoToAll);
    EXPECT_EQ(askedOn, std::this_thread::get_id());
    ASSERT_EQ(host.questions.replaceAsked.size(), 1u);
}

TEST(ProgressWorkerTest, ADialogThatIsGoneAnswersCancelWithoutDeadlock) {
    LambdaWorker w;
    int answer = -1;
    w.work = [&](LambdaWorker& self) {
        answer = self.AskReplace({});
        return answer == kReplaceCancel ? E_ABORT : S_OK;
    };
    ProgressHostFake host;
    host.quitAtStart = true;  // the window never appears (the application quits)
    // The fake would say Yes, so a Cancel can only come from the window being gone. If the worker
    // waited for an answer here, nobody would give it one.
    host.questions.replace = {kReplaceYes};
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(answer, kReplaceCancel);
    EXPECT_EQ(w.result, E_ABORT);
    // Unlike a cancel confirmed by the user, this E_ABORT is reported, and by the host, because
    // there is no dialog to show the box.
    ASSERT_EQ(host.hostBoxes.size(), 1u);
    EXPECT_EQ(host.hostBoxes[0].text, u"Progress Error");
    EXPECT_EQ(host.hostBoxes[0].caption, u"Tarnel");
}

TEST(ProgressWorkerTest, AWorkerEndingBeforeTheWindowIsClosedByTheInitialisation) {
    LambdaWorker w;
    w.WaitMode = true;  // the worker does not wait for the window
    w.work = [](LambdaWorker& self) {
        // The message brings the dialog up although the work may be over by then. The single row
        // shows that a message added before the window existed is not lost.
        self.Sync().AddMessage(u"left behind");
        return S_OK;
    };
    ProgressHostFake host;
    host.script = [](ProgressWorker& worker, int) {
        if (worker.WaitingForClose())
            worker.OnCancelClicked();
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_TRUE(host.view.closed);
    EXPECT_EQ(host.view.rows.size(), 1u);
}

TEST(ProgressWorkerTest, BackgroundChangesTheWorkerThreadsPolicyAndBack) {
    LambdaWorker w;
    std::atomic<bool> done{false};
    std::atomic<int> policyInBackground{-1}, policyAfter{-1};
    // The thread must stay alive while its policy is read by id, so done is set only after both
    // reads.
    w.work = [&](LambdaWorker&) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return S_OK;
    };
    ProgressHostFake host;
    host.script = [&](ProgressWorker& worker, int step) {
        if (step == 1) {
            worker.OnBackgroundClicked();
            EXPECT_EQ(host.view.texts[444], u"&Foreground");
            EXPECT_NE(host.view.caption.find(u"Background"), UString::npos);
            // On Linux this call takes a thread id, so it reads the policy of the worker thread
            // alone and not that of the thread running the dialog.
            policyInBackground = sched_getscheduler(static_cast<LambdaWorker&>(worker).Tid());
            worker.OnBackgroundClicked();
            EXPECT_EQ(host.view.texts[444], u"&Background");
            policyAfter = sched_getscheduler(static_cast<LambdaWorker&>(worker).Tid());
            done = true;
        }
    };
    EXPECT_EQ(RunWorker(w, host), S_OK);
    EXPECT_EQ(policyInBackground.load(), SCHED_BATCH);
    EXPECT_EQ(policyAfter.load(), SCHED_OTHER);
}

TEST(ProgressWorkerTest, ThreadCreationFailureShowsNothing) {
    LambdaWorker w;
    w.failThreadStartWith = EAGAIN;
    ProgressHostFake host;
    // The errno comes back as the result of Start and is the only report: neither dialog nor box
    // appears, so telling the user is left to the caller.
    EXPECT_EQ(w.Start(U("x"), host), HResultFromErrno(EAGAIN));
    EXPECT_FALSE(host.ranModal);
    EXPECT_TRUE(host.hostBoxes.empty());
}

}  // namespace
