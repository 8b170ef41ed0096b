/*
 * Drives the real main window over a small temporary folder and checks what a user would see: item
 * names, status texts, menu states, paths and focus. A test opens a window, sends key events to
 * the current view or runs commands by id, then reads the result back from the widgets. Restart
 * tests close the window, call NewStore and open another window on the settings left on disk. Menu
 * state is brought up to date by aboutToShow, so menus are fetched through Prepared again after
 * each change. Where a modal dialog is expected, a timer set beforehand answers it.
 */
#include "WindowSupport.h"
#include "shell/CommandIds.h"
#include "shell/views/MainWindow.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include "PanelProbe.h"

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/views/ItemDelegates.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/PathBox.h"
#include "panel/views/QtText.h"
#include "shell/views/FmApplication.h"
#include "shell/views/PanelArea.h"
#include "shell/views/QtMenus.h"

namespace {

// A folder with two sub-folders and three files, and a settings store of its own.
class MainWindowTest : public ::testing::Test {
  protected:
    // "dir" sits one level below the temporary folder, so tests can go up from it, and the
    // settings land beside it, outside the listing the tests count.
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        QDir root(m_tmp.path());
        ASSERT_TRUE(root.mkpath("dir/sub1/deeper"));
        ASSERT_TRUE(root.mkpath("dir/sub2"));
        // One byte "x" is enough to make a file that is not an archive, which some tests rely on.
        for (const char* name : {"dir/a.txt", "dir/b.txt", "dir/c.dat", "dir/sub1/inner.txt"}) {
            QFile f(root.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // The trailing slash lets tests append "sub1/" directly and compare with CurrentPath,
        // which ends in a slash too.
        m_dir = FromQ(root.filePath("dir")) + u"/";
        NewStore();
    }

    // Stands for a restart: a fresh store on the same path sees only what was saved. The settings
    // go first because they are built on the old store. Tests close their window and let it be
    // destroyed before calling this.
    void NewStore() {
        m_settings.reset();
        m_store = std::make_unique<RegStore>(
            QDir(m_tmp.path()).filePath("config/Tarnel").toStdString(), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }

    std::unique_ptr<MainWindow> Open(const UString& path) {
        return OpenMainWindow(path, *m_settings);
    }

    // Takes the row from the view's current index but always reads the name column, whichever
    // column is current.
    static QString FocusedName(PanelWidget* p) {
        const QModelIndex cur = p->CurrentView()->currentIndex();
        return p->Model()
            ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
            .toString();
    }

    // Builds the label's object name from the panel's window id: panel 1000 has its status bar at
    // 1004, so part 0 is "status1004part0". A missing label gives an empty string, so the
    // comparison fails instead of crashing.
    static QString Status(PanelWidget* p, int part) {
        auto* label = p->findChild<QLabel*>(
            QStringLiteral("status%1part%2").arg(p->Logic().WindowId() + 4).arg(part));
        return label ? label->text() : QString();
    }

    // Finds a plain entry by command, going into submenus but never returning the entry that holds
    // one. It does not emit aboutToShow, so the menu should come from Prepared.
    static QAction* Action(QMenu* menu, int id) {
        for (QAction* a : menu->actions()) {
            if (ActionCommand(a) == id && !a->menu())
                return a;
            if (a->menu())
                if (QAction* sub = Action(a->menu(), id))
                    return sub;
        }
        return nullptr;
    }

    // Emits what opening the menu would emit, so entries follow the present focus and view. Call
    // it again after either changes.
    static QMenu* Prepared(MainWindow& w, int pos) {
        QMenu* menu = w.TopMenu(pos);
        emit menu->aboutToShow();
        return menu;
    }

    // Declared first so it is destroyed last, after the settings and the store that use files in
    // it.
    QTemporaryDir m_tmp;
    UString m_dir;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(MainWindowTest, StartsWithThePathAndShowsItsItems) {
    auto w = Open(m_dir);
    EXPECT_EQ(w->objectName(), "Tarnel::FM");
    EXPECT_EQ(w->NumPanels(), 1);
    EXPECT_EQ(w->FocusedPanel(), 0);
    PanelWidget* p = w->Panel(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->objectName(), "panel1000");
    EXPECT_NE(p->findChild<QTableView*>("list1001"), nullptr);
    EXPECT_NE(p->findChild<QStatusBar*>("status1004"), nullptr);
    // Folders come before files, each group by name; later tests count rows by this order.
    EXPECT_EQ(Names(p), (QStringList{"sub1", "sub2", "a.txt", "b.txt", "c.dat"}));
    EXPECT_EQ(p->findChild<PathBox*>("path1003")->currentText(), Q(m_dir));
    // The focused first item does not count as selected.
    EXPECT_EQ(Status(p, 0), "0 / 5 object(s) selected");
    EXPECT_TRUE(w->windowTitle().contains(Q(m_dir)));
    EXPECT_TRUE(p->CurrentView()->hasFocus());

    // Leaves a picture of the window beside the test program; each run overwrites it.
    const QString shot = QCoreApplication::applicationDirPath() + "/tnFM-main-window.png";
    EXPECT_TRUE(w->grab().save(shot));
}

TEST_F(MainWindowTest, RelativeStartPathIsTakenAgainstTheCurrentFolder) {
    const QString saved = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back right after the window
    // opens, before any check can fail.
    ASSERT_TRUE(QDir::setCurrent(m_tmp.path()));
    auto w = Open(u"dir/sub1/../sub2");
    QDir::setCurrent(saved);
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_dir + u"sub2/");
}

TEST_F(MainWindowTest, KeysMoveSelectEnterAndLeaveFolders) {
    auto w = Open(m_dir);
    PanelWidget* p = w->Panel(0);
    QAbstractItemView* view = p->CurrentView();
    QTest::keyClick(view, Qt::Key_End);
    EXPECT_EQ(FocusedName(p), "c.dat");
    QTest::keyClick(view, Qt::Key_Home);
    // Home goes to row 0 and Down to row 1, which is sub2.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(FocusedName(p), "sub2");
    // Extends from sub2 to a.txt, which makes two selected items.
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Status(p, 0), "2 / 5 object(s) selected");
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Status(p, 0), "5 / 5 object(s) selected");
    // Inverting a full selection of 5 leaves none.
    QTest::keyClick(view, Qt::Key_Asterisk, Qt::KeypadModifier);  // grey * inverts
    EXPECT_EQ(Status(p, 0), "0 / 5 object(s) selected");

    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_dir + u"sub1/");
    EXPECT_EQ(Names(p), (QStringList{"deeper", "inner.txt"}));
    // The view is asked for again after each change of folder instead of using the earlier
    // pointer.
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);
    EXPECT_EQ(p->CurrentPath(), m_dir);
    // Going up puts the focus on the folder just left, not on the first row.
    EXPECT_EQ(FocusedName(p), "sub1");

    // Ctrl+PgDn on a file opens nothing (no archive support here); Ctrl+PgUp goes up.
    QTest::keyClick(p->CurrentView(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(p->CurrentPath(), FromQ(QDir(m_tmp.path()).absolutePath()) + u"/");
    EXPECT_EQ(FocusedName(p), "dir");
}

TEST_F(MainWindowTest, CtrlCPutsTheSelectedNamesOnTheClipboard) {
    auto w = Open(m_dir);
    QAbstractItemView* view = w->Panel(0)->CurrentView();
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    // Shift+Down from the first row selects two rows; their names are joined with CR LF and there
    // is no line break at the end.
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "sub1\r\nsub2");
}

