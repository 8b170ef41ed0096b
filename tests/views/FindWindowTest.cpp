// Find in the window: Alt+F7 and Ctrl+F open the dialog, the matches stream into the panel
// as "Search results" with the progress line, and Enter on a match inside nested archives
// opens that archive level with the match focused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include "PanelProbe.h"

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/QtText.h"
#include "shell/views/FindDialog.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "ui/views/CopyDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

// Drives a real main window with simulated keys and checks the find feature from the dialog to
// operations on the matches. A key press opens a modal dialog, so a test queues its ModalDriver
// steps before sending the key and checks Done() after it. The search then runs on while the event
// loop spins, and the tests wait for the "findStatus" label to begin with "Done" before reading
// rows. The fixture owns the file tree, the settings store and the settings built on it. They are
// declared in that order so that each is destroyed before what it depends on, and the window, a
// local of the test, goes before all three.
class FindWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here returns from SetUp and GoogleTest then leaves out the test body, so the
        // tests may rely on the registry being present. A fatal failure of the next check has the
        // same effect.
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        ASSERT_TRUE(m_files.ok);
        m_files.tree.Folder("tmp");
        // The variable is process-wide and is set before any window exists, so temporary files
        // made by code that honours TMPDIR land inside the test's own tree.
        setenv("TMPDIR", m_files.tree.Path("tmp").c_str(), 1);
        // The store is rooted in the test's tree, and its second path does not exist. That is why
        // the tests can count find history entries exactly, starting from none.
        m_store =
            std::make_unique<RegStore>(m_files.tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    // The helper returns a value, so it can use only EXPECT checks; GoogleTest's ASSERT macros
    // need a void function. The caller owns the window and must drop it before the fixture's
    // settings, which the window is built on.
    std::unique_ptr<MainWindow> Open(const UString& path) {
        CommandLineArgs args;
        args.Path = path;
        auto w = std::make_unique<MainWindow>(args, *m_settings);
        EXPECT_EQ(w->Create(), S_OK) << UToUtf8(w->CreateFailureText());
        w->ShowAtSavedPlace();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    /// The texts of one column (by its header) in row order.
    static QStringList Column(PanelWidget* p, const QString& header) {
        // The column is looked up by its visible header rather than a fixed number. If no header
        // matches, col stays -1, the row loop never runs and the list comes back empty, so an
        // indexOf on it gives -1 and trips the caller's ASSERT_GE.
        ItemListModel* m = p->Model();
        int col = -1;
        for (int i = 0; i < m->columnCount(); i++)
            if (m->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString() == header)
                col = i;
        QStringList out;
        for (int r = 0; col >= 0 && r < m->rowCount(); r++)
            out << m->data(m->index(r, col), Qt::DisplayRole).toString();
        return out;
    }
    static QString FocusedName(PanelWidget* p) {
        const QModelIndex cur = p->CurrentView()->currentIndex();
        // Only the row is taken from the current index; the column is replaced by the name column,
        // so the result does not depend on which cell of the row is current.
        return p->Model()
            ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
            .toString();
    }

    arcfix::ArchiveTree m_files;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(FindWindowTest, MatchesInNestedArchivesStreamInAndEnterLandsOnThem) {
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    ModalDriver driver;
    // The steps are queued first because the key press below does not return until the dialog has
    // closed, which is why Done() can be checked straight after it.
    driver.Then([](QWidget* d) { return qobject_cast<FindDialog*>(d) != nullptr; },
                [this](QWidget* d) {
                    EXPECT_EQ(d->findChild<QLineEdit*>("findStart")->text(), Q(m_files.U()));
                    d->findChild<QLineEdit*>("findMasks")->setText("d.txt");
                    d->findChild<QComboBox*>("findArchives")->setCurrentIndex(2);
                    d->findChild<QSpinBox*>("findArchiveDepth")->setValue(2);
                    qobject_cast<QDialog*>(d)->accept();
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7, Qt::AltModifier);
    ASSERT_TRUE(driver.Done());
    auto* status = w->findChild<QLabel*>("findStatus");
    ASSERT_TRUE(status);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Done"), 20000);
    // a.zip, b.tar.gz, c.tar.zst, d.tn, e.iso, enc.zip hold it, and nested.zip two levels down.
    EXPECT_TRUE(status->text().contains("7 matches")) << status->text().toStdString();
    const QStringList paths = Column(p, "Path");
    // The Path column joins archive levels with the U+203A sign and keeps "/" for folders inside
    // one archive. The clipboard text checked further down uses "/" throughout.
    const QString nested =
        QString::fromUtf8("nested.zip \u203A mid.tar.gz \u203A a.zip \u203A docs/deep/d.txt");
    const int row = int(paths.indexOf(nested));
    ASSERT_GE(row, 0) << paths.join(" | ").toStdString();
    // This count is exact, while the status check above is a substring test that "17 matches"
    // would also pass.
    EXPECT_EQ(Names(p).count("d.txt"), 7);
    // One entry is stored for a search that started; the test with the bad expression expects
    // none.
    EXPECT_EQ(m_settings->ReadFindHistory().size(), 1u);

    p->CurrentView()->setCurrentIndex(p->Model()->index(row, 0));
    // Ctrl+C: the full path through the archives.
    QTest::keyClick(p->CurrentView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              Q(m_files.U("nested.zip/mid.tar.gz/a.zip/docs/deep/d.txt")));

    // F5 copies the match out of the innermost archive into the other panel's folder.
    m_files.tree.Folder("out");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* right = w->Panel(1);
    right->BindAndRefresh(m_files.tree.UPath("out/"));
    // Opening and filling the second panel can leave the focus elsewhere, and F5 has to act on the
    // results list.
    p->FocusList();
    // Making an already current row current again emits no change signal, so the cursor first hops
    // to another row: row 3 goes by way of 0, row 0 by way of 1. Exactly one operated item must
    // result, or F5 would copy something else.
    p->CurrentView()->setCurrentIndex(p->Model()->index(row == 0 ? 1 : 0, 0));
    p->CurrentView()->setCurrentIndex(p->Model()->index(row, 0));
    ASSERT_EQ(w->App().PanelAt(0)->List().OperatedIndices().size(), 1u);
    ModalDriver copy;
    copy.Click<CopyDialog>(1);
    QTest::keyClick(p->CurrentView(), Qt::Key_F5);
    // Polls for up to 400 x 10 ms, about 4 seconds, with the event loop running so the copy can
    // proceed. Running out of time is not a failure in itself; the checks below decide.
    for (int i = 0; i < 400 && !Names(right).contains("d.txt"); i++) QTest::qWait(10);
    EXPECT_TRUE(copy.Done());
    // The file arrives directly in out/, without the docs/deep folders it had in the archive.
    EXPECT_EQ(m_files.tree.Read("out/d.txt"), "deep\n");

    // This comes last because Enter leaves the results for the archive folder, after which the
    // saved row number means nothing.
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("nested.zip/mid.tar.gz/a.zip/docs/deep/"));
    EXPECT_EQ(FocusedName(p), "d.txt");
}

// The unclosed group in "(open" is an invalid expression. Three modal windows are expected in turn
// from a single key press, and the second dialog must still hold the rejected text so the user can
// correct it.
TEST_F(FindWindowTest, CtrlFOpensTheDialogWithTheLastSearchAndABadExpressionIsRefused) {
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    ModalDriver driver;
    driver.Then([](QWidget* d) { return qobject_cast<FindDialog*>(d) != nullptr; },
                [](QWidget* d) {
                    d->findChild<QLineEdit*>("findText")->setText("(open");
                    d->findChild<QCheckBox*>("findTextRegex")->setChecked(true);
                    qobject_cast<QDialog*>(d)->accept();
                });
    // The message box, then the dialog again, which is cancelled.
    driver.Then([](QWidget* d) { return qobject_cast<QMessageBox*>(d) != nullptr; },
                [](QWidget* d) {
                    auto* box = qobject_cast<QMessageBox*>(d);
                    EXPECT_TRUE(box->text().startsWith("The search cannot start: Text: "))
                        << box->text().toStdString();
                    box->accept();
                });
    driver.Then([](QWidget* d) { return qobject_cast<FindDialog*>(d) != nullptr; },
                [](QWidget* d) {
                    EXPECT_EQ(d->findChild<QLineEdit*>("findText")->text(), "(open");
                    qobject_cast<QDialog*>(d)->reject();
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(p->CurrentPath(), m_files.U()) << "nothing was searched";
    EXPECT_TRUE(m_settings->ReadFindHistory().empty());
}

TEST_F(FindWindowTest, DeleteOnResultsTakesDiskMatchesAndGreysWhatCannotWork) {
    m_files.tree.File("work/keep/one.txt", "1");
    m_files.tree.File("work/keep/two.txt", "2");
    m_files.tree.File("work/gone.txt", "3");
    m_files.tree.Folder("data");
    // The trash is found through XDG_DATA_HOME, so pointing it into the tree keeps deleted files
    // out of the user's own trash and lets the test read them under data/Trash/files.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_files.tree.Path("data")));
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    ModalDriver driver;
    driver.Then([](QWidget* d) { return qobject_cast<FindDialog*>(d) != nullptr; },
                [](QWidget* d) {
                    d->findChild<QLineEdit*>("findMasks")->setText("*.txt");
                    d->findChild<QComboBox*>("findArchives")->setCurrentIndex(1);
                    qobject_cast<QDialog*>(d)->accept();
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7, Qt::AltModifier);
    ASSERT_TRUE(driver.Done());
    auto* status = w->findChild<QLabel*>("findStatus");
    ASSERT_TRUE(status);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Done"), 20000);
    const QStringList paths = Column(p, "Path");
    const int archived = int(paths.indexOf(QString::fromUtf8("a.zip \u203A docs/readme.txt")));
    ASSERT_GE(archived, 0) << paths.join(" | ").toStdString();
    // The menu is never really opened, so aboutToShow is emitted by hand to let its handlers run
    // before the enabled state is read. A missing entry records a failure by itself, whatever
    // value the caller expects.
    auto fileMenuEnabled = [&](int command) {
        QMenu* file = w->TopMenu(0);
        emit file->aboutToShow();
        for (QAction* a : file->actions())
            if (ActionCommand(a) == command)
                return a->isEnabled();
        ADD_FAILURE() << "no File menu entry " << command;
        return true;
    };

    // An archive match: Delete is greyed, and the key asks nothing and changes nothing.
    p->FocusList();
    p->CurrentView()->setCurrentIndex(p->Model()->index(archived, 0));
    EXPECT_FALSE(fileMenuEnabled(548));
    QTest::keyClick(p->CurrentView(), Qt::Key_Delete, Qt::ShiftModifier);
    // Gives a dialog that is shown late the chance to appear before the check that none is active.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Lists the archive's member names one per line. The list goes to the parent of the searched
    // folder, so it adds nothing there.
    ASSERT_TRUE(test_support::RunIn(m_files.tree.Path("work"), "unzip -Z1 a.zip > ../members"));
    EXPECT_NE(m_files.tree.Read("members").find("docs/readme.txt"), std::string::npos);

    // A disk match: rename, new items and comments are greyed; Delete is not.
    const int gone = int(Column(p, "Path").indexOf("gone.txt"));
    ASSERT_GE(gone, 0);
    p->CurrentView()->setCurrentIndex(p->Model()->index(gone, 0));
    EXPECT_TRUE(fileMenuEnabled(548));
    for (int command : {545, 552}) EXPECT_FALSE(fileMenuEnabled(command)) << command;
    for (int command : {555, 556}) EXPECT_FALSE(w->App().IsEnabled(command)) << command;

    // Delete moves it to the trash from its own folder, and the row leaves the results.
    QTest::keyClick(p->CurrentView(), Qt::Key_Delete);
    QTRY_VERIFY_WITH_TIMEOUT(!Column(p, "Path").contains("gone.txt"), 5000);
    EXPECT_FALSE(m_files.tree.Exists("work/gone.txt"));
    EXPECT_EQ(m_files.tree.Read("data/Trash/files/gone.txt"), "3");

    // Shift+Delete asks with the item's full path (matches come from many folders); Yes
    // deletes it for good.
    const int one = int(Column(p, "Path").indexOf("keep/one.txt"));
    ASSERT_GE(one, 0);
    p->CurrentView()->setCurrentIndex(p->Model()->index(one, 0));
    ModalDriver yes;
    yes.Then([](QWidget* d) { return qobject_cast<QMessageBox*>(d) != nullptr; },
             [this](QWidget* d) {
                 auto* box = qobject_cast<QMessageBox*>(d);
                 EXPECT_EQ(box->windowTitle(), "Confirm File Delete");
                 EXPECT_TRUE(box->text().contains("'" + Q(m_files.U("keep/one.txt")) + "'"))
                     << box->text().toStdString();
                 box->button(QMessageBox::Yes)->click();
             });
    QTest::keyClick(p->CurrentView(), Qt::Key_Delete, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!Column(p, "Path").contains("keep/one.txt"), 5000);
    EXPECT_TRUE(yes.Done());
    EXPECT_FALSE(m_files.tree.Exists("work/keep/one.txt"));
    // Absence from the trash tells a permanent delete from the plain Delete above, and the
    // surviving neighbour two.txt shows that only the focused match was taken.
    EXPECT_FALSE(m_files.tree.Exists("data/Trash/files/one.txt"));
    EXPECT_TRUE(m_files.tree.Exists("work/keep/two.txt"));
    EXPECT_TRUE(Column(p, "Path").contains("keep/two.txt"));
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(FindWindowTest, ViewAndEditOnADiskMatchOpenItFromItsOwnFolder) {
    m_files.tree.File("work/keep/one.txt", "1");
    // The script stands in for editor and viewer: it writes each argument on its own line, and ">"
    // replaces the file at each start, so rec.argv holds the last call only. It lies in bin/,
    // outside the searched folder.
    m_files.tree.File(
        "bin/rec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_files.tree.Path("rec.argv") + "'\n");
    ASSERT_EQ(chmod(m_files.tree.Path("bin/rec").c_str(), 0755), 0);
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU(m_files.tree.Path("bin/rec"))));
    // The viewer is set with an argument of its own, which must come before the file path. The
    // extra "-v" line also keeps the F3 check from passing on what F4 left behind.
    ASSERT_TRUE(m_settings->SaveViewer(Utf8ToU(m_files.tree.Path("bin/rec") + " -v")));
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    ModalDriver driver;
    driver.Then([](QWidget* d) { return qobject_cast<FindDialog*>(d) != nullptr; },
                [](QWidget* d) {
                    d->findChild<QLineEdit*>("findMasks")->setText("one.txt");
                    qobject_cast<QDialog*>(d)->accept();
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7, Qt::AltModifier);
    ASSERT_TRUE(driver.Done());
    auto* status = w->findChild<QLabel*>("findStatus");
    ASSERT_TRUE(status);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Done"), 20000);
    // Exactly one match is required, which makes row 0 below certain to be the wanted file.
    ASSERT_EQ(Column(p, "Path"), QStringList{"keep/one.txt"});
    p->FocusList();
    p->CurrentView()->setCurrentIndex(p->Model()->index(0, 0));
    const std::string path = m_files.tree.Path("work/keep/one.txt");
    QTest::keyClick(p->CurrentView(), Qt::Key_F4);
    // The program runs as a separate process, so its output is polled for instead of being read
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(m_files.tree.Read("rec.argv")),
                              QString::fromStdString(path + "\n"), 5000);
    QTest::keyClick(p->CurrentView(), Qt::Key_F3);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(m_files.tree.Read("rec.argv")),
                              QString::fromStdString("-v\n" + path + "\n"), 5000);
}

}  // namespace
