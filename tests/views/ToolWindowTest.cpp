// The commands that start the compression tool, through the real window: the toolbar's
// Add button starts the tool (a fake that records what it gets) with the exact switches
// and the selected files in its shared file list.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>

#include "PanelProbe.h"
#include "WindowSupport.h"
#include "folders/TestTree.h"
#include "integration/FakeToolSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/App.h"
#include "shell/CommandIds.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "ui/views/CopyDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

// Each test gets its own tree of small files, settings kept in a store inside that tree, and an
// environment variable naming the log of the fake tool. A test opens a real window on src/, marks
// one item with a key press, fires an action and then checks the recorded lines or the panel's
// folder. m_settings is built on *m_store and is declared after it, so it is destroyed first.
class ToolWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.File("src/photo.jpg", "x");
        tree.File("src/notes.txt", "y");
        tree.File("src/pack.zip", "z");
        tree.File("src/inner/deep.txt", "w");
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        // This has to be set before an action starts the tool, because a process receives its
        // environment when it is started.
        setenv("TN_FAKE_TOOL_LOG", tree.Path("record").c_str(), 1);
    }
    // The variable belongs to the whole test process, so it is removed here to keep later tests
    // from seeing this tree's record path.
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// Points the window at the fake tool before the caller can trigger anything. The caller owns the
// window and must keep it alive while it uses the panel or actions taken from it.
std::unique_ptr<MainWindow> OpenOn(const UString& folder, FmSettings& settings) {
    auto w = OpenMainWindow(folder, settings);
    w->App().SetToolPath(Utf8ToU(fake_tool::Path()));
    return w;
}

// Looks the row up by its displayed name, makes it current and presses Insert on it. A failed
// assertion leaves only this helper, so the calling test goes on after it.
void Mark(PanelWidget* p, const QString& name) {
    ItemListModel* m = p->Model();
    int row = -1;
    // The loop does not stop at a match, so with equal names the last row would be taken. A row of
    // -1 means the name was not listed.
    for (int r = 0; r < m->rowCount(); r++)
        if (m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString() == name)
            row = r;
    ASSERT_GE(row, 0);
    p->CurrentView()->setCurrentIndex(m->index(row, 0));
    QTest::keyClick(p->CurrentView(), Qt::Key_Insert);  // marks it in any selection mode
}

// The tool makes its archive after the window stopped waiting for it: both panels show it
// once the tool has ended, without a manual refresh.
TEST_F(ToolWindowTest, BothPanelsRefreshWhenTheToolEnds) {
    setenv("TN_FAKE_TOOL_MAKE", tree.Path("src/made.zip").c_str(), 1);
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    MainWindow& w = *win;
    ASSERT_TRUE(w.RunCommand(CommandId::TwoPanels));
    ASSERT_TRUE(w.Panel(1)->Logic().BindToPathAndRefresh(tree.UPath("src/")) == S_OK);
    ASSERT_FALSE(w.App().AutoRefresh());
    Mark(w.Panel(0), "photo.jpg");
    ASSERT_TRUE(w.RunCommand(CommandId::Add));
    auto shows = [](PanelWidget* p) { return Names(p).contains("made.zip"); };
    EXPECT_FALSE(shows(w.Panel(0)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(w.Panel(0)) && shows(w.Panel(1)); }, 5000));
    unsetenv("TN_FAKE_TOOL_MAKE");
}

TEST_F(ToolWindowTest, AddStartsTheToolWithTheSelectedFiles) {
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    MainWindow& w = *win;
    PanelWidget* p = w.Panel(0);
    Mark(p, "photo.jpg");
    // The action is found by its object name, not its caption, so the test does not depend on the
    // text of the button.
    auto* add = w.findChild<QAction*>(QStringLiteral("button1070"));
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    const auto lines = fake_tool::Record(tree.Path("record"));
    // Six arguments come first and the one selected file last. The count is checked before the
    // lines are indexed, as a shorter record would be read past its end.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "arg:a");
    // Exactly the 12 characters of "arg:-i#tnMap" are compared; what follows them on the line is
    // left open.
    EXPECT_EQ(lines[1].substr(0, 12), "arg:-i#tnMap");
    EXPECT_EQ(lines[2], "arg:-ad");
    EXPECT_EQ(lines[3], "arg:-saa");
    EXPECT_EQ(lines[4], "arg:--");
    // With one file selected, the archive name is the file's path without its extension:
    // src/photo.jpg gives src/photo.
    EXPECT_EQ(lines[5], "arg:" + tree.Path("src/photo"));
    EXPECT_EQ(lines[6], "path:" + tree.Path("src/photo.jpg"));
}

