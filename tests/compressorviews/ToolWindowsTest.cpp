// The tool's jobs in their windows, offscreen: the progress dialog with the file manager's
// questions, the result lists, and a cancel that leaves nothing behind.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "ModalDriver.h"
#include "TestTree.h"
#include "compressor/ToolHistory.h"
#include "compressor/ToolJobs.h"
#include "compressor/views/ToolDialogs.h"
#include "compressor/views/ToolWindows.h"
#include "integration/RegStore.h"
#include "ui/views/ListDialog.h"
#include "ui/views/PasswordDialog.h"
#include "ui/views/ProgressDialog.h"
#include "ui/views/ReplaceDialog.h"

namespace {

using Rows = std::vector<std::pair<QString, QString>>;

// A window without a "c100" tree gives an empty list: the loop tests the pointer before it asks
// for the count, so a missing list shows up in the caller's expectations and not as a crash.
Rows RowsOf(QWidget* list) {
    Rows rows;
    auto* tree = list->findChild<QTreeWidget*>(QStringLiteral("c100"));
    for (int i = 0; tree && i < tree->topLevelItemCount(); i++)
        rows.emplace_back(tree->topLevelItem(i)->text(0), tree->topLevelItem(i)->text(1));
    return rows;
}

// Usable on any window: the cast gives null for other types, and the object name must match as
// well as the type.
bool IsResultList(QWidget* w) {
    return qobject_cast<ListDialog*>(w) && w->objectName() == QStringLiteral("resultDialog");
}

// The progress dialog after the end, waiting with its messages for Close.
bool IsFinishedProgress(QWidget* w) {
    // Button 2 also cancels a job that still runs, as the cancel test does with it, so the
    // dialog's type alone would match too early. The caption is what tells that the job has ended.
    auto* close = w->findChild<QPushButton*>(QStringLiteral("c2"));
    return qobject_cast<ProgressDialog*>(w) && close && close->text() == QStringLiteral("&Close");
}

// The order of paths matters. For u'a' the archive comes first and the items to pack follow; for
// u'x' and u't' the one path is the archive, for u'h' the file to hash.
ToolArgs Args(char16_t job, std::vector<UString> paths) {
    ToolArgs a;
    a.job = job;
    a.paths = std::move(paths);
    return a;
}

// Googletest builds a new fixture object per test, so each test works in its own TestTree and may
// damage, overwrite or cancel without touching the others.
class ToolWindowsTest : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running. It asks for the same variable as main,
    // which sets up the format registry only when that is present.
    void SetUp() override {
        if (!std::getenv("TN_TEST_BIN"))
            GTEST_SKIP() << "the format library is found through TN_TEST_BIN";
        // 4 + 5000 bytes in two files: the damaged-archive test counts on these totals and on the
        // long run of 'd'.
        tree.File("src/top.txt", "top\n");
        tree.File("src/docs/d.txt", std::string(5000, 'd'));
    }
    /// A stored zip of src made without windows.
    void MakeZip(const std::string& rel, const std::vector<std::string>& items) {
        // Level 0 stores the contents as they are, which lets a test find a file's bytes in the
        // archive and change one.
        ToolArgs a = Args(u'a', {tree.UPath(rel)});
        a.level = 0;
        for (const std::string& i : items) a.paths.push_back(tree.UPath(i));
        ASSERT_EQ(RunToolJob(a, {}), kExitOk);
    }
    // Paths relative to the root, sorted because a directory iterator promises no order; two
    // snapshots can then be compared with ==. Names are compared, not contents.
    std::vector<std::string> Entries() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree.Path()))
            out.push_back(std::filesystem::relative(e.path(), tree.Path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TestTree tree;
};

// Damages one stored byte, then follows the error through the progress messages, the result rows
// and the exit codes. The same archive is tested first and extracted afterwards.
TEST_F(ToolWindowsTest, ADamagedArchiveShowsItsErrorInTheResultWindow) {
    MakeZip("a.zip", {"src"});
    std::string bytes = tree.Read("a.zip");
    // Names and headers hold no run of 100 'd', so the hit is inside the stored d.txt. The byte 50
    // further on is still contents: the zip opens as before and only the checksum disagrees.
    const size_t at = bytes.find(std::string(100, 'd'));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 50] = 'X';
    tree.File("a.zip", bytes);

    // The steps are set up before the job starts, because the call that runs it returns only with
    // the final exit code.
    ModalDriver driver;
    // The progress dialog keeps the messages until Close, then the archive's results follow.
    driver.Then(IsFinishedProgress, [](QWidget* w) { ModalDriver::ClickId(w, 2); });
    Rows rows;
    QString title;
    driver.Then(IsResultList, [&](QWidget* w) {
        // Rows and title are copied before the click that ends the dialog.
        rows = RowsOf(w);
        title = w->windowTitle();
        ModalDriver::ClickId(w, 1);
    });
    // A damaged item ends with 2, as it does without windows.
    EXPECT_EQ(RunToolJobInWindow(Args(u't', {tree.UPath("a.zip")}), {}), kExitFatal);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(title, QStringLiteral("Test of a.zip"));
    // Gives the first row with this label. A missing label yields "(none)", which makes the failed
    // comparison readable.
    auto value = [&](const char* label) {
        for (const auto& [l, v] : rows)
            if (l == QLatin1String(label))
                return v;
        return QStringLiteral("(none)");
    };
    EXPECT_EQ(value("Errors"), QStringLiteral("1"));
    // The label of the message row is left open; one single value has to name both the failure and
    // the file.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) {
        return r.second.contains(QStringLiteral("CRC failed")) &&
               r.second.contains(QStringLiteral("d.txt"));
    })) << rows.size();
    EXPECT_EQ(value("Files"), QStringLiteral("2"));
    // The KiB figure is cut and not rounded: 5004 / 1024 is 4.89 and shows as 4.
    EXPECT_EQ(value("Size"), QStringLiteral("5004 bytes : 4 KiB"));

    // Extracting it: the same exit code, in the window and without.
    ToolArgs x = Args(u'x', {tree.UPath("a.zip")});
    x.outputFolder = tree.UPath("out/");
    // The job runs twice into the same folder, so the second run can meet files of the first and
    // must not stop at an overwrite question.
    x.yes = true;
    ModalDriver extract;
    extract.Then(IsFinishedProgress, [](QWidget* w) { ModalDriver::ClickId(w, 2); });
    EXPECT_EQ(RunToolJobInWindow(x, {}), kExitFatal);
    EXPECT_TRUE(extract.Done());
    EXPECT_EQ(RunToolJob(x, {}), kExitFatal);
}

