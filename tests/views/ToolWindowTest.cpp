// The commands that start the compression tool, through the real window: the toolbar's
// Add button starts the tool (a fake that records what it gets) with the exact switches
// and the selected files in its shared file list.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "PanelProbe.h"
#include "WindowSupport.h"
#include "folders/TestTree.h"
#include "integration/FakeToolSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "shell/App.h"
#include "shell/CommandIds.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"

namespace {

class ToolWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.File("src/photo.jpg", "x");
        tree.File("src/notes.txt", "y");
        tree.File("src/pack.zip", "z");
        tree.File("src/inner/deep.txt", "w");
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        setenv("TN_FAKE_TOOL_LOG", tree.Path("record").c_str(), 1);
    }
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

std::unique_ptr<MainWindow> OpenOn(const UString& folder, FmSettings& settings) {
    auto w = OpenMainWindow(folder, settings);
    w->App().SetToolPath(Utf8ToU(fake_tool::Path()));
    return w;
}

void Mark(PanelWidget* p, const QString& name) {
    ItemListModel* m = p->Model();
    int row = -1;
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
    auto* add = w.findChild<QAction*>(QStringLiteral("button1070"));
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    const auto lines = fake_tool::Record(tree.Path("record"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "arg:a");
    EXPECT_EQ(lines[1].substr(0, 12), "arg:-i#tnMap");
    EXPECT_EQ(lines[2], "arg:-ad");
    EXPECT_EQ(lines[3], "arg:-saa");
    EXPECT_EQ(lines[4], "arg:--");
    EXPECT_EQ(lines[5], "arg:" + tree.Path("src/photo"));
    EXPECT_EQ(lines[6], "path:" + tree.Path("src/photo.jpg"));
}

TEST_F(ToolWindowTest, TheItemMenuStartsWithTheProductGroup) {
    auto win = OpenOn(tree.UPath("src/"), *m_settings);
    PanelWidget* p = win->Panel(0);
    Mark(p, "pack.zip");
    QStringList captions;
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
