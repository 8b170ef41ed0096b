/*
 * Tests the progress dialog in two ways. One group runs a FnWorker through Start() with a
 * QtProgressHost, and ModalDriver steps queued beforehand answer the dialogs that the work brings
 * up; once Start() returns, the worker's fields and the captured locals tell how it ended. The
 * other group builds a ProgressDialog over a ProgressDialogCore, and some of its tests set the
 * state through Sync(), move a fake clock and call Tick() by hand. There the core and the clock
 * are declared before the dialog, so they outlive it.
 */
#include "ui/views/ProgressDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ModalDriver.h"
#include "integration/Lang.h"
#include "support/ScratchFolder.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/OpenCallbackUi.h"
#include "ui/views/PasswordDialog.h"
#include "ui/views/QtProgressHost.h"
#include "ui/views/QtText.h"
#include "ui/views/ReplaceDialog.h"

namespace {

// Runs work as the body of the operation and hands it the worker itself, so that a test can reach
// Sync() and AskReplace(). work must be set before Start(), because calling an empty std::function
// throws.
class FnWorker final : public ProgressWorker {
  public:
    std::function<HRESULT(FnWorker&)> work;

  protected:
    HRESULT DoWork() override { return work(*this); }
};

bool IsProgress(QWidget* w) {
    return qobject_cast<ProgressDialog*>(w) != nullptr;
}

// Gives a null string when the label is missing, and such a string equals an empty one in
// comparisons.
QString Text(QWidget* dlg, int id) {
    auto* l = dlg->findChild<QLabel*>(QStringLiteral("c%1").arg(id));
    return l ? l->text() : QString();
}

TEST(ProgressDialogTest, ReplaceQuestionIsOwnedByTheProgressDialogAndAnswered) {
    QWidget main;
    QtProgressHost host(nullptr, &main);
    FnWorker w;
    w.MainTitle = U("Copying ");
    w.MainAddTitle = U("Velmora");
    int answer = -1;
    bool ownedByProgress = false;
    w.work = [&](FnWorker& self) {
        ReplaceRequest r;
        r.existing = {U("/d/a.txt"), std::nullopt, 10, true};
        r.incoming = {U("/s/a.txt"), std::nullopt, 12, false};
        answer = self.AskReplace(r);
        self.Sync().AddMessage(u"kept going");
        return S_OK;
    };
    ModalDriver driver;
    driver.Then([](QWidget* x) { return qobject_cast<ReplaceDialog*>(x) != nullptr; },
                [&](QWidget* x) {
                    ownedByProgress = IsProgress(x->parentWidget());
                    // The path is split after its last slash, so "/d/a.txt" with size 10 gives
                    // three lines that begin with "/d/", "a.txt" and "10 bytes".
                    EXPECT_TRUE(Text(x, 102).startsWith(QStringLiteral("/d/\na.txt\n10 bytes")));
                    ModalDriver::ClickId(x, kReplaceNoToAll);
                });
    // With a message the dialog waits for Close after the end.
    driver.Then(
        [&](QWidget* x) {
            // Button 2 is also there during the work, when a click asks about cancelling, so the
            // step waits for its text to become "&Close".
            auto* close = x->findChild<QPushButton*>(QStringLiteral("c2"));
            return IsProgress(x) && close && close->text() == QStringLiteral("&Close");
        },
        [&](QWidget* x) {
            EXPECT_EQ(Text(x, 126), QStringLiteral("1"));
            EXPECT_TRUE(x->findChild<QTreeWidget*>(QStringLiteral("c101"))->isVisible());
            EXPECT_FALSE(x->findChild<QPushButton*>(QStringLiteral("c444"))->isVisible());
            ModalDriver::ClickId(x, 2);
        });
    EXPECT_EQ(w.Start(U("Copying"), host), S_OK);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(answer, kReplaceNoToAll);
    EXPECT_TRUE(ownedByProgress);
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Velmora"));  // restored at the end
}

TEST(ProgressDialogTest, CancelAskedAndConfirmedStopsTheWorker) {
    QtProgressHost host(nullptr);
    FnWorker w;
    w.work = [](FnWorker& self) {
        self.Sync().SetTotalBytes(100);
        // The loop has no way out of its own: once the cancel is confirmed, SetCompletedBytes()
        // stops returning S_OK, TN_RINOK passes that code out of the lambda, and it ends up in
        // w.result.
        for (;;) {
            TN_RINOK(self.Sync().SetCompletedBytes(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    ModalDriver driver;
    driver.Click<ProgressDialog>(2);
    driver.Then(
        [](QWidget* x) {
            auto* box = qobject_cast<QMessageBox*>(x);
            return box && box->text() == QStringLiteral("Are you sure you want to cancel?");
        },
        [](QWidget* x) {
            auto* box = qobject_cast<QMessageBox*>(x);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            ModalDriver::ClickId(x, kIdYes);
        });
    // Start() reports S_OK even for an aborted run; the E_ABORT is found in result.
    EXPECT_EQ(w.Start(U("Extracting"), host), S_OK);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(w.result, E_ABORT);
}

TEST(ProgressDialogTest, ErrorOfTheWorkerIsShownInABox) {
    QtProgressHost host(nullptr);
    FnWorker w;
    // The return type is written out because a lambda that only throws would be deduced as void,
    // which a std::function returning HRESULT does not accept. The thrown text is what the box
    // must show, word for word.
    w.work = [](FnWorker&) -> HRESULT { throw "broken archive"; };
    ModalDriver driver;
    QString caption;
    driver.Then(
        [](QWidget* x) {
            auto* box = qobject_cast<QMessageBox*>(x);
            return box && box->text() == QStringLiteral("broken archive");
        },
        [&](QWidget* x) {
            caption = x->windowTitle();
            ModalDriver::ClickId(x, kIdOk);
        });
    EXPECT_EQ(w.Start(U("Extracting"), host), S_OK);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(caption, QStringLiteral("Tarnel"));
    // The exception does not pass through Start(), which still gives S_OK; this flag shows that
    // the work was cut short.
    EXPECT_FALSE(w.finishedNormally);
}

// Keeps the setting in memory and counts the writes, so a test can tell a choice that was stored
// from one that was only read.
class SettingsFake final : public IOperationSettings {
  public:
    bool show = false;
    int writes = 0;
    bool ShowPassword() override { return show; }
    void SetShowPassword(bool on) override {
        show = on;
        writes++;
    }
    std::optional<uint32_t> MemLimit() override { return std::nullopt; }
    void SetMemLimit(uint32_t) override {}
};

TEST(ProgressDialogTest, PasswordQuestionKeepsTheTextWhenShown) {
    QtProgressHost host(nullptr);
    SettingsFake settings;
    FnWorker w;
    UString password;
    w.work = [&](FnWorker& self) {
        auto cb = MakeCom<OpenCallbackUi>(self, &settings);
        // The callback hands over a BSTR that belongs to the caller: it is copied into password
        // first and freed after that.
        BSTR p = nullptr;
        TN_RINOK(cb->GetPassword(&p));
        password = p;
        SysFreeString(p);
        return S_OK;
    };
    ModalDriver driver;
    driver.Then([](QWidget* x) { return qobject_cast<PasswordDialog*>(x) != nullptr; },
                [](QWidget* x) {
                    auto* edit = x->findChild<QLineEdit*>(QStringLiteral("c120"));
                    ASSERT_TRUE(edit);
                    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
                    QTest::keyClicks(edit, QStringLiteral("s3cret"));
                    ModalDriver::ClickId(x, 3803);
                    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
                    EXPECT_EQ(edit->text(), QStringLiteral("s3cret"));
                    ModalDriver::ClickId(x, 1);
                });
    EXPECT_EQ(w.Start(U("Opening"), host), S_OK);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(password, u"s3cret");
    EXPECT_EQ(settings.writes, 1);
    EXPECT_TRUE(settings.show);
}

// The dialog alone, driven by ticks with an injected clock.
class ClockFake final : public IClock {
  public:
    // Time stands still until a test adds to this value, so the time between two ticks is exact.
    uint32_t now = 5000;
    uint32_t NowMs() override { return now; }
};

TEST(ProgressDialogTest, RowsButtonsMessagesAndCopying) {
    ProgressDialogCore core;
    ClockFake clock;
    core.SetClock(&clock);
    core.title = U("Testing");
    core.ShowCompressionInfo = false;
    ProgressDialog dlg(core, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (int id : {3900, 120, 3901, 121, 1032, 111, 112, 3902, 122, 3903, 123, 3904, 124, 103, 102})
        EXPECT_TRUE(dlg.findChild<QWidget*>(QStringLiteral("c%1").arg(id))) << id;
    EXPECT_FALSE(dlg.findChild<QWidget*>(QStringLiteral("c110"))->isVisible());
    EXPECT_FALSE(dlg.findChild<QWidget*>(QStringLiteral("c3905"))->isVisible());
    EXPECT_EQ(Text(&dlg, 1032), QStringLiteral("Files:"));

    core.Sync().SetTotalBytes(1000);
    ASSERT_EQ(core.Sync().SetCompletedBytes(500), S_OK);
    // One message of two lines: the counter in 126 shows 1, while the list gets two rows.
    core.Sync().AddMessage(u"one\ntwo");
    // Moves time on by 2 seconds before the tick; 500 of 1000 bytes then gives the 50% in the
    // title.
    clock.now += 2000;
    dlg.Tick();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("50% Testing"));
    EXPECT_EQ(Text(&dlg, 126), QStringLiteral("1"));
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("c100"));
    EXPECT_EQ(bar->maximum(), 1001);
    EXPECT_EQ(bar->value(), 500);

    // The same button pauses and resumes: this click changes its text and puts "Paused" before the
    // title, and the second one below lets the dialog go on.
    ModalDriver::ClickId(&dlg, 446);
    EXPECT_EQ(dlg.findChild<QPushButton*>(QStringLiteral("c446"))->text(),
              QStringLiteral("&Continue"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Paused 50% Testing"));
    ModalDriver::ClickId(&dlg, 446);

    auto* list = dlg.findChild<QTreeWidget*>(QStringLiteral("c101"));
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("one\r\ntwo\r\n"));
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("two\r\n"));
    dlg.CloseDialog(0);
}

TEST(ProgressDialogTest, UndefinedTotalLeavesTheBarStillAndTheIconIsApplied) {
    ProgressDialogCore core;
    ClockFake clock;
    core.SetClock(&clock);
    core.iconId = 1;
    ProgressDialog dlg(core, nullptr);
    // Taken before show(): the cache key identifies an icon's contents, so a different key
    // afterwards shows that the icon for iconId 1 has taken its place.
    const qint64 defaultIcon = dlg.windowIcon().cacheKey();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_NE(dlg.windowIcon().cacheKey(), defaultIcon);
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("c100"));
    // A bar whose minimum equals its maximum is a busy indicator that keeps moving.
    ASSERT_TRUE(core.Sync().SetCompletedBytes(300) == S_OK);
    clock.now += 1000;
    dlg.Tick();
    EXPECT_LT(bar->minimum(), bar->maximum());
    EXPECT_EQ(bar->value(), bar->minimum());
    // A total of zero is the edge case: a range taken directly from it would run from 0 to 0,
    // which is the busy form.
    core.Sync().SetTotalBytes(0);
    clock.now += 1000;
    dlg.Tick();
    EXPECT_LT(bar->minimum(), bar->maximum());
    dlg.CloseDialog(0);
}

TEST(ProgressDialogTest, ControlsAreTranslatedByNumber) {
    const ScratchFolder scratch("uiviews-lang");
    const std::string& folder = scratch.Disk();
    std::filesystem::create_directories(folder + "/Lang");
    // After the header line the file alternates a number and its text, so 1032 gets "Dateien". The
    // stream closes at the end of the statement, before LangReload() reads the file.
    std::ofstream(folder + "/Lang/xx.txt")
        << ";!@Lang2@!UTF-8!\n0\nTarnel\n97\nFortschritt\n103\nCRC-64\n446\n&"
           "Anhalten\n1032\nDateien\n";
    LangReload(LangSources{folder, U("xx"), "", ""});
    {
        ProgressDialogCore core;
        ProgressDialog dlg(core, nullptr);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        EXPECT_EQ(dlg.findChild<QPushButton*>(QStringLiteral("c446"))->text(),
                  QStringLiteral("&Anhalten"));
        // The colon is not in the language file; the dialog adds it.
        EXPECT_EQ(Text(&dlg, 1032), QStringLiteral("Dateien:"));
        // A text under the number of a value control (here a menu command's) stays off it.
        EXPECT_EQ(Text(&dlg, 103), QString());
        dlg.CloseDialog(0);
    }
    // The language is shared by the whole program, so it is set back for the tests that follow,
    // after the dialog above has been destroyed.
    LangReload(LangSources{folder, U("-"), "", ""});
}

}  // namespace
