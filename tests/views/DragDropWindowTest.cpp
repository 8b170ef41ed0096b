// Drag and drop through the real window: drops from another program (synthesised drop
// events carrying text/uri-list or text/plain), the drop menu, refused URLs, drops onto
// archive items and outside the panels (the compression tool, a fake that records what
// it gets), the drop target highlight and scrolling, and drags out of a panel: archive
// items are extracted only when the target asks for the list, and a completed drop
// clears the marks.
#include <gtest/gtest.h>

#include "PanelProbe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <cstring>

#include <fstream>

#include "WindowSupport.h"
#include "integration/FakeToolSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/DropRules.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelDragDrop.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/App.h"
#include "shell/views/MainWindow.h"
#include "ui/OperationQuestions.h"
#include "ui/views/DiagMessagesDialog.h"
#include "ui/views/ProgressDialog.h"
#include "ui/views/TranslateDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

/// A private runtime folder for the whole test process, as a session gives one: drag
/// sources listen in it.
const std::string kRuntimeDir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-run-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    return dir;
}();

/// The drag data as a window of another process sees it: the same formats, read on
/// request from the source, but not the source's own object.
class ForeignMime final : public QMimeData {
  public:
    explicit ForeignMime(const QMimeData* from) : m_from(from) {}
    QStringList formats() const override { return m_from->formats(); }
    bool hasFormat(const QString& type) const override { return m_from->hasFormat(type); }
    /// Replaces what the private record says.
    QByteArray record;

  protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type == kGetTransferType && !record.isNull())
            return record;
        return m_from->data(type);
    }

  private:
    const QMimeData* m_from;
};

class DragDropWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.File("src/docs/readme.txt", "hello\n");
        tree.File("src/top.txt", "top\n");
        tree.File("drop/new file.txt", "dropped\n");
        tree.File("drop/second.txt", "second\n");
        tree.Folder("work/sub");
        // Temporary folders of this test stay apart from those of other tests.
        tree.Folder("tmp");
        setenv("TMPDIR", tree.Path("tmp").c_str(), 1);
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        setenv("TN_FAKE_TOOL_LOG", tree.Path("record").c_str(), 1);
    }
    void TearDown() override { unsetenv("TN_FAKE_TOOL_LOG"); }
    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        auto w = OpenMainWindow(tree.UPath(rel), *m_settings);
        w->App().SetToolPath(Utf8ToU(fake_tool::Path()));
        return w;
    }
    /// What the fake compression tool was started with.
    std::vector<std::string> ToolRecord() { return fake_tool::Record(tree.Path("record")); }
    /// A real drag: the buttons are held while it moves and are up at the drop.
    static void DragAndDrop(QWidget* target, QMimeData* data, Qt::MouseButtons buttons, QPoint pos,
                            Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::NoButton, keys);
        QApplication::sendEvent(target, &drop);
    }
    static QPoint RowCenter(PanelWidget* p, const QString& name) {
        const int row = int(Names(p).indexOf(name));
        EXPECT_GE(row, 0) << name.toStdString();
        return p->CurrentView()->visualRect(p->Model()->index(row, 0)).center();
    }
    static int32_t ItemOf(PanelWidget* p, const QString& name) {
        return p->List().RowItem(size_t(Names(p).indexOf(name)));
    }
    /// A drag from another program entering the list and dropped at `pos`.
    static void DropOn(PanelWidget* p, QMimeData* data, Qt::MouseButtons buttons = Qt::LeftButton,
                       Qt::KeyboardModifiers keys = Qt::NoModifier, QPoint pos = QPoint(5, 5)) {
        QWidget* viewport = p->CurrentView()->viewport();
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(viewport, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(viewport, &drop);
    }
    std::string Listing(const std::string& tar) {
        EXPECT_TRUE(RunIn(tree.Path("work"), "tar -tf " + tar + " | sort > ../listing"));
        return tree.Read("listing");
    }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(DragDropWindowTest, FilesFromAnotherProgramAreAddedToTheArchiveAfterAsking) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), (QStringList{"docs", "top.txt"}));

    // A file manager offers percent-encoded file URLs.
    QMimeData data;
    // The space in "new file.txt" travels as %20, so this name also checks that the panel decodes
    // what it receives.
    const std::string list =
        MakeUriList({tree.UPath("drop/new file.txt"), tree.UPath("drop/second.txt")});
    data.setData("text/uri-list", QByteArray(list.data(), qsizetype(list.size())));
    ModalDriver confirm;
    const QString path = Q(tree.UPath("work/a.tar/"));
    confirm.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                 [path](QWidget* m) {
                     auto* b = qobject_cast<QMessageBox*>(m);
                     EXPECT_EQ(b->windowTitle(), "Confirm File Copy");
                     // The question must name the archive's own path as the destination, not the
                     // folder that holds it.
                     EXPECT_EQ(b->text(), "Copy to:\n" + path +
                                              "\nAre you sure you want to copy files to archive ?");
                     b->button(QMessageBox::Yes)->click();
                 });
    DropOn(p, &data, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(confirm.Done());
    // Checked twice: here in the panel's refreshed list and then in the archive itself as tar
    // reads it.
    EXPECT_EQ(Names(p), (QStringList{"docs", "new file.txt", "second.txt", "top.txt"}));
    EXPECT_NE(Listing("a.tar").find("new file.txt\n"), std::string::npos);
    // Copied, not moved.
    EXPECT_TRUE(tree.Exists("drop/new file.txt"));

    // text/plain with paths works too; No leaves the archive alone.
    QMimeData plain;
    plain.setText(Q(tree.UPath("src/top.txt")));
    ModalDriver refuse;
    refuse.Then(
        [](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
        [](QWidget* m) { qobject_cast<QMessageBox*>(m)->button(QMessageBox::No)->click(); });
    DropOn(p, &plain);
    EXPECT_TRUE(refuse.Done());
    // The four entries are those left by the first drop.
    EXPECT_EQ(Names(p).size(), 4);
}

TEST_F(DragDropWindowTest, UrlsThatAreNotLocalFilesAreRefused) {
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    QMimeData data;
    // Neither entry has the file scheme, so nothing in the list can be used. The drag is still
    // accepted on entering, as DropOn() expects; the refusal comes with the drop.
    data.setData("text/uri-list", "https://example.org/a.txt\r\nsmb://host/share/b\r\n");
    ModalDriver box;
    box.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
             [](QWidget* m) {
                 auto* b = qobject_cast<QMessageBox*>(m);
                 EXPECT_TRUE(b->text().contains("Only local files")) << b->text().toStdString();
                 b->button(QMessageBox::Ok)->click();
             });
    DropOn(p, &data);
    EXPECT_TRUE(box.Done());
    EXPECT_EQ(Names(p), QStringList{"sub"});
}