TEST_F(MainWindowTest, BookmarksWithAltAndRightCtrl) {
    auto w = Open(m_dir + u"sub1/");
    QAbstractItemView* view = w->Panel(0)->CurrentView();
    // Stores the current folder, sub1, in slot 3. The panel then moves away, so opening the
    // bookmark later makes a visible difference.
    QTest::keyClick(view, Qt::Key_3, Qt::AltModifier | Qt::ShiftModifier);
    w->Panel(0)->BindAndRefresh(m_dir);
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_dir);

    QMenu* fav = Prepared(*w, 3);
    ASSERT_NE(Action(fav, 833), nullptr);
    // Slot n has command 830 + n, so slot 3 is 833. The text is the path, a tab and the shortcut;
    // an empty slot shows "-".
    EXPECT_EQ(Action(fav, 833)->text(), Q(m_dir + u"sub1/\tAlt+3"));
    EXPECT_EQ(Action(fav, 830)->text(), "-\tAlt+0");

    // Right Ctrl with a digit opens the bookmark; left Ctrl+3 would be a list mode.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0x69, 0xFFE4, 0);
    // Qt reports the same key for both Ctrl keys, so the event carries native codes that mark the
    // right one. It is sent by hand because keyClick cannot pass them.
    QCoreApplication::sendEvent(view, &press);
    QTest::keyClick(view, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_dir + u"sub1/");
    // Ctrl+2 gives mode 1 elsewhere in these tests, so an unchanged mode 3 shows the digit was not
    // taken as a list mode.
    EXPECT_EQ(w->Panel(0)->ListMode(), 3);
}

