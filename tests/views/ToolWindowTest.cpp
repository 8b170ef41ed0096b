// The commands that start the compression tool, through the real window: the toolbar's
// Add button starts the tool (a fake that records what it gets) with the exact switches
// and the selected files in its shared file list.
#include <gtest/gtest.h>

#include <QAction>
#include <QTableView>
#include <QTest>
#include <cstdlib>

#include "folders/TestTree.h"
#include "integration/FakeToolSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "shell/App.h"
#include "shell/views/MainWindow.h"

namespace {

class ToolWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.File("src/photo.jpg", "x");
        tree.File("src/notes.txt", "y");
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        setenv("TN_FAKE_TOOL_LOG", tree.Path("record").c_str(), 1);
    }
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(ToolWindowTest, AddStartsTheToolWithTheSelectedFiles) {
    CommandLineArgs args;
    args.Path = tree.UPath("src/");
    MainWindow w(args, *m_settings);
    ASSERT_EQ(w.Create(), S_OK);
    w.ShowAtSavedPlace();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.App().SetToolPath(Utf8ToU(fake_tool::Path()));
    PanelWidget* p = w.Panel(0);
    ItemListModel* m = p->Model();
    int row = -1;
    for (int r = 0; r < m->rowCount(); r++)
        if (m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString() == "photo.jpg")
            row = r;
    ASSERT_GE(row, 0);
    p->CurrentView()->setCurrentIndex(m->index(row, 0));
    QTest::keyClick(p->CurrentView(), Qt::Key_Insert);  // marks it in any selection mode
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

}  // namespace