TEST_F(DragDropWindowTest, FilesDroppedOnAFolderItemGoIntoIt) {
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), QStringList{"sub"});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/new file.txt")))});
    // The only item is in row 0. Its rectangle stays valid for the first two drops because they
    // put files inside "sub" and leave the list as it is.
    const QRect sub = p->CurrentView()->visualRect(p->Model()->index(0, 0));
    // Ctrl copies; Shift moves.
    DropOn(p, &data, Qt::LeftButton, Qt::ControlModifier, sub.center());
    EXPECT_EQ(tree.Read("work/sub/new file.txt"), "dropped\n");
    EXPECT_TRUE(tree.Exists("drop/new file.txt"));
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});
    // The same kind of drop with Shift: the file must arrive and also be gone from where it was.
    DropOn(p, &data, Qt::LeftButton, Qt::ShiftModifier, sub.center());
    EXPECT_EQ(tree.Read("work/sub/second.txt"), "second\n");
    EXPECT_FALSE(tree.Exists("drop/second.txt"));
    // Away from any item: into the folder shown.
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("src/top.txt")))});
    // The point lies well below the single row, so no item is under it.
    DropOn(p, &data, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 300));
    EXPECT_EQ(tree.Read("work/top.txt"), "top\n");
    EXPECT_EQ(Names(p), (QStringList{"sub", "top.txt"}));
}