TEST_F(MainWindowTest, SettingsSurviveARestart) {
    // Declared outside the block because the window that supplies it is gone by the time it is
    // compared.
    QRect geometry;
    {
        auto w = Open(m_dir);
        QAbstractItemView* view = w->Panel(0)->CurrentView();
        QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);  // small icons
        EXPECT_EQ(w->Panel(0)->ListMode(), 1);
        // Asks for the current view again, since the list mode has just changed.
        QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_F9);
        EXPECT_EQ(w->NumPanels(), 2);
        ASSERT_NE(w->Panel(1), nullptr);
        w->Panel(0)->BindAndRefresh(m_dir + u"sub1/");
        w->Panel(1)->BindAndRefresh(m_dir + u"sub2/");
        w->resize(900, 500);
        // Lets the new window size reach the layout before the splitter is dragged.
        QCoreApplication::processEvents();
        w->Area()->DragTo(300);
        geometry = w->geometry();
        w->close();
    }
    NewStore();
    // An empty start path makes the window fall back on the saved panel paths.
    auto w = Open(UString());
    EXPECT_EQ(w->NumPanels(), 2);
    EXPECT_EQ(w->Panel(0)->ListMode(), 1);
    // Only the left panel's mode was changed, so the right one must come back with 3.
    EXPECT_EQ(w->Panel(1)->ListMode(), 3);
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_dir + u"sub1/");
    EXPECT_EQ(w->Panel(1)->CurrentPath(), m_dir + u"sub2/");
    // Only the size is compared, not the position on screen.
    EXPECT_EQ(w->geometry().size(), geometry.size());
    EXPECT_EQ(w->Area()->Splitter().Pos(), 300);
}