// The overwrite question is the file manager's replace dialog; its answer is what happens.
TEST_F(ToolWindowsTest, ExtractingOverAFileAsksAndTheAnswerTakesEffect) {
    // A file named on its own is stored without its folder, so it lands on out/top.txt. Packing
    // the folder src would give out/src/top.txt.
    MakeZip("a.zip", {"src/top.txt"});
    struct Case {
        int button;
        const char* top;   // top.txt afterwards
        bool renamedCopy;  // the archive's file went to top_1.txt
    };
    // The disk holds "mine" and the archive "top", so the text found afterwards tells which of
    // them won.
    const Case cases[] = {
        {kReplaceNo, "mine\n", false},
        {kReplaceAutoRename, "mine\n", true},
        {kReplaceYes, "top\n", false},
    };
    for (const Case& c : cases) {
        // Both files are reset for each row. The top_1.txt left by the auto-rename row would
        // otherwise make the "yes" row fail, which expects no copy.
        tree.File("out/top.txt", "mine\n");
        std::filesystem::remove(tree.Path("out/top_1.txt"));
        ToolArgs a = Args(u'x', {tree.UPath("a.zip")});
        a.outputFolder = tree.UPath("out/");
        ModalDriver driver;
        QString existing;
        driver.Then([](QWidget* w) { return qobject_cast<ReplaceDialog*>(w) != nullptr; },
                    [&](QWidget* w) {
                        // A missing label leaves the text empty, and the check after the job
                        // reports it.
                        if (auto* t = w->findChild<QLabel*>(QStringLiteral("c102")))
                            existing = t->text();
                        ModalDriver::ClickId(w, c.button);
                    });
        EXPECT_EQ(RunToolJobInWindow(a, {}), kExitOk) << c.button;
        EXPECT_TRUE(driver.Done()) << c.button;
        EXPECT_TRUE(existing.contains(QStringLiteral("top.txt"))) << existing.toStdString();
        EXPECT_EQ(tree.Read("out/top.txt"), c.top) << c.button;
        EXPECT_EQ(tree.Exists("out/top_1.txt"), c.renamedCopy) << c.button;
    }
    // "-y" answers every question with yes: no dialog at all.
    tree.File("out/top.txt", "mine\n");
    // No driver waits here, so a dialog that opened after all would find nobody to answer it.
    ToolArgs a = Args(u'x', {tree.UPath("a.zip")});
    a.outputFolder = tree.UPath("out/");
    a.yes = true;
    EXPECT_EQ(RunToolJobInWindow(a, {}), kExitOk);
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
}

