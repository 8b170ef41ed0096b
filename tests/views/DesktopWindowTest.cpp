// Through the window: Tools > Options changes a view setting that the panels show at
// once, and the version-control commands of the File menu work on a real file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include "PanelProbe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "support/ScratchFolder.h"
#include "ui/OperationQuestions.h"
#include "ui/views/OptionsDialog.h"
#include "ui/views/ReplaceDialog.h"

namespace {

// Drives a real MainWindow over a scratch folder and checks the outcome in the panel's names, the
// stored settings and the files on disk. SetUp makes the files and the settings, and Open builds a
// window on those same settings, so a test can change one side and look at the other. Menu
// commands are reached through Prepared, which brings the menu up to date, and then Action, which
// finds an entry by command number. Answers to modal dialogs are queued on a zero timer before the
// command is triggered.
class DesktopWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.File("dir/a.txt", "first");
        dir.Folder("vc");
        m_store = std::make_unique<RegStore>(dir.Disk("config"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    std::unique_ptr<MainWindow> Open() {
        return OpenMainWindow(Utf8ToU(dir.Disk("dir") + "/"), *m_settings);
    }
    // Looks only at the menu's own entries and skips those that open a submenu. A null result
    // means the command is not offered, which the version-control test checks for.
    static QAction* Action(QMenu* menu, int id) {
        for (QAction* a : menu->actions())
            if (ActionCommand(a) == id && !a->menu())
                return a;
        return nullptr;
    }
    // The menu is never popped up, so the signal is sent by hand. Call this again after a change
    // of state, because the entries reflect the moment of the last signal.
    static QMenu* Prepared(MainWindow& w, int pos) {
        QMenu* menu = w.TopMenu(pos);
        emit menu->aboutToShow();
        return menu;
    }

    ScratchFolder dir{"tn-desktop"};
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(DesktopWindowTest, ToolsOptionsChangesTheViewAtOnce) {
    auto w = Open();
    EXPECT_FALSE(Names(w->Panel(0)).contains(".."));
    bool seen = false;
    // Must be queued before the trigger, which returns only when the dialog has closed; the
    // dialog's own event loop runs this. Without `seen`, a dialog that never opened would go
    // unnoticed here.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<OptionsDialog*>(top)) {
                seen = true;
                dlg->findChild<QCheckBox*>(QStringLiteral("check2501"))->click();
                dlg->Buttons()->button(QDialogButtonBox::Ok)->click();
            }
    });
    QMenu* tools = Prepared(*w, 4);
    ASSERT_TRUE(Action(tools, 900));
    Action(tools, 900)->trigger();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(m_settings->ReadViewOptions().showDots);
    EXPECT_TRUE(Names(w->Panel(0)).contains(".."));
}

// High-density screens draw the window's own icons at twice their size or more: each one
// must scale (an SVG), not be a bitmap stretched from a small size.
TEST_F(DesktopWindowTest, TheWindowsOwnIconsAreScalable) {
    auto w = Open();
    std::vector<std::pair<QString, QIcon>> icons;
    for (QToolButton* b : w->findChildren<QToolButton*>())
        if (!b->objectName().startsWith(QStringLiteral("qt_")))  // Qt's own overflow buttons
            icons.emplace_back(b->objectName() + b->text(), b->icon());
    for (QAction* a : w->findChildren<QAction*>()) icons.emplace_back(a->text(), a->icon());
    int checked = 0;
    for (const auto& [name, icon] : icons) {
        if (icon.isNull())
            continue;
        checked++;
        // A bitmap icon reports no more than its stored size, so one of 16x16 gives 16 here, while
        // a scalable one fills 256.
        const QSize size = icon.actualSize(QSize(256, 256));
        EXPECT_EQ(std::max(size.width(), size.height()), 256) << name.toStdString();
    }
    EXPECT_GE(checked, 8);  // the toolbar's seven and the panels' up buttons
}

TEST_F(DesktopWindowTest, VersionCommandsFollowTheReadOnlyState) {
    const std::string file = dir.Disk("dir/a.txt");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    auto w = Open();
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_End);  // a.txt
    EXPECT_EQ(Action(Prepared(*w, 0), 580), nullptr);          // no "tnvc": no commands

    ASSERT_TRUE(m_settings->SaveVersionControlRoot(Utf8ToU(dir.Disk("vc"))));
    QMenu* menu = Prepared(*w, 0);
    ASSERT_NE(Action(menu, 580), nullptr);
    EXPECT_EQ(Action(menu, 580)->text(), "Ver Edit (&1)");
    EXPECT_EQ(Action(menu, 581), nullptr);
    Action(menu, 580)->trigger();
    // The copy keeps the file's full path below the root: /x/dir/a.txt is stored as
    // vc/x/dir/a.txt, hence the dropped leading slash.
    EXPECT_EQ(dir.Read("vc/" + dir.Disk("dir/a.txt").substr(1)), "first");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    menu = Prepared(*w, 0);
    EXPECT_EQ(Action(menu, 580), nullptr);
    for (int id : {581, 582, 583}) ASSERT_NE(Action(menu, id), nullptr) << id;
    // A changed file: Revert asks with the replace question; Yes brings the copy back.
    dir.File("dir/a.txt", "second");
    bool asked = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<ReplaceDialog*>(top); dlg && dlg->isVisible()) {
                asked = true;
                dlg->done(kReplaceYes);
            }
    });
    Action(Prepared(*w, 0), 582)->trigger();
    EXPECT_TRUE(asked);
    EXPECT_EQ(dir.Read("dir/a.txt"), "first");

    // Command 581 was offered above for a writable file, so write permission is set whatever mode
    // the revert left.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    Action(Prepared(*w, 0), 581)->trigger();  // commit: read-only again
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others; 0644 would leave 0200 here.
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

}  // namespace