TEST_F(MainWindowTest, MenusShowTheRightEnabledState) {
    auto w = Open(m_dir);
    QMenu* file = Prepared(*w, 0);
    ASSERT_NE(Action(file, 540), nullptr);
    EXPECT_TRUE(Action(file, 540)->isEnabled());  // sub1 is focused
    EXPECT_EQ(Action(file, 540)->text(), "&Open\tEnter");
    EXPECT_TRUE(Action(file, 542)->isEnabled());  // Open Outside
    // Split, combine and link want one file (or item) operated; sub1 is a folder.
    for (int id : {549, 550, 558}) EXPECT_FALSE(Action(file, id)->isEnabled()) << id;
    for (int id : {545, 546, 547, 548, 551, 552, 555, 556, 102})
        EXPECT_TRUE(Action(file, id)->isEnabled()) << id;
    // The entry is left out altogether, not just greyed.
    EXPECT_EQ(Action(file, 554), nullptr);  // no Diff program set
    EXPECT_TRUE(Action(file, 8)->isEnabled());

    // On a file, Open and Open Inside try it as an archive.
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_End);
    // The state was worked out for sub1; the menu must be prepared again now that the focus is on
    // a file.
    file = Prepared(*w, 0);
    EXPECT_TRUE(Action(file, 540)->isEnabled());
    EXPECT_TRUE(Action(file, 541)->isEnabled());

    QMenu* view = Prepared(*w, 2);
    EXPECT_TRUE(Action(view, 703)->isChecked());
    EXPECT_TRUE(Action(view, 710)->isChecked());
    EXPECT_FALSE(Action(view, 732)->isChecked());
    EXPECT_TRUE(Action(view, 750)->isChecked());
    EXPECT_EQ(Action(view, 736)->text(), "Folders History...\tAlt+F12");
    Action(view, 712)->trigger();  // sort by date: newest first
    EXPECT_EQ(w->Panel(0)->SortId(), 12);
    // Choosing the date sort starts in descending order, with no second click to reverse it.
    EXPECT_FALSE(w->Panel(0)->List().Ascending());
    Action(view, 732)->trigger();
    view = Prepared(*w, 2);
    EXPECT_TRUE(Action(view, 732)->isChecked());
    EXPECT_TRUE(Action(view, 712)->isChecked());
    EXPECT_EQ(w->NumPanels(), 2);
    QMenu* time = nullptr;
    // Action never returns an entry that holds a submenu, so the time menu is looked for here by
    // its own command.
    for (QAction* a : view->actions())
        if (a->menu() && ActionCommand(a) == 760)
            time = a->menu();
    ASSERT_NE(time, nullptr);
    // The title is a date that begins with the year, so "20" holds up to 2099.
    EXPECT_TRUE(time->title().startsWith("20"));
    EXPECT_EQ(time->actions().size(), 7);

    QMenu* tools = Prepared(*w, 4);
    EXPECT_TRUE(Action(tools, 900)->isEnabled());
}

TEST_F(MainWindowTest, ToolbarButtonsAndFlags) {
    auto w = Open(m_dir);
    ASSERT_NE(w->ToolBar(), nullptr);
    QList<QAction*> buttons = w->ToolBar()->actions();
    ASSERT_EQ(buttons.size(), 8);
    EXPECT_EQ(buttons[0]->toolTip(), "Add");
    EXPECT_EQ(buttons[6]->toolTip(), "Info");
    EXPECT_EQ(buttons[7]->toolTip(), "Find");
    EXPECT_EQ(w->ToolBar()->iconSize(), QSize(48, 36));
    EXPECT_TRUE(buttons[3]->isEnabled());  // copy
    // Each of these commands flips its flag, so the results depend on all of them being on at the
    // start. The toolbar is asked for again after each one, because the earlier button list may no
    // longer apply.
    w->RunCommand(752);                    // small buttons
    EXPECT_EQ(w->ToolBar()->iconSize(), QSize(24, 24));
    EXPECT_EQ(w->ToolBar()->actions()[0]->property("tnBitmap").toInt(), 150);
    w->RunCommand(750);  // archive toolbar off
    // The archive toolbar had 3 of the 8 buttons, so 5 remain.
    EXPECT_EQ(w->ToolBar()->actions().size(), 5);
    w->RunCommand(751);  // standard toolbar off: no toolbar at all
    EXPECT_EQ(w->ToolBar(), nullptr);
    // The layout closes the gap only once events are handled; after that the panels start right
    // under the menu bar.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->Area()->mapTo(w.get(), QPoint(0, 0)).y(), w->menuBar()->height());
    // The flags were saved.
    const ToolbarFlags saved = m_settings->ReadToolbars(false);
    EXPECT_FALSE(saved.showArchiveToolbar);
    EXPECT_FALSE(saved.showStandardToolbar);
    EXPECT_FALSE(saved.largeButtons);
}

