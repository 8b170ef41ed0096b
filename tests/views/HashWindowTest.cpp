// The checksum submenu through the real window: the File menu command on a folder, the
// progress dialog, and the "Checksum information" list with its copy to the clipboard.
#include <gtest/gtest.h>

#include <functional>

#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "shell/CommandIds.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "ui/views/ListDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

// The fixture gives each test a small tree with known sizes and sums, plus settings kept inside
// that tree. A test opens a window with Open, picks an item with FocusName and reads the result
// through RunFromFileMenu, which returns the list as "label: value" strings.
class HashWindowTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and the test body is not run, so the null store and settings
    // are never used in that case.
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        // docs holds 6 + 5 = 11 bytes in two files, and counts as two folders: docs itself and
        // deep. The tests expect these totals.
        tree.File("src/docs/readme.txt", "hello\n");
        tree.File("src/docs/deep/d.txt", "deep\n");
        // The nine digits are the usual check input for CRC algorithms; their CRC-32 is CBF43926,
        // which the tests compare with.
        tree.File("src/top.txt", "123456789");
        // The settings are built on the store, so the store has to come first.
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    // Selects the first row whose name column shows exactly this text. The current index is set at
    // column 0 and the Rows flag widens the selection to the whole row, replacing any earlier one.
    static void FocusName(PanelWidget* p, const QString& name) {
        ItemListModel* m = p->Model();
        for (int r = 0; r < m->rowCount(); r++)
            if (m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString() == name) {
                // Explicit flags: the selection must not depend on the modifier state.
                p->CurrentView()->selectionModel()->setCurrentIndex(
                    m->index(r, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return;
            }
        // A missing name fails the test without ending it; the selection then stays as it was.
        ADD_FAILURE() << "no item " << name.toStdString();
    }
    // Searches depth first for a plain entry with this command. An action that holds a submenu is
    // never returned itself, only searched. The caller emits aboutToShow for the top menu; nested
    // ones are handled here.
    static QAction* Action(QMenu* menu, int id) {
        for (QAction* a : menu->actions()) {
            if (a->menu()) {
                // Entries that get their content or state when the submenu opens have to be
                // brought up to date before the search looks at them.
                emit a->menu()->aboutToShow();
                if (QAction* sub = Action(a->menu(), id))
                    return sub;
            } else if (ActionCommand(a) == id) {
                return a;
            }
        }
        return nullptr;
    }
    /// Runs a checksum command from the File menu and returns the rows of the list;
    /// `whileShown` runs while the result window is open.
    QStringList RunFromFileMenu(MainWindow& w, int command, QString* clip = nullptr,
                                const std::function<void()>& whileShown = {}) {
        QMenu* file = w.TopMenu(0);
        emit file->aboutToShow();
        QAction* action = Action(file, command);
        // ASSERT_TRUE needs a function returning void, and this one returns rows, so the check is
        // an EXPECT followed by an explicit early return.
        EXPECT_TRUE(action);
        if (!action)
            return {};
        EXPECT_TRUE(action->isEnabled());
        QStringList rows;
        ModalDriver driver;
        // The step is queued before the command is triggered, since a modal dialog would hold up
        // the code after trigger(). The condition waits for a ListDialog, so the progress dialog
        // does not set it off. The lambda refers to this function's locals, which is why the
        // function waits for it before returning.
        driver.Then(
            [](QWidget* m) { return qobject_cast<ListDialog*>(m) != nullptr; },
            [&](QWidget* m) {
                EXPECT_EQ(m->windowTitle(), "Checksum information");
                auto* list = m->findChild<QTreeWidget*>(QStringLiteral("c100"));
                ASSERT_TRUE(list);
                for (int i = 0; i < list->topLevelItemCount(); i++) {
                    // Joins both columns, so a row with "Name" and "docs" becomes "Name: docs".
                    rows << list->topLevelItem(i)->text(0) + ": " + list->topLevelItem(i)->text(1);
                    // Every value shows in full: its column is as wide as the value and
                    // ends inside the list, unless the window takes the screen's width.
                    const int need =
                        list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(1));
                    EXPECT_GE(list->columnWidth(1), need) << i;
                    if (m->width() < m->screen()->availableGeometry().width()) {
                        // The start of the column plus its width is its right edge; it must not
                        // pass the visible part of the list.
                        EXPECT_LE(list->header()->sectionPosition(1) + list->columnWidth(1),
                                  list->viewport()->width());
                    }
                }
                if (clip) {
                    // Everything is selected first, so the copied text covers all rows and not
                    // just the current one.
                    list->selectAll();
                    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
                    *clip = QApplication::clipboard()->text();
                }
                // Runs before accept(), so the callback sees the main window while the command is
                // still under way.
                if (whileShown)
                    whileShown();
                // Closing the dialog lets the command finish.
                qobject_cast<QDialog*>(m)->accept();
            });
        action->trigger();
        // Waits up to 400 x 10 ms = 4 seconds and handles events meanwhile, so the step also runs
        // if the dialog appears only after trigger() has returned.
        for (int i = 0; i < 400 && !driver.Done(); i++) QTest::qWait(10);
        EXPECT_TRUE(driver.Done());
        return rows;
    }

    // Members are destroyed in reverse order: settings, then store, then the tree that holds the
    // store's path.
    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(HashWindowTest, FileMenuChecksumOfAFolderShowsTheSums) {
    auto w = Open("src/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "docs");
    QString clip;
    const QStringList rows = RunFromFileMenu(*w, CommandId::HashSha256, &clip);
    // Ends the test on a wrong count, since the lines below index rows 0 to 5 directly.
    ASSERT_EQ(rows.size(), 6) << rows.join("\n").toStdString();
    EXPECT_EQ(rows[0], "Name: docs");
    EXPECT_EQ(rows[1], "Folders: 2");
    EXPECT_EQ(rows[2], "Files: 2");
    EXPECT_EQ(rows[3], "Size: 11 bytes");
    EXPECT_TRUE(rows[4].startsWith("SHA256 checksum for data: ")) << rows[4].toStdString();
    // Two files are summed here. Two 256-bit digests added together carry at most 1 beyond 256
    // bits, so the ending is 0 or 1.
    EXPECT_TRUE(rows[4].endsWith("-00000000") || rows[4].endsWith("-00000001"));
    EXPECT_TRUE(rows[5].startsWith("SHA256 checksum for data and names: "));
    EXPECT_TRUE(clip.contains("Folders: 2")) << clip.toStdString();
}

// A single file gets no Folders or Files rows, and its sum is labelled with the bare method name.
TEST_F(HashWindowTest, ChecksumOfOneFileNamesTheMethod) {
    auto w = Open("src/");
    FocusName(w->Panel(0), "top.txt");
    const QStringList rows = RunFromFileMenu(*w, CommandId::HashCrc32);
    EXPECT_EQ(rows, (QStringList{"Name: top.txt", "Size: 9 bytes", "CRC32: CBF43926"}));
}

}  // namespace

TEST_F(HashWindowTest, ChecksumInsideAnArchiveDecodesIntoTheHashers) {
    tree.Folder("work");
    // Running in src stores the members as "docs" and "top.txt" with no leading folder, so the
    // archive lists the same names as src on disk.
    ASSERT_TRUE(RunIn(tree.Path("src"), "bsdtar -czf ../work/a.tar.gz docs top.txt"));
    auto w = Open("work/a.tar.gz/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(p->List().Kind(), FolderKind::Archive);
    FocusName(p, "top.txt");
    // While the checksum owns the folder the panel keeps showing its rows, icons included.
    QStringList shown;
    bool icons = true;
    // Passed as whileShown, so it reads the model while the result window is open. One missing
    // icon turns the flag false for good.
    auto look = [&] {
        ItemListModel* m = p->Model();
        for (int r = 0; r < m->rowCount(); r++) {
            shown << m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString();
            icons = icons && !m->data(m->index(r, m->NameColumn()), Qt::DecorationRole).isNull();
        }
    };
    EXPECT_EQ(RunFromFileMenu(*w, CommandId::HashCrc32, nullptr, look),
              (QStringList{"Name: top.txt", "Size: 9 bytes", "CRC32: CBF43926"}));
    // The exact list also shows that the callback ran once; a second run would have added the
    // names again.
    EXPECT_EQ(shown, (QStringList{"docs", "top.txt"}));
    EXPECT_TRUE(icons);
    // The model must be released once the command is over.
    EXPECT_FALSE(p->Model()->Frozen());
    FocusName(p, "docs");
    const QStringList rows = RunFromFileMenu(*w, CommandId::HashSha256);
    EXPECT_TRUE(rows.contains("Files: 2")) << rows.join("\n").toStdString();
    EXPECT_TRUE(rows.contains("Folders: 2")) << rows.join("\n").toStdString();
    // The same tree on disk gives the same rows, sums with names included.
    w.reset();
    auto disk = Open("src/");
    FocusName(disk->Panel(0), "docs");
    // Compares every row, so the sums over data and over names must both match the archive's.
    EXPECT_EQ(RunFromFileMenu(*disk, CommandId::HashSha256), rows);
    EXPECT_TRUE(rows.contains("Size: 11 bytes"));
    EXPECT_TRUE(tree.Exists("work/a.tar.gz"));
    // The archive's file was hashed without being left on disk beside it.
    EXPECT_FALSE(tree.Exists("work/top.txt"));
}

TEST_F(HashWindowTest, AChecksumFileOpensAsAListOfItsEntries) {
    // One entry has the hash first and the name after two spaces; the other has the name in
    // brackets, with a space in it. Both must give just the name, though neither file exists in
    // the tree.
    tree.File("src/files.sha256",
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc.txt\n"
              "SHA256 (other name.bin) = "
              "0000000000000000000000000000000000000000000000000000000000000000\n");
    auto w = Open("src/files.sha256/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(p->List().Kind(), FolderKind::Archive);
    QStringList names;
    ItemListModel* m = p->Model();
    for (int r = 0; r < m->rowCount(); r++)
        names << m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString();
    EXPECT_EQ(names, (QStringList{"abc.txt", "other name.bin"}));
}

TEST_F(HashWindowTest, AChecksumListingOpensNothingAndTakesNothingNew) {
    tree.File("src/files.sha256",
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc.txt\n");
    auto w = Open("src/files.sha256/");
    PanelWidget* p = w->Panel(0);
    // Gives the commands an item to work on, so they are not greyed merely for lack of one.
    FocusName(p, "abc.txt");

    // The File menu greys what a listing cannot do and keeps the rest.
    QMenu* file = w->TopMenu(0);
    emit file->aboutToShow();
    for (int id : {CommandId::Open, CommandId::CopyTo, CommandId::MoveTo, CommandId::Comment,
                   CommandId::CreateFolder, CommandId::CreateFile}) {
        QAction* a = Action(file, id);
        ASSERT_TRUE(a) << id;
        EXPECT_FALSE(a->isEnabled()) << id;
    }
    QAction* sha = Action(file, CommandId::HashSha256);
    ASSERT_TRUE(sha);
    EXPECT_TRUE(sha->isEnabled());

    // Keys that would open a dialog or the entry show nothing at all.
    QStringList shown;
    QTimer watch;
    // A modal dialog would hold keyClick in its own event loop. The timer still fires there, notes
    // the dialog's class and closes it, so an unwanted dialog fails the test instead of hanging
    // it.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            shown << m->metaObject()->className();
            if (auto* d = qobject_cast<QDialog*>(m))
                d->reject();
            else
                m->close();
        }
    });
    watch.start(10);
    QWidget* view = p->CurrentView();
    QTest::keyClick(view, Qt::Key_F7);
    QTest::keyClick(view, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Return);
    // Leaves time for a dialog that opens late; the timer looks about every 10 ms.
    QTest::qWait(300);
    watch.stop();
    EXPECT_TRUE(shown.isEmpty()) << shown.join(", ").toStdString();
    // Still the same listing with its one row, so Enter went nowhere and no item was added.
    EXPECT_EQ(p->List().Kind(), FolderKind::Archive);
    EXPECT_EQ(p->Model()->rowCount(), 1);
}