// A right-button drag: the button is only known while the drag moves, not at the drop.
TEST_F(DragDropWindowTest, ARightButtonDragOffersTheDropMenu) {
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    QWidget* viewport = p->CurrentView()->viewport();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});
    const QStringList menu = {"Copy", "Move", "Add to archive...", "-", "Cancel"};

    QStringList entries;
    QTimer::singleShot(50, [&] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->objectName(), "dropMenu");
        for (QAction* a : m->actions())
            entries << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
        m->actions().last()->trigger();  // Cancel
        m->close();
    });
    DragAndDrop(viewport, &data, Qt::RightButton, QPoint(5, 300));
    EXPECT_EQ(entries, menu);
    EXPECT_EQ(Names(p), QStringList{"sub"});
    EXPECT_TRUE(tree.Exists("drop/second.txt"));

    // Without keys a left-button drop on the same disk would move: Copy shows that the
    // menu decided.
    QTimer::singleShot(50, [] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(m);
        m->actions().at(0)->trigger();  // Copy
        m->close();
    });
    DragAndDrop(viewport, &data, Qt::RightButton, QPoint(5, 300));
    EXPECT_EQ(tree.Read("work/second.txt"), "second\n");
    EXPECT_TRUE(tree.Exists("drop/second.txt"));

    // "Add to archive..." hands the files to the compression tool's Add dialog, for a new
    // archive in the folder the drop went to.
    QTimer::singleShot(50, [] {
        auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(m);
        m->actions().at(2)->trigger();
        m->close();
    });
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/new file.txt")))});
    DragAndDrop(viewport, &data, Qt::RightButton, QPoint(5, 300));
    const auto lines = ToolRecord();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "arg:a");
    EXPECT_EQ(lines[1].substr(0, 12), "arg:-i#tnMap");
    EXPECT_EQ(lines[2], "arg:-ad");
    EXPECT_EQ(lines[3], "arg:-saa");
    EXPECT_EQ(lines[4], "arg:--");
    EXPECT_EQ(lines[5], "arg:" + tree.Path("work/new file"));
    EXPECT_EQ(lines[6], "path:" + tree.Path("drop/new file.txt"));
    EXPECT_TRUE(tree.Exists("drop/new file.txt"));
}

// Files dropped onto an archive file item go to the compression tool, which adds them to
// that archive; while the drag moves, the item under the cursor is the drop target.
TEST_F(DragDropWindowTest, FilesDroppedOnAnArchiveItemAreAddedToIt) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/pack.tar top.txt"));
    tree.File("work/notes.txt", "notes\n");
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), (QStringList{"sub", "notes.txt", "pack.tar"}));
    auto* dnd = p->findChild<PanelDragDrop*>();
    QWidget* viewport = p->CurrentView()->viewport();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/new file.txt"))),
                  QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});

    // The highlight follows the cursor: folders and archives, not other files.
    struct Over {
        QPoint pos;
        int32_t item;
    } overs[] = {{RowCenter(p, "sub"), ItemOf(p, "sub")},
                 {RowCenter(p, "notes.txt"), -1},
                 {QPoint(5, 300), -1},
                 {RowCenter(p, "pack.tar"), ItemOf(p, "pack.tar")}};
    QDragEnterEvent enter(overs[0].pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    auto* frame = viewport->findChild<QWidget*>("dropTarget");
    for (const Over& o : overs) {
        QDragMoveEvent move(o.pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        EXPECT_TRUE(move.isAccepted());
        EXPECT_EQ(dnd->HighlightedItem(), o.item) << o.pos.y();
        frame = viewport->findChild<QWidget*>("dropTarget");
        ASSERT_TRUE(frame || o.item < 0);
        if (frame) {
            EXPECT_EQ(frame->isVisible() && frame->geometry().contains(o.pos), o.item >= 0);
        }
    }
    QDropEvent drop(QPointF(overs[3].pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::NoButton,
                    Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_EQ(dnd->HighlightedItem(), -1);
    EXPECT_FALSE(frame->isVisible());
    const auto lines = ToolRecord();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "arg:a");
    EXPECT_EQ(lines[2], "arg:-ad");
    EXPECT_EQ(lines[3], "arg:-saa");
    EXPECT_EQ(lines[5], "arg:" + tree.Path("work/pack.tar"));
    EXPECT_EQ(lines[6], "path:" + tree.Path("drop/new file.txt"));
    EXPECT_EQ(lines[7], "path:" + tree.Path("drop/second.txt"));
    // Neither copied beside the archive nor moved away.
    EXPECT_FALSE(tree.Exists("work/second.txt"));
    EXPECT_TRUE(tree.Exists("drop/second.txt"));
}

// Outside every panel (the toolbar) a drop makes a new archive with the compression tool
// in the focused panel's folder; over a panel's own status bar it goes into the folder.
TEST_F(DragDropWindowTest, DropsOutsideTheListsUseTheFocusedPanelsFolder) {
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    auto* toolbar = w->findChild<QToolBar*>();
    ASSERT_TRUE(toolbar && toolbar->isVisible());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});
    DragAndDrop(w.get(), &data, Qt::LeftButton, toolbar->mapTo(w.get(), QPoint(4, 4)));
    const auto lines = ToolRecord();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "arg:a");
    EXPECT_EQ(lines[2], "arg:-ad");
    EXPECT_EQ(lines[5], "arg:" + tree.Path("work/second"));
    EXPECT_EQ(lines[6], "path:" + tree.Path("drop/second.txt"));
    EXPECT_TRUE(tree.Exists("drop/second.txt"));

    const QPoint bottom = p->mapTo(w.get(), QPoint(p->width() / 2, p->height() - 3));
    QWidget* under = w->childAt(bottom);
    ASSERT_TRUE(p->isAncestorOf(under) && !p->CurrentView()->isAncestorOf(under));
    DragAndDrop(w.get(), &data, Qt::LeftButton, bottom, Qt::ControlModifier);
    EXPECT_EQ(tree.Read("work/second.txt"), "second\n");
    EXPECT_EQ(Names(p), (QStringList{"sub", "second.txt"}));
}