TEST_F(MainWindowTest, TabAndAltKeysWorkOnTheOtherPanel) {
    auto w = Open(m_dir);
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_F9);
    ASSERT_EQ(w->NumPanels(), 2);
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    EXPECT_TRUE(right->isEnabled());
    EXPECT_TRUE(right->findChild<QToolButton*>("toolbar1102")->isEnabled());
    // Opens the focused folder in the other panel, while this panel stays where it is.
    QTest::keyClick(left->CurrentView(), Qt::Key_Right, Qt::AltModifier);  // sub1 is focused
    EXPECT_EQ(right->CurrentPath(), m_dir + u"sub1/");
    EXPECT_EQ(left->CurrentPath(), m_dir);
    QTest::keyClick(right->CurrentView(), Qt::Key_Backspace);
    // Two steps up from sub1: first dir, then the temporary folder. The right panel is now away
    // from dir, so the next key has something to change.
    QTest::keyClick(right->CurrentView(), Qt::Key_Backspace);
    EXPECT_NE(right->CurrentPath(), m_dir);
    // Brings the other panel to this panel's own folder.
    QTest::keyClick(left->CurrentView(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(right->CurrentPath(), m_dir);
    QTest::keyClick(left->CurrentView(), Qt::Key_Tab);
    EXPECT_EQ(w->FocusedPanel(), 1);
    // F9 again hides the panel that is not focused.
    QTest::keyClick(right->CurrentView(), Qt::Key_F9);
    EXPECT_EQ(w->NumPanels(), 1);
    // The hidden panel still exists, so the pointer stays usable; it is only invisible and
    // disabled.
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isVisible());
}

TEST_F(MainWindowTest, AltF12ShowsTheFoldersHistory) {
    auto w = Open(m_dir + u"sub1/");
    // Together with the start folder this makes three history entries, newest first: dir, sub2,
    // sub1.
    w->Panel(0)->BindAndRefresh(m_dir + u"sub2/");
    w->Panel(0)->BindAndRefresh(m_dir);
    bool seen = false;
    // Set before the key is sent, because the dialog blocks inside keyClick. The timer fires in
    // the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        // Without this flag the test could pass even if no dialog had opened.
        seen = true;
        EXPECT_EQ(dlg->windowTitle(), "Folders History");
        auto* list = dlg->findChild<QListWidget*>("c100");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), Q(m_dir));
        list->setCurrentRow(2);  // sub1, the oldest
        QTest::keyClick(list, Qt::Key_Delete);
        // With sub1 deleted from row 2, sub2 is still in row 1; accepting opens the selected
        // folder.
        list->setCurrentRow(1);  // sub2
        dlg->accept();
    });
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_F12, Qt::AltModifier);
    EXPECT_TRUE(seen);
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_dir + u"sub2/");
}

TEST(FmApplicationTest, ExceptionTexts) {
    // Throws any value by its own type, so one helper covers each kind of exception. A string
    // literal arrives as const char*.
    auto text = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            // current_exception() holds the thrown value only inside the handler, so the text is
            // made here.
            return FmApplication::ExceptionText(std::current_exception());
        }
    };
    EXPECT_EQ(text(std::bad_alloc()), u"The system cannot allocate the required amount of memory");
    EXPECT_EQ(text(UString(u"wide text")), u"wide text");
    EXPECT_EQ(text("narrow text"), u"narrow text");
    EXPECT_EQ(text(-42), u"Error: -42");
    // A double is not one of the types with a text of their own, so the general message is used.
    EXPECT_EQ(text(3.5), u"Unknown error");
}