TEST_F(ToolWindowTest, TheItemMenuStartsWithTheProductGroup) {
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    PanelWidget* p = win->Panel(0);
    Mark(p, "pack.zip");
    QStringList captions;
    // The check is queued before the menu is requested. It can run only once an event loop turns
    // while the menu is open, and the captions it gathers are read right after the request
    // returns.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The product group comes first, as the "Tarnel" submenu.
        ASSERT_FALSE(menu->actions().isEmpty());
        QMenu* group = menu->actions().first()->menu();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), "Tarnel");
        for (QAction* a : group->actions()) captions << a->text();
        auto* test = group->findChild<QAction*>(QStringLiteral("TarnelTest"));
        ASSERT_NE(test, nullptr);
        test->trigger();
        menu->close();
    });
    emit p->CurrentView()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(captions, (QStringList{"Open archive", "Open archive", "Extract files...",
                                     "Extract Here", "Extract to \"pack/\"", "Test archive",
                                     "Add to archive...", "Compress and email...",
                                     "Add to \"pack.tn\"", "Compress to \"pack.tn\" and email",
                                     "Compress to \"pack.zip\" and email", "CRC SHA"}));
    const auto lines = fake_tool::Record(tree.Path("record"));
    // The third line counts towards the four but its text is not compared.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "arg:t");
    EXPECT_EQ(lines[1], "arg:-an");
    EXPECT_EQ(lines[3], "path:" + tree.Path("src/pack.zip"));
}

// The main File menu starts with the same product group for the selection; its entries
// run after the menu has closed. Outside file system items there is none.
TEST_F(ToolWindowTest, TheFileMenuStartsWithTheProductGroup) {
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    Mark(win->Panel(0), "pack.zip");
    QMenu* file = win->TopMenu(0);
    emit file->aboutToShow();
    ASSERT_FALSE(file->actions().isEmpty());
    QMenu* group = file->actions().first()->menu();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Tarnel");
    EXPECT_TRUE(file->actions().at(1)->isSeparator());
    auto* test = group->findChild<QAction*>(QStringLiteral("TarnelTest"));
    ASSERT_NE(test, nullptr);
    emit file->triggered(test);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake_tool::Record(tree.Path("record")).empty(); }));
    const auto lines = fake_tool::Record(tree.Path("record"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "arg:t");
    EXPECT_EQ(lines[3], "path:" + tree.Path("src/pack.zip"));
    // The File menu's own commands follow; a second opening does not add a second group.
    emit file->aboutToShow();
    int groups = 0;
    for (QAction* a : file->actions()) groups += a->menu() && a->menu()->title() == "Tarnel";
    EXPECT_EQ(groups, 1);
    EXPECT_NE(win->findChild<QMenu*>(QStringLiteral("Tarnel")), nullptr);
}

// The commands of the context menu below the product group: the File menu for the
// selection, without Exit; choosing one runs it on the panel the menu was opened for.
TEST_F(ToolWindowTest, TheItemMenuHoldsTheFileCommands) {
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    PanelWidget* p = win->Panel(0);
    Mark(p, "inner");
    std::vector<int> commands;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* open = nullptr;
        for (QAction* a : menu->actions()) {
            const int id = ActionCommand(a);
            // Separators and submenus are left out, so the list holds only entries that carry a
            // command id of their own.
            if (id > 0 && !a->menu())
                commands.push_back(id);
            if (id == CommandId::Open)
                open = a;
        }
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(open->isEnabled());
        open->trigger();
        menu->close();
    });
    emit p->CurrentView()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_NE(std::find(commands.begin(), commands.end(), CommandId::Rename), commands.end());
    EXPECT_EQ(std::find(commands.begin(), commands.end(), CommandId::Exit), commands.end());
    // Open entered the marked folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->CurrentPath() == tree.UPath("src/inner/"); }));
}

}  // namespace