// The password is asked once, whether the data alone needs it (zip) or already the list
// of names (tn with hidden names, asked while the archive opens).
TEST_F(ToolWindowsTest, AnEncryptedArchiveAsksForThePasswordOnce) {
    for (const char* name : {"e.zip", "h.tn"}) {
        SCOPED_TRACE(name);
        ToolArgs make = Args(u'a', {tree.UPath(name), tree.UPath("src")});
        make.passwordGiven = true;
        make.password = u"secret";
        // Made a std::string because == on two char pointers would compare addresses.
        if (std::string(name) == "h.tn")
            make.encryptNames = 1;
        ASSERT_EQ(RunToolJob(make, {}), kExitOk);
        ToolArgs a = Args(u'x', {tree.UPath(name)});
        // One output folder per archive keeps the second round from meeting the first one's files
        // and asking about them.
        a.outputFolder = tree.UPath(std::string("out-") + name + "/");
        int asked = 0;
        ModalDriver driver;
        driver.Then([](QWidget* w) { return qobject_cast<PasswordDialog*>(w) != nullptr; },
                    [&](QWidget* w) {
                        asked++;
                        QTest::keyClicks(w->findChild<QLineEdit*>(QStringLiteral("c120")),
                                         QStringLiteral("secret"));
                        ModalDriver::ClickId(w, 1);
                    });
        EXPECT_EQ(RunToolJobInWindow(a, {}), kExitOk);
        EXPECT_TRUE(driver.Done());
        EXPECT_EQ(asked, 1);
        const std::string out = std::string("out-") + name + "/src/";
        EXPECT_EQ(tree.Read(out + "top.txt"), "top\n");
        EXPECT_EQ(tree.Read(out + "docs/d.txt"), std::string(5000, 'd'));
    }
}