// Temporary files dropped outside the panels: the new archive goes to the home folder,
// and the window waits until the tool is done with them.
TEST_F(DragDropWindowTest, TemporaryFilesDroppedOutsideThePanelsGoToTheHomeFolder) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar top.txt"));
    tree.File("tmp/part.txt", "part\n");
    tree.Folder("home");
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", tree.Path("home").c_str(), 1);
    auto w = Open("work/a.tar/");  // no disk folder to take the archive
    ASSERT_EQ(Names(w->Panel(0)), QStringList{"top.txt"});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("tmp/part.txt")))});
    auto* toolbar = w->findChild<QToolBar*>();
    ASSERT_TRUE(toolbar);
    DragAndDrop(w.get(), &data, Qt::LeftButton, toolbar->mapTo(w.get(), QPoint(4, 4)));
    const auto lines = ToolRecord();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "arg:" + tree.Path("home/part"));
    setenv("HOME", savedHome.c_str(), 1);
}

// The list scrolls while the cursor rests near its bottom or top edge during a drag.
TEST_F(DragDropWindowTest, TheListScrollsWhileTheDragRestsNearAnEdge) {
    for (int i = 0; i < 80; i++) tree.File("work/f" + std::to_string(100 + i) + ".txt", "x");
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    QAbstractItemView* view = p->CurrentView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});
    QWidget* viewport = view->viewport();
    auto moveTo = [&](QPoint pos) {
        QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };
    QDragEnterEvent enter(QPoint(5, 40), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    moveTo(QPoint(5, 40));
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), 0);  // away from the edges nothing moves
    moveTo(QPoint(5, viewport->height() - 3));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() >= 2; }, 3000));
    moveTo(QPoint(5, 2));
    const int down = bar->value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() < down; }, 3000));
    // Leaving ends the scrolling.
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport, &leave);
    const int left = bar->value();
    QTest::qWait(300);
    EXPECT_EQ(bar->value(), left);
}