namespace {

// Extract and Test inside an archive: the panel's own commands, from the real toolbar.
class ArchiveToolbarWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        ASSERT_TRUE(m_files.ok);
        m_store =
            std::make_unique<RegStore>(m_files.tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        setenv("TN_FAKE_TOOL_LOG", m_files.tree.Path("record").c_str(), 1);
        m_files.tree.Folder("out");
        // A zip whose one member has a wrong stored CRC.
        m_files.tree.File("src/inner.dat", std::string(20000, 'z'));
        ASSERT_TRUE(arcfix::RunIn(m_files.tree.Path("src"),
                                  "zip -qX '" + m_files.tree.Path("work/crc.zip") + "' inner.dat"));
        std::string zip = m_files.tree.Read("work/crc.zip");
        for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
            const size_t at = zip.find(header);
            ASSERT_NE(at, std::string::npos);
            zip[at + (header[2] == 3 ? 14 : 16)] ^= 0x55;
        }
        m_files.tree.File("work/crc.zip", zip);
    }
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }
    static QAction* Button(MainWindow& w, int id) {
        return w.findChild<QAction*>(QStringLiteral("button%1").arg(id));
    }
    /// Presses Test on the toolbar and returns what the window showed at the end: the
    /// text of the result box, or the progress dialog's messages.
    QString PressTest(MainWindow& w) {
        QString shown;
        ModalDriver driver;
        driver.Then(
            [](QWidget* m) {
                if (qobject_cast<QMessageBox*>(m))
                    return true;
                auto* close = m->findChild<QPushButton*>(QStringLiteral("c2"));
                return close && close->text() == QStringLiteral("&Close");
            },
            [&](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) {
                    shown = box->windowTitle() + "|" + box->text();
                    box->accept();
                    return;
                }
                auto* list = m->findChild<QTreeWidget*>(QStringLiteral("c101"));
                ASSERT_TRUE(list);
                for (int i = 0; i < list->topLevelItemCount(); i++)
                    shown += list->topLevelItem(i)->text(1) + "\n";
                ModalDriver::ClickId(m, 2);
            });
        QAction* test = Button(w, CommandId::Test);
        EXPECT_TRUE(test && test->isEnabled());
        if (test)
            test->trigger();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return driver.Done() && !QApplication::activeModalWidget(); }, 8000));
        return shown;
    }

    arcfix::ArchiveTree m_files;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(ArchiveToolbarWindowTest, TestInsideAnArchiveSaysHowItWent) {
    auto win = OpenOn(m_files.U("a.zip/"), *m_settings);
    MainWindow& w = *win;
    // Nothing selected: the whole archive, and the box says there are no errors.
    const QString whole = PressTest(w);
    EXPECT_TRUE(whole.startsWith("Testing|")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("Files: 3")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("Folders: 2")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("There are no errors")) << whole.toStdString();
    // A marked item alone.
    Mark(w.Panel(0), "top.txt");
    const QString one = PressTest(w);
    EXPECT_TRUE(one.contains("Name: top.txt")) << one.toStdString();
    EXPECT_TRUE(one.contains("Files: 1")) << one.toStdString();
    EXPECT_TRUE(one.contains("3000 bytes")) << one.toStdString();
    // A damaged member: the fault is listed and no box claims success.
    ASSERT_TRUE(w.Panel(0)->Logic().BindToPathAndRefresh(m_files.U("crc.zip/")) == S_OK);
    const QString bad = PressTest(w);
    EXPECT_TRUE(bad.contains("CRC failed")) << bad.toStdString();
    EXPECT_FALSE(bad.contains("There are no errors"));
    // The tool was never started for any of it.
    EXPECT_FALSE(m_files.tree.Exists("record"));
}

TEST_F(ArchiveToolbarWindowTest, ExtractInsideAnArchiveCopiesToTheOtherPanel) {
    auto win = OpenOn(m_files.U("a.zip/"), *m_settings);
    MainWindow& w = *win;
    if (w.NumPanels() == 1) {
        ASSERT_TRUE(w.RunCommand(CommandId::TwoPanels));
    }
    w.Panel(1)->BindAndRefresh(m_files.tree.UPath("out/"));
    w.Panel(0)->FocusList();
    Mark(w.Panel(0), "docs");
    QAction* extract = Button(w, CommandId::Extract);
    ASSERT_TRUE(extract);
    ASSERT_TRUE(extract->isEnabled());
    ModalDriver driver;
    driver.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
                [&](QWidget* m) {
                    EXPECT_EQ(FromQ(m->findChild<QComboBox*>()->currentText()),
                              m_files.tree.UPath("out/"));
                    ModalDriver::ClickId(m, 1);
                });
    extract->trigger();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return driver.Done() && Names(w.Panel(1)).contains("docs"); }, 8000));
    EXPECT_EQ(m_files.tree.Read("out/docs/readme.txt"), "hello\n");
    EXPECT_EQ(m_files.tree.Read("out/docs/deep/d.txt"), "deep\n");
    EXPECT_FALSE(m_files.tree.Exists("out/top.txt"));
    EXPECT_FALSE(m_files.tree.Exists("record"));

    // A checksum listing has nothing to copy out, but it can be tested.
    m_files.tree.File("src/files.sha256",
                      "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03  "
                      "docs/readme.txt\n");
    w.Panel(0)->BindAndRefresh(m_files.tree.UPath("src/files.sha256/"));
    w.Panel(0)->FocusList();
    EXPECT_FALSE(extract->isEnabled());
    EXPECT_TRUE(Button(w, CommandId::Test)->isEnabled());
    EXPECT_TRUE(PressTest(w).contains("There are no errors"));
}

}  // namespace