// Each panel comes back with its own sort: the right one sorted by size does not sort the
// left one by size after a restart, in either order of saving.
TEST_F(MainWindowTest, EachPanelKeepsItsOwnSortOverARestart) {
    {
        auto w = Open(m_dir);
        ASSERT_TRUE(w->RunCommand(CommandId::TwoPanels));
        ASSERT_EQ(w->NumPanels(), 2);
        // The sort command acts on the focused panel, so the focus goes to the right one first.
        QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_Tab);
        ASSERT_EQ(w->FocusedPanel(), 1);
        ASSERT_TRUE(w->RunCommand(CommandId::SortBySize));
        EXPECT_EQ(w->Panel(1)->SortId(), 7);
        // The left panel keeps sort 4 while the right one changes to 7.
        EXPECT_EQ(w->Panel(0)->SortId(), 4);
        w->close();
    }
    {
        // The first window was destroyed at the end of its block, so the new store reads finished
        // settings.
        NewStore();
        auto w = Open(m_dir);
        ASSERT_EQ(w->NumPanels(), 2);
        EXPECT_EQ(w->Panel(0)->SortId(), 4);
        EXPECT_EQ(w->Panel(1)->SortId(), 7);
        // Now the left panel changes its sort and saves last.
        QTest::keyClick(w->Panel(1)->CurrentView(), Qt::Key_Tab);
        ASSERT_EQ(w->FocusedPanel(), 0);
        ASSERT_TRUE(w->RunCommand(CommandId::SortByDate));
        w->close();
    }
    NewStore();
    auto w = Open(m_dir);
    // The left panel's new sort must survive while the right one's 7, saved a session earlier, is
    // not overwritten.
    EXPECT_EQ(w->Panel(0)->SortId(), 12);
    EXPECT_EQ(w->Panel(1)->SortId(), 7);
}

TEST_F(MainWindowTest, ExistingFileThatIsNoArchiveStopsTheStart) {
    CommandLineArgs args;
    args.Path = m_dir + u"a.txt";
    // Built directly and not through Open, because Create is expected to fail here and its result
    // is what the test checks.
    MainWindow w(args, *m_settings);
    EXPECT_NE(w.Create(), S_OK);
    EXPECT_EQ(w.CreateFailureText(), u"Cannot open file '" + m_dir + u"a.txt' as archive");
}

TEST_F(MainWindowTest, DetailsHomeAndEndMoveFocusHighlightAndOpenedItemTogether) {
    // Names run from many00.txt to many59.txt, padded so they sort in number order. With the 5
    // items already there the list has 65 rows, too many for a window 300 high, so End and Home
    // have to scroll.
    for (int i = 0; i < 60; i++) {
        QFile f(Q(m_dir) + QStringLiteral("many%1.txt").arg(i, 2, 10, QChar('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto w = Open(m_dir);
    w->resize(500, 300);
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(p->ListMode(), 3);
    QTableView* table = p->DetailsView();
    const int last = p->Model()->rowCount() - 1;
    // Four things must agree on the row: the view's current index, a selection of exactly one row,
    // the panel's own focused row, and the row being fully inside the visible area.
    auto agree = [&](int row) {
        EXPECT_EQ(table->currentIndex().row(), row);
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].row(), row);
        EXPECT_EQ(p->List().FocusedRow(), row);
        const QRect cell = table->visualRect(p->Model()->index(row, 0));
        EXPECT_TRUE(table->viewport()->rect().contains(cell)) << row;
    };
    QTest::keyClick(table, Qt::Key_End);
    agree(last);
    QTest::keyClick(table, Qt::Key_Home);
    agree(0);
    QTest::keyClick(table, Qt::Key_End);
    QTest::keyClick(table, Qt::Key_Home, Qt::ShiftModifier);
    // Shift+Home from the last row selects all rows: 64 + 1 = 65.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), last + 1);
    // End without Shift drops the large selection and leaves a single row.
    QTest::keyClick(table, Qt::Key_End);
    agree(last);
    // Enter opens the highlighted item: here a file that is no archive, so nothing moves;
    // from the top it is the first folder.
    QTest::keyClick(table, Qt::Key_Home);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_dir + u"sub1/");
}

TEST_F(MainWindowTest, CtrlLTypesAPathAndCtrlQQuits) {
    auto w = Open(m_dir + u"sub1/");
    PanelWidget* p = w->Panel(0);
    QTest::keyClick(p->CurrentView(), Qt::Key_L, Qt::ControlModifier);
    auto* box = p->findChild<PathBox*>("path1003");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->lineEdit()->hasFocus());
    // The old path is fully selected, so the typed text replaces it.
    EXPECT_EQ(box->lineEdit()->selectedText(), Q(m_dir + u"sub1/"));
    // The relative path is taken against the panel's folder, so from sub1 it leads to its
    // neighbour sub2.
    QTest::keyClicks(box->lineEdit(), "../sub2");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_dir + u"sub2/");
    EXPECT_TRUE(box->currentText() == Q(m_dir + u"sub2/"));

    QTest::keyClick(p->CurrentView(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w->isVisible());
    // The path is already in the settings after quitting, without the window being destroyed
    // first.
    EXPECT_EQ(m_settings->ReadPanelPath(0), m_dir + u"sub2/");
}