// A drag out of a panel through the real mouse events; the test plays the target (the
// other panel) in place of the system's drag loop. A completed drop clears the marks.
TEST_F(DragDropWindowTest, ACompletedDragOutClearsTheMarks) {
    tree.File("src/more.txt", "more\n");
    auto w = Open("src/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* source = w->Panel(0);
    PanelWidget* target = w->Panel(1);
    target->BindAndRefresh(tree.UPath("work/"));
    auto* dnd = source->findChild<PanelDragDrop*>();
    Qt::KeyboardModifiers keys = Qt::ControlModifier;
    bool cancel = false;
    dnd->SetDragRunner([&](QDrag& drag) {
        if (cancel)
            return Qt::IgnoreAction;
        QWidget* viewport = target->CurrentView()->viewport();
        QDragEnterEvent enter(QPoint(5, 300), Qt::CopyAction | Qt::MoveAction, drag.mimeData(),
                              Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(5, 300), Qt::CopyAction | Qt::MoveAction, drag.mimeData(),
                        Qt::NoButton, keys);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    });
    auto markAndDrag = [&](const QStringList& names) {
        QWidget* viewport = source->CurrentView()->viewport();
        const QPoint at = RowCenter(source, names[0]);
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        // The press may have changed the marks as a click does; mark before moving.
        source->Logic().SelectAll(false);
        for (const QString& n : names)
            source->List().SetSelected(uint32_t(ItemOf(source, n)), true);
        const QPoint to = at + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };
    // Cancelled: the marks stay.
    cancel = true;
    markAndDrag({"more.txt", "top.txt"});
    EXPECT_EQ(source->List().SelectedIndices().size(), 2u);
    // Copied: done with them, the marks go.
    cancel = false;
    markAndDrag({"more.txt", "top.txt"});
    EXPECT_EQ(tree.Read("work/more.txt"), "more\n");
    EXPECT_EQ(tree.Read("work/top.txt"), "top\n");
    EXPECT_TRUE(source->List().SelectedIndices().empty());
    // Moved: gone from the source, and nothing stays marked.
    keys = Qt::ShiftModifier;
    markAndDrag({"docs"});
    EXPECT_TRUE(tree.Exists("work/docs/readme.txt"));
    EXPECT_FALSE(tree.Exists("src/docs"));
    EXPECT_EQ(Names(source), (QStringList{"more.txt", "top.txt"}));
    EXPECT_TRUE(source->List().SelectedIndices().empty());
}

TEST_F(DragDropWindowTest, ADragOutOfAnArchiveExtractsOnlyWhenAsked) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    const int row = int(Names(p).indexOf("top.txt"));
    // The item to drag is chosen by making it the current one.
    p->CurrentView()->setCurrentIndex(p->Model()->index(row, 0));
    auto* dnd = p->findChild<PanelDragDrop*>();
    ASSERT_TRUE(dnd);
    std::shared_ptr<TempFolder> temp;
    // A right-button drag of archive items does not start.
    EXPECT_FALSE(dnd->MakeDragData(true, temp));
    // The call gives back two things: the drag data and, through `temp`, the folder that the items
    // will be extracted to.
    std::unique_ptr<DragMimeData> data = dnd->MakeDragData(false, temp);
    ASSERT_TRUE(data && temp);
    const std::string folder = UToUtf8(temp->GetPath());
    // The last part of the path must begin with "tnE". For /x/tnE12 the last slash is at 2 and
    // "tnE" is found at 3, so the two sides agree.
    EXPECT_EQ(folder.rfind("tnE"), folder.find_last_of('/') + 1);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(data->hasUrls());  // asking what is offered extracts nothing
    EXPECT_FALSE(data->Requested());
    // This call is what extracts the item: the folder was empty before it and the file can be read
    // after it.
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), folder + "/top.txt");
    std::ifstream in(folder + "/top.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "top\n");
    // The bytes other programs read are the same list.
    EXPECT_EQ(data->data("text/uri-list").toStdString(),
              MakeUriList({Utf8ToU(folder + "/top.txt")}));
    // Both objects are released before the check, since the folder has to last as long as the drag
    // needs it and must be gone afterwards.
    data.reset();
    temp.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DragDropWindowTest, ArchiveItemsDroppedOnAnotherPanelGoStraightIntoItsFolder) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    auto w = Open("work/a.tar/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* source = w->Panel(0);
    PanelWidget* target = w->Panel(1);
    target->BindAndRefresh(tree.UPath("work/"));
    // Folders are listed before files, so "sub" is in row 0; its rectangle below relies on that.
    ASSERT_EQ(Names(target), (QStringList{"sub", "a.tar"}));
    const int row = int(Names(source).indexOf("top.txt"));
    source->CurrentView()->setCurrentIndex(source->Model()->index(row, 0));
    std::shared_ptr<TempFolder> temp;
    // The data is made just as for a real drag, so the target panel gets the same object that
    // another panel would hand over.
    std::unique_ptr<DragMimeData> data =
        source->findChild<PanelDragDrop*>()->MakeDragData(false, temp);
    ASSERT_TRUE(data);
    // Dropped on the folder item "sub" of the other panel.
    const QRect subRect = target->CurrentView()->visualRect(target->Model()->index(0, 0));
    // No key is held and no dialog step is queued: the items must go into the folder without a
    // question.
    DropOn(target, data.get(), Qt::LeftButton, Qt::NoModifier, subRect.center());
    EXPECT_EQ(tree.Read("work/sub/top.txt"), "top\n");
    // The target takes the items from the archive by itself and never asks for the URL list, which
    // is what would have filled the temporary folder.
    EXPECT_FALSE(data->Requested());  // no temporary copy was made
    // `temp` is still held, so the folder exists and can be looked into.
    EXPECT_TRUE(std::filesystem::is_empty(UToUtf8(temp->GetPath())));
    EXPECT_TRUE(tree.Exists("work/a.tar"));
}

