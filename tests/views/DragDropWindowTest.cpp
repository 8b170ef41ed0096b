// Drag and drop through the real window: drops from another program (synthesised drop
// events carrying text/uri-list or text/plain), the drop menu, refused URLs, and a drag
// out of an archive that extracts only when the target asks for the list.
#include <gtest/gtest.h>

#include "PanelProbe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/DropRules.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelDragDrop.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

// The folders have fixed parts: src holds what goes into archives, drop holds the files that
// another program offers, and work is where the panel stands. A drop runs to its end inside
// DropOn(), so any dialog step or timer has to be set up before the call, and results can be
// checked right after it.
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
    }
    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    /// A drag from another program entering the list and dropped at `pos`.
    static void DropOn(PanelWidget* p, QMimeData* data, Qt::MouseButtons buttons = Qt::LeftButton,
                       Qt::KeyboardModifiers keys = Qt::NoModifier, QPoint pos = QPoint(5, 5)) {
        // Item views receive drag events on their viewport, not on the outer widget, so the events
        // and `pos` both refer to the viewport.
        QWidget* viewport = p->CurrentView()->viewport();
        // A drag has to enter before it can be dropped. Copy and move are both offered, which
        // leaves the choice to the panel and the keys held.
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(viewport, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, buttons, keys);
        QApplication::sendEvent(viewport, &drop);
    }
    // The command runs in work, so ../listing lands in the root of the tree, where it is read
    // back. The result has one member per line.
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

TEST_F(DragDropWindowTest, ARightButtonDropOffersTheDropMenu) {
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(tree.UPath("drop/second.txt")))});
    QStringList entries;
    // The menu holds up DropOn() until it closes, so the timer is armed first and fires while the
    // menu is open.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        // Each entry becomes one string, with "-" for a separator and " (off)" after a disabled
        // entry, so order and state are checked in one comparison.
        for (QAction* a : menu->actions())
            entries << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
        menu->actions().last()->trigger();  // Cancel
        // Triggering an action from code does not close the menu, so it is closed here to let
        // DropOn() go on.
        menu->close();
    });
    DropOn(p, &data, Qt::RightButton);
    EXPECT_EQ(entries, (QStringList{"Copy", "Move", "Add to archive... (off)", "-", "Cancel"}));
    EXPECT_EQ(Names(p), QStringList{"sub"});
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

}  // namespace