// On a German layout Shift+6 types "&" and Shift+7 types "/": the digit key itself sets
// the bookmark, and a typed "/" opens the root list.
TEST_F(MainWindowTest, BookmarkKeysAndSlashFollowTheKeyNotTheLayout) {
    auto w = Open(m_dir + u"sub1/");
    QAbstractItemView* view = w->Panel(0)->CurrentView();
    // The key code says "&", so only the native code 15 can tell that this is the 6 key.
    QKeyEvent six(QEvent::KeyPress, Qt::Key_Ampersand, Qt::AltModifier | Qt::ShiftModifier, 15, '&',
                  0, QStringLiteral("&"));
    QCoreApplication::sendEvent(view, &six);
    EXPECT_EQ(w->App().Lists().Bookmark(6), m_dir + u"sub1/");
    // Slot 7 stays empty, so the event set only the slot of its own key.
    EXPECT_EQ(w->App().Lists().Bookmark(7), u"");
    // This event has no Alt, so the typed character counts and not the digit on the key.
    QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::ShiftModifier, 16, '/', 0,
                    QStringLiteral("/"));
    QCoreApplication::sendEvent(view, &slash);
    EXPECT_EQ(w->Panel(0)->List().Kind(), FolderKind::Drives);
}

TEST_F(MainWindowTest, AlternateStreamsIsOfferedOnDisk) {
    auto w = Open(m_dir);
    QAction* streams = Action(Prepared(*w, 0), 559);
    ASSERT_NE(streams, nullptr);
    EXPECT_TRUE(streams->isEnabled());
}