// The errors of taking archive items out during a drag are listed once the drag ends.
TEST_F(DragDropWindowTest, TheErrorsOfADragOutAreListed) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    tree.File("work/sub/top.txt/keep", "a folder where the file would go\n");
    auto w = Open("work/a.tar/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* source = w->Panel(0);
    PanelWidget* target = w->Panel(1);
    target->BindAndRefresh(tree.UPath("work/sub/"));
    source->findChild<PanelDragDrop*>()->SetDragRunner([&](QDrag& drag) {
        QWidget* viewport = target->CurrentView()->viewport();
        QDragEnterEvent enter(QPoint(5, 300), Qt::CopyAction | Qt::MoveAction, drag.mimeData(),
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(5, 300), Qt::CopyAction | Qt::MoveAction, drag.mimeData(),
                        Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    });
    QStringList rows;
    ModalDriver list;
    // A folder of that name is there: replacing it fails.
    list.Then([](QWidget* m) { return m->windowTitle() == "Confirm File Replace"; },
              [](QWidget* m) {
                  for (QPushButton* b : m->findChildren<QPushButton*>())
                      if (TnId(b) == kReplaceYes)
                          b->click();
              });
    list.Then([](QWidget* m) { return qobject_cast<DiagMessagesDialog*>(m) != nullptr; },
              [&rows](QWidget* m) {
                  EXPECT_EQ(m->windowTitle(), "Tarnel: Diagnostic messages");
                  auto* messageList = m->findChild<QTreeWidget*>();
                  for (int i = 0; messageList && i < messageList->topLevelItemCount(); i++)
                      rows << messageList->topLevelItem(i)->text(1);
                  m->findChild<QPushButton*>("c1")->click();
              });
    QWidget* viewport = source->CurrentView()->viewport();
    const QPoint at = RowCenter(source, "top.txt");
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    const QPoint to = at + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(list.Done());
    EXPECT_FALSE(rows.isEmpty());
    EXPECT_TRUE(rows.join("\n").contains("top.txt")) << rows.join("\n").toStdString();
    EXPECT_TRUE(tree.Exists("work/sub/top.txt/keep"));
}

// Two windows as two processes see each other: the target learns from the private record
// where the archive items come from and has the source copy them straight into its folder;
// a stale record (another drag, a source that is gone, a source panel that moved on) falls
// back to the file list.
TEST_F(DragDropWindowTest, ArchiveItemsFromAnotherWindowAreCopiedByTheSource) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    tree.Folder("work/other");
    auto from = Open("work/a.tar/");
    auto to = Open("work/sub/");
    PanelWidget* source = from->Panel(0);
    PanelWidget* target = to->Panel(0);
    auto* dnd = source->findChild<PanelDragDrop*>();
    dnd->SetTempTimes(0, 20);
    std::function<void(ForeignMime&)> change;
    QPointer<DragMimeData> own;
    std::string tempFolder;
    dnd->SetDragRunner([&](QDrag& drag) {
        own = qobject_cast<DragMimeData*>(drag.mimeData());
        ForeignMime foreign(drag.mimeData());
        if (change)
            change(foreign);
        QWidget* viewport = target->CurrentView()->viewport();
        QDragEnterEvent enter(QPoint(5, 300), Qt::CopyAction | Qt::MoveAction, &foreign,
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(5, 300), Qt::CopyAction | Qt::MoveAction, &foreign, Qt::NoButton,
                        Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        if (own && own->Requested() && !own->urls().isEmpty())
            tempFolder = QFileInfo(own->urls()[0].toLocalFile()).path().toStdString();
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    });
    auto drag = [&](const QString& name) {
        QWidget* viewport = source->CurrentView()->viewport();
        const QPoint at = RowCenter(source, name);
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        const QPoint end = at + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent move(QEvent::MouseMove, end, viewport->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };

    // Through the source's channel: nothing is extracted to a temporary folder.
    drag("top.txt");
    EXPECT_EQ(tree.Read("work/sub/top.txt"), "top\n");
    EXPECT_EQ(Names(target), QStringList{"top.txt"});
    EXPECT_TRUE(tempFolder.empty());
    const std::string socket = kRuntimeDir + "/tarnel-dnd-" + std::to_string(getpid());
    struct stat st;
    ASSERT_EQ(lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stale records: the file list (and so the temporary copy) is used instead.
    struct Stale {
        const char* what;
        std::function<void(DragSourceRecord&)> edit;
    } stale[] = {
        {"another drag", [](DragSourceRecord& r) { r.token = NewDragToken(); }},
        {"a source that is gone", [](DragSourceRecord& r) { r.info.pid = 0x7FFFFFF0; }},
        {"a damaged record", [](DragSourceRecord& r) { r.info.version = 7; }},
    };
    for (const Stale& s : stale) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove_all(tree.Path("work/sub/top.txt"));
        tempFolder.clear();
        change = [&s](ForeignMime& m) {
            DragSourceRecord r;
            const QByteArray bytes = m.data(kGetTransferType);
            ASSERT_TRUE(DecodeSourceRecord({bytes.constData(), size_t(bytes.size())}, r));
            s.edit(r);
            const std::string edited =
                r.info.version == 7 ? EncodeTransfer(r.info) + "damaged" : EncodeSourceRecord(r);
            m.record = QByteArray(edited.data(), qsizetype(edited.size()));
        };
        drag("top.txt");
        EXPECT_EQ(tree.Read("work/sub/top.txt"), "top\n");
        EXPECT_FALSE(tempFolder.empty());
        // The drag is over and the target done: its temporary copy goes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(tempFolder); }, 3000));
    }

    // A request from another user is not served, even when it reaches the socket.
    if (getuid() == 0) {
        std::filesystem::remove_all(tree.Path("work/sub/top.txt"));
        int childResult = -1;
        change = [&](ForeignMime& m) {
            DragSourceRecord r;
            const QByteArray bytes = m.data(kGetTransferType);
            ASSERT_TRUE(DecodeSourceRecord({bytes.constData(), size_t(bytes.size())}, r));
            DropTransferRequest request;
            request.token = r.token;
            request.info.version = kTransferFromTarget;
            request.info.event = kTransferDrop;
            request.info.kind = kDropKindFolder;
            request.targetFolder = tree.UPath("work/sub/");
            const std::string framed = Frame(EncodeRequest(request));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
            // Opened up for the test: only the peer check is left to refuse it.
            chmod(kRuntimeDir.c_str(), 0711);
            chmod(socket.c_str(), 0666);
            const pid_t child = fork();
            if (child == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(3);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                    _exit(2);
                if (write(fd, framed.data(), framed.size()) != ssize_t(framed.size()))
                    _exit(2);
                char c;
                _exit(read(fd, &c, 1) <= 0 ? 0 : 1);  // closed without an answer
            }
            int status = 0;
            while (waitpid(child, &status, WNOHANG) == 0) QCoreApplication::processEvents();
            chmod(socket.c_str(), 0600);
            chmod(kRuntimeDir.c_str(), 0700);
            childResult = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            EXPECT_FALSE(tree.Exists("work/sub/top.txt"));
            m.record = QByteArray("not a record");  // the drop itself uses the list
        };
        drag("top.txt");
        EXPECT_EQ(childResult, 0);
    }

    // The source panel went to another folder during the drag: its items are not what
    // the drag named, so nothing at all is copied.
    std::filesystem::remove_all(tree.Path("work/sub/top.txt"));
    change = [&](ForeignMime&) { source->BindAndRefresh(tree.UPath("src/")); };
    drag("top.txt");
    EXPECT_FALSE(tree.Exists("work/sub/top.txt"));
    EXPECT_FALSE(tree.Exists("work/sub/docs"));
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("work/sub")));
}