// "-ad": the extract dialog hands the job to the progress window, and the folder it was
// given comes first in the list the next dialog offers.
TEST_F(ToolWindowsTest, TheExtractDialogHandsOverAndRemembersTheFolder) {
    MakeZip("a.zip", {"src"});
    // The settings live inside the temporary tree, so the history starts empty and the user's own
    // is not touched.
    RegStore store(tree.Path("settings"), "");
    ASSERT_TRUE(AddToExtractHistory(store, u"/earlier/"));
    ToolArgs a = Args(u'x', {tree.UPath("a.zip")});
    a.showDialog = true;
    ModalDriver driver;
    int offered = -1;
    QString proposed;
    driver.Then([](QWidget* w) { return qobject_cast<ExtractDialog*>(w) != nullptr; },
                [&](QWidget* w) {
                    auto* folder = w->findChild<QComboBox*>(QStringLiteral("outputFolder"));
                    offered = folder->count();
                    proposed = folder->currentText();
                    // The folder is typed into the editable box, not picked from its list, and
                    // accept() ends the dialog as its OK would.
                    folder->setEditText(QString::fromStdString(tree.Path("picked/")));
                    static_cast<QDialog*>(w)->accept();
                });
    EXPECT_EQ(RunToolWithWindows(a, {}, store), kExitOk);
    EXPECT_TRUE(driver.Done());
    // One entry, the one added above, although the box shows the archive's folder: the proposal is
    // text and no list entry.
    EXPECT_EQ(offered, 1);
    // Without -o the dialog proposes the archive's own folder.
    EXPECT_EQ(proposed, QString::fromStdString(tree.Path("")));
    EXPECT_EQ(tree.Read("picked/src/top.txt"), "top\n");
    // The new folder goes in front and the earlier one moves down.
    EXPECT_EQ(ReadExtractHistory(store),
              (std::vector<UString>{tree.UPath("picked/"), u"/earlier/"}));
}

TEST_F(ToolWindowsTest, ChecksumListMatchesSha256sum) {
    ToolArgs a = Args(u'h', {tree.UPath("src/docs/d.txt")});
    a.checksumMethod = u"SHA256";
    ModalDriver driver;
    Rows rows;
    QString title;
    driver.Then(IsResultList, [&](QWidget* w) {
        rows = RowsOf(w);
        title = w->windowTitle();
        ModalDriver::ClickId(w, 1);
    });
    EXPECT_EQ(RunToolJobInWindow(a, {}), kExitOk);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(title, QStringLiteral("Checksum information"));
    ASSERT_TRUE(tree.Run("sha256sum src/docs/d.txt | cut -c1-64 > sum.txt"));
    std::string sum = tree.Read("sum.txt");
    // Drops the line end that cut writes. With nothing but line ends, npos + 1 wraps to 0 and the
    // string becomes empty.
    sum.erase(sum.find_last_not_of('\n') + 1);
    // Compares the whole list, so an extra row or another order fails too. The size is cut as
    // before: 5000 / 1024 is 4.88, shown as 4.
    const Rows expected = {
        {"Name", "d.txt"}, {"Size", "5000 bytes : 4 KiB"}, {"SHA256", QString::fromStdString(sum)}};
    EXPECT_EQ(rows, expected);
}

TEST_F(ToolWindowsTest, CancelInTheProgressWindowLeavesNoArchive) {
    // Data that does not compress, enough that the job is still running when Cancel comes.
    std::string data(48u << 20, '\0');
    // The start value must not be zero, since xorshift would then produce zeros for ever. 48 MiB
    // is a multiple of 8, so 6291456 steps fill the buffer to its last byte.
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }
    tree.File("big/data.bin", data);
    data.clear();
    // Taken after the input is written and before the job runs, so a half-made archive or a
    // temporary file left in the tree would show up as a difference.
    const std::vector<std::string> before = Entries();
    ToolArgs a = Args(u'a', {tree.UPath("big.zip"), tree.UPath("big")});
    a.level = 9;
    ModalDriver driver;
    // Button 2 while the job runs means cancel; it brings up the question that the next step
    // answers with yes.
    driver.Click<ProgressDialog>(2);
    driver.Then(
        [](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            return box && box->text() == QStringLiteral("Are you sure you want to cancel?");
        },
        [](QWidget* w) { ModalDriver::ClickId(w, kIdYes); });
    EXPECT_EQ(RunToolJobInWindow(a, {}), kExitCancelled);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(Entries(), before);
}

}  // namespace