TEST_F(MainWindowTest, AFolderDeletedFromOutsideLeavesANoteInTheStatusBar) {
    auto w = Open(m_dir + u"sub1/deeper/");
    PanelWidget* p = w->Panel(0);
    // Removes the parent of the shown folder as well, so the refresh has to climb two levels to
    // reach one that still exists.
    ASSERT_TRUE(QDir(Q(m_dir + u"sub1")).removeRecursively());
    QTest::keyClick(p->CurrentView(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(p->CurrentPath(), m_dir);
    EXPECT_TRUE(Status(p, 3).contains("no longer exists")) << Status(p, 3).toStdString();
    // The note names the folder that was shown, not the one the panel ended up in.
    EXPECT_TRUE(Status(p, 3).contains(Q(m_dir + u"sub1/deeper/")));
    EXPECT_EQ(p->findChild<PathBox*>("path1003")->currentText(), Q(m_dir));
}

TEST_F(MainWindowTest, FirstStartWithNothingSavedShowsTheHomeFolder) {
    const QByteArray home = qgetenv("HOME");
    // The variable is changed only while the window starts, then put back so later tests see the
    // real home folder.
    qputenv("HOME", UToUtf8(m_dir).c_str());
    auto w = Open(UString());
    qputenv("HOME", home);
    PanelWidget* p = w->Panel(0);
    EXPECT_EQ(p->CurrentPath(), m_dir);
    EXPECT_EQ(p->findChild<PathBox*>("path1003")->currentText(), Q(m_dir));
    // The window was started with an empty path, which must not end up in the history.
    for (const UString& entry : w->App().Lists().History()) EXPECT_FALSE(entry.empty());
}

// The view's current item is the panel's focused item after start, entering a folder and
// leaving it by "..", and it is drawn focused in the panel that takes the keys, also while
// the window is not active (where no widget has the keyboard focus); the other panel's
// current item is not.
TEST_F(MainWindowTest, FocusedItemIsTheViewsCurrentOneAndShowsItsFrameInTheActivePanel) {
    auto w = Open(m_dir);
    PanelWidget* p = w->Panel(0);
    // Asks the delegate how it would draw the current item. The option starts with State_Enabled
    // alone, so a focus flag in the result was put there by the delegate. The check is an EXPECT
    // with an early return because the lambda returns a value.
    const auto frameShown = [](PanelWidget* panel) {
        QAbstractItemView* view = panel->CurrentView();
        auto* delegate = dynamic_cast<PanelItemDelegate*>(view->itemDelegate());
        EXPECT_NE(delegate, nullptr);
        if (!delegate)
            return false;
        QStyleOptionViewItem option;
        option.widget = view;
        option.state = QStyle::State_Enabled;
        delegate->initStyleOption(&option, view->currentIndex());
        return bool(option.state & QStyle::State_HasFocus);
    };
    const auto expectFocused = [&](const char* when, const QString& name) {
        const QModelIndex current = p->CurrentView()->currentIndex();
        ASSERT_TRUE(current.isValid()) << when;
        // The view and the panel each keep a focused row; both must point to the same one.
        EXPECT_EQ(current.row(), p->List().FocusedRow()) << when;
        EXPECT_EQ(FocusedName(p), name) << when;
        EXPECT_TRUE(frameShown(p)) << when;
    };
    expectFocused("start", "sub1");
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    ASSERT_EQ(p->CurrentPath(), m_dir + u"sub1/");
    expectFocused("entered", "deeper");

    ViewOptions options = w->App().Options();
    options.showDots = true;
    p->SetViewOptions(options);
    // The new option shows in the list only after a refresh, which adds the ".." row at the top.
    p->RefreshKeepingSelection(false);
    QTest::keyClick(p->CurrentView(), Qt::Key_Home);
    ASSERT_EQ(FocusedName(p), "..");
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    ASSERT_EQ(p->CurrentPath(), m_dir);
    expectFocused("left", "sub1");

    // Another window takes the activation: the panel keeps its frame, in every list mode.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Makes sure the keyboard focus is really gone, so a frame seen below cannot come from it.
    ASSERT_FALSE(p->CurrentView()->hasFocus());
    // frameShown asks for the current view on each call, so every mode is checked on the view it
    // uses.
    for (int mode : {3, 0, 1, 2}) {
        p->SetListMode(mode);
        EXPECT_TRUE(frameShown(p)) << mode;
    }
    p->SetListMode(3);
    other.close();
    w->activateWindow();
    // The keys below depend on the main window being active again, so the test waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

    // With two panels only the one that takes the keys shows its frame.
    QTest::keyClick(p->CurrentView(), Qt::Key_F9);
    ASSERT_EQ(w->NumPanels(), 2);
    PanelWidget* right = w->Panel(1);
    // The right panel does have a current item, so its missing frame is not simply due to having
    // nothing to draw.
    ASSERT_TRUE(right->CurrentView()->currentIndex().isValid());
    EXPECT_TRUE(frameShown(p));
    EXPECT_FALSE(frameShown(right));
    QTest::keyClick(p->CurrentView(), Qt::Key_Tab);
    EXPECT_FALSE(frameShown(p));
    EXPECT_TRUE(frameShown(right));
}

}  // namespace