// The temporary copies a drag out of an archive hands to its target stay while the target
// still reads them after the drop, and go once it is done, or with the window; a drag
// cancelled before the target asked leaves none.
TEST_F(DragDropWindowTest, TemporaryCopiesOfADragOutLastUntilTheTargetIsDone) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar docs top.txt"));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    auto* dnd = p->findChild<PanelDragDrop*>();
    dnd->SetTempTimes(0, 20);
    QList<QUrl> given;
    bool cancel = false, askLate = false;
    QPointer<QMimeData> late;
    // A target that takes the list at the drop and copies later, as file managers do.
    dnd->SetDragRunner([&](QDrag& drag) {
        if (cancel)
            return Qt::IgnoreAction;  // Esc before the target asked for anything
        if (askLate) {
            late = drag.mimeData();
            return Qt::CopyAction;
        }
        given = drag.mimeData()->urls();
        return Qt::CopyAction;
    });
    auto drag = [&] {
        QWidget* viewport = p->CurrentView()->viewport();
        const QPoint at = RowCenter(p, "top.txt");
        QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        const QPoint end = at + QPoint(QApplication::startDragDistance() + 5, 0);
        QMouseEvent move(QEvent::MouseMove, end, viewport->mapToGlobal(end), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    };
    auto temps = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path("tmp")))
            n += e.path().filename().string().rfind("tnE", 0) == 0;
        return n;
    };

    drag();
    ASSERT_EQ(given.size(), 1);
    const std::string file = given[0].toLocalFile().toStdString();
    {
        // The drag has ended; the target opens the file only now and is still reading.
        std::ifstream in(file);
        ASSERT_TRUE(in.good());
        QTest::qWait(200);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "top\n");
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(dnd->LingeringTemps(), 1u);
    }
    // Done reading: the folder goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return temps() == 0; }, 3000));
    EXPECT_EQ(dnd->LingeringTemps(), 0u);

    // A target that asks for the list only once the drag has ended, as a file manager
    // with its own drop menu does.
    askLate = true;
    drag();
    ASSERT_TRUE(late);
    const QList<QUrl> asked = late->urls();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(std::filesystem::exists(asked[0].toLocalFile().toStdString()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return temps() == 0; }, 3000));
    askLate = false;

    // Cancelled half way: nothing extracted, no temporary left, the archive unchanged.
    cancel = true;
    drag();
    EXPECT_EQ(temps(), 0);
    EXPECT_EQ(Names(p), (QStringList{"docs", "top.txt"}));

    // A copy that would still wait goes when the window closes.
    cancel = false;
    dnd->SetTempTimes(600000, 20);
    drag();
    EXPECT_EQ(temps(), 1);
    w->close();
    EXPECT_EQ(temps(), 0);
}

// Drops that cannot be done say why and change nothing: files onto themselves, a folder
// into itself, an archive that cannot be changed. Names with line breaks are fine.
TEST_F(DragDropWindowTest, BadDropsAreRefusedWithTheReason) {
    tree.File("work/notes.txt", "notes\n");
    tree.File("work/sub/inner.txt", "inner\n");
    tree.File("drop/line\nbreak.txt", "two lines\n");
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), (QStringList{"sub", "notes.txt"}));
    struct Case {
        const char* what;
        std::vector<std::string> files;
        Qt::KeyboardModifiers keys;
        const char* onto;  // item name, or null: the folder shown
        QString text;      // of the box shown; empty: none
    } cases[] = {
        {"a file into its own folder",
         {"work/notes.txt"},
         Qt::NoModifier,
         nullptr,
         "Cannot copy files onto itself"},
        {"copied into its own folder",
         {"work/notes.txt"},
         Qt::ControlModifier,
         nullptr,
         "Cannot copy files onto itself"},
        {"a folder into itself",
         {"work/sub"},
         Qt::ControlModifier,
         "sub",
         "Cannot copy folder onto itself"},
        {"a name with a line break", {"drop/line\nbreak.txt"}, Qt::ControlModifier, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UString> paths;
        for (const std::string& f : c.files) paths.push_back(tree.UPath(f));
        const std::string list = MakeUriList(paths);
        QMimeData data;
        data.setData("text/uri-list", QByteArray(list.data(), qsizetype(list.size())));
        QString shown;
        ModalDriver box;
        if (!c.text.isEmpty())
            box.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                     [&shown](QWidget* m) {
                         auto* b = qobject_cast<QMessageBox*>(m);
                         shown = b->text();
                         b->buttons().constFirst()->click();
                     });
        DropOn(p, &data, Qt::LeftButton, c.keys, c.onto ? RowCenter(p, c.onto) : QPoint(5, 300));
        EXPECT_TRUE(box.Done());
        EXPECT_TRUE(shown.contains(c.text)) << shown.toStdString();
        EXPECT_EQ(tree.Read("work/notes.txt"), "notes\n");
        EXPECT_EQ(tree.Read("work/sub/inner.txt"), "inner\n");
        EXPECT_FALSE(tree.Exists("work/sub/sub"));
    }
    EXPECT_EQ(tree.Read("work/line\nbreak.txt"), "two lines\n");
}

// A drop of ten thousand files from two folders runs under one progress window.
TEST_F(DragDropWindowTest, TenThousandFilesGoUnderOneProgressWindow) {
    std::vector<UString> paths;
    for (int i = 0; i < 10000; i++) {
        const std::string rel =
            std::string("many/") + (i % 2 ? "odd/" : "even/") + "f" + std::to_string(i) + ".txt";
        tree.File(rel, "x");
        paths.push_back(tree.UPath(rel));
    }
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    struct Counter final : QObject {
        int shown = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Show && qobject_cast<ProgressDialog*>(o))
                shown++;
            return false;
        }
    } counter;
    qApp->installEventFilter(&counter);
    const std::string list = MakeUriList(paths);
    QMimeData data;
    data.setData("text/uri-list", QByteArray(list.data(), qsizetype(list.size())));
    DropOn(p, &data, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 300));
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.shown, 1);
    size_t copied = 0;
    for (const auto& e : std::filesystem::directory_iterator(tree.Path("work")))
        copied += e.is_regular_file();
    EXPECT_EQ(copied, 10000u);
    EXPECT_EQ(p->List().ItemCount(), 10001u);
}

}  // namespace
