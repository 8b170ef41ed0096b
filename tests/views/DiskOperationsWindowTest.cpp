// The file commands on disk through the real window: new files and folders, marking by
// mask and type, renaming, the trash and deleting for good, split and combine, links and
// the properties view.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include "PanelProbe.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "WindowSupport.h"
#include "fs/Trash.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"
#include "ui/views/ComboDialog.h"
#include "ui/views/CopyDialog.h"
#include "ui/views/LinkDialog.h"
#include "ui/views/ListDialog.h"
#include "ui/views/SplitDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

// Runs file commands through a real MainWindow on a scratch tree and compares the panel's names
// with what is really on disk. A test opens a window on a folder, then sends keys to the view or
// command numbers to the window. Dialog answers are queued on a ModalDriver before the key or
// command that opens the dialog, because a modal dialog holds up its caller. Until then keeps the
// event loop running until the expected result shows. Some tests also redirect environment
// variables, which belong to the whole process, so these have to be set before the command that
// reads them.
class DiskOperationsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No desktop file manager: the properties view is the program's own list.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        tree.File("d/one.txt", "1");
        tree.File("d/two.txt", "22");
        tree.File("d/photo.JPG", "jpg");
        tree.File("d/README", "readme");
        tree.Folder("d/sub");
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }

    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    /// Moves the focus without touching the marks.
    static void MoveFocus(PanelWidget* p, const QString& name) {
        // indexOf gives -1 for a name that is not listed, and the check below stops the helper
        // there. It ends only the helper, not the calling test.
        const int row = int(Names(p).indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        p->CurrentView()->selectionModel()->setCurrentIndex(p->Model()->index(row, 0),
                                                            QItemSelectionModel::NoUpdate);
    }
    // The current cell may be in another column, so the name is read from the name column of the
    // same row.
    static QString FocusedName(PanelWidget* p) {
        const QModelIndex cur = p->CurrentView()->currentIndex();
        return p->Model()
            ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
            .toString();
    }
    /// The names of the marked items, in list order.
    static QStringList Marked(MainWindow& w) {
        QStringList out;
        Panel* panel = w.App().PanelAt(0);
        for (uint32_t i = 0; i < panel->List().ItemCount(); i++)
            if (panel->List().IsSelected(i))
                out << Q(panel->List().ItemName(i));
        // Plain string order puts capitals before small letters, so expected lists must be written
        // that way: README, a, sub.
        out.sort();
        return out;
    }
    // Waits at most 400 times 10 ms, about four seconds, and handles events meanwhile. It gives no
    // sign of a timeout, so the caller has to check the result itself.
    static void Until(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); i++) QTest::qWait(10);
    }
    /// One step that answers the one-line dialog with `text`.
    static void AnswerLine(ModalDriver& driver, const QString& expectTitle,
                           const QString& expectStart, const QString& text) {
        // The step runs after this helper has returned, so its lambda captures the expected texts
        // by value. `expectStart` is what the box holds before anything is typed.
        driver.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
                    [=](QWidget* m) {
                        EXPECT_EQ(m->windowTitle(), expectTitle);
                        auto* combo = m->findChild<QComboBox*>();
                        ASSERT_TRUE(combo);
                        EXPECT_EQ(combo->currentText(), expectStart);
                        combo->setCurrentText(text);
                        ModalDriver::ClickId(m, 1);
                    });
    }
    static void ExpectBox(ModalDriver& driver, const QString& caption, const QString& text,
                          QMessageBox::StandardButton answer = QMessageBox::Ok) {
        driver.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                    [=](QWidget* m) {
                        auto* box = qobject_cast<QMessageBox*>(m);
                        EXPECT_EQ(box->windowTitle(), caption);
                        // An empty `text` is contained in any string, so passing "" checks the
                        // caption alone.
                        EXPECT_TRUE(box->text().contains(text)) << box->text().toStdString();
                        // A box without the wanted standard button is closed through its first
                        // button, so that it does not stay open and block the test.
                        QAbstractButton* b = box->button(answer);
                        if (!b)
                            b = box->buttons().front();
                        b->click();
                    });
    }

    // Members are destroyed in reverse order: first the settings, then the store they were built
    // on, then the tree.
    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// All steps share one window, so marks left by one step would show up in the next; command 601
// clears them in between.
TEST_F(DiskOperationsWindowTest, NewItemsMarkingAndRename) {
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    QWidget* view = p->CurrentView();

    // Ctrl+N: the one-line dialog; the new file ends focused.
    ModalDriver file;
    AnswerLine(file, "Create File", "New File", "made.txt");
    QTest::keyClick(view, Qt::Key_N, Qt::ControlModifier);
    // The panel learns of the new file through the event loop, so the name is awaited before the
    // focus is checked.
    Until([&] { return Names(p).contains("made.txt"); });
    EXPECT_TRUE(file.Done());
    EXPECT_TRUE(tree.Exists("d/made.txt"));
    EXPECT_EQ(FocusedName(p), "made.txt");

    // F7 with a path makes the whole tree and focuses its first folder.
    ModalDriver folder;
    AnswerLine(folder, "Create Folder", "New Folder", "a/b/c");
    QTest::keyClick(view, Qt::Key_F7);
    Until([&] { return Names(p).contains("a"); });
    EXPECT_TRUE(folder.Done());
    struct stat st;
    EXPECT_EQ(::stat(tree.Path("d/a/b/c").c_str(), &st), 0);
    EXPECT_EQ(FocusedName(p), "a");

    // Grey +: select by mask; grey -: deselect by mask.
    w->RunCommand(601);  // deselect all (the new folder is marked)
    ModalDriver mask;
    AnswerLine(mask, "Select", "*", "*.TXT");
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier);
    Until([&] { return mask.Done(); });
    // The mask ignores case: *.TXT marks the three .txt files, while photo.JPG and README stay
    // unmarked.
    EXPECT_EQ(Marked(*w), (QStringList{"made.txt", "one.txt", "two.txt"}));
    ModalDriver unmask;
    AnswerLine(unmask, "Deselect", "*", "t*");
    QTest::keyClick(view, Qt::Key_Minus, Qt::KeypadModifier);
    Until([&] { return unmask.Done(); });
    // Only names that start with t lose their mark, so two.txt goes while made.txt stays in spite
    // of the t inside it.
    EXPECT_EQ(Marked(*w), (QStringList{"made.txt", "one.txt"}));

    // Alt+grey +: by type of the focused item.
    w->RunCommand(601);  // deselect all
    MoveFocus(p, "README");
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier | Qt::AltModifier);
    // README has no extension, and no other file here lacks one, so it is marked alone; folders do
    // not count as the same type.
    EXPECT_EQ(Marked(*w), (QStringList{"README"}));
    MoveFocus(p, "sub");
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier | Qt::AltModifier);
    // With a folder focused, the type is "folder": both a and sub are added, and the earlier mark
    // on README stays.
    EXPECT_EQ(Marked(*w), (QStringList{"README", "a", "sub"}));
    MoveFocus(p, "one.txt");
    // No .txt file is marked yet, so this must change nothing. Had it cleared other types, README,
    // a and sub would be absent from the list below.
    QTest::keyClick(view, Qt::Key_Minus, Qt::KeypadModifier | Qt::AltModifier);
    QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier | Qt::AltModifier);
    EXPECT_EQ(Marked(*w), (QStringList{"README", "a", "made.txt", "one.txt", "sub", "two.txt"}));
    w->RunCommand(601);

    // F2 to a name with a separator is refused with the invalid-argument text.
    FocusName(p, "two.txt");
    QTest::keyClick(view, Qt::Key_F2);
    QLineEdit* edit = p->RenameEditor();
    ASSERT_TRUE(edit);
    ModalDriver refused;
    ExpectBox(refused, "Error Renaming File or Folder", "");
    // The folder sub exists, so this name could be carried out as a move. That is why both the old
    // and the new place are checked afterwards.
    edit->setText("sub/two.txt");
    QTest::keyClick(edit, Qt::Key_Return);
    Until([&] { return refused.Done(); });
    EXPECT_TRUE(refused.Done());
    EXPECT_TRUE(tree.Exists("d/two.txt"));
    EXPECT_FALSE(tree.Exists("d/sub/two.txt"));
}

TEST_F(DiskOperationsWindowTest, TrashAndDeleteForGood) {
    tree.Folder("data");
    // Puts the trash inside the scratch tree, so that the test can read it and the user's own
    // trash is left alone.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tree.Path("data")));
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    QWidget* view = p->CurrentView();

    // F8 (like Delete) moves the item to the trash, which remembers where it was.
    FocusName(p, "one.txt");
    QTest::keyClick(view, Qt::Key_F8);
    Until([&] { return !Names(p).contains("one.txt"); });
    EXPECT_FALSE(tree.Exists("d/one.txt"));
    // The trash keeps the content under files and a record of the same name plus .trashinfo under
    // info; its Path line holds the original place.
    EXPECT_EQ(tree.Read("data/Trash/files/one.txt"), "1");
    const std::string info = tree.Read("data/Trash/info/one.txt.trashinfo");
    EXPECT_NE(info.find("Path=" + tree.Path("d/one.txt")), std::string::npos) << info;

    // Shift+Delete asks with the item's name; No keeps it, Yes deletes it for good.
    FocusName(p, "two.txt");
    ModalDriver no;
    ExpectBox(no, "Confirm File Delete", "Are you sure you want to delete 'two.txt'?",
              QMessageBox::No);
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    // Answering No changes nothing in the panel, so the wait is on the driver. After Yes, the
    // name's disappearance is the thing to wait for.
    Until([&] { return no.Done(); });
    EXPECT_TRUE(tree.Exists("d/two.txt"));
    FocusName(p, "sub");
    ModalDriver yes;
    ExpectBox(yes, "Confirm Folder Delete",
              "Are you sure you want to delete the folder 'sub' and all its contents?",
              QMessageBox::Yes);
    QTest::keyClick(view, Qt::Key_Delete, Qt::ShiftModifier);
    Until([&] { return !Names(p).contains("sub"); });
    EXPECT_FALSE(tree.Exists("d/sub"));
    // Shows that the folder was really deleted, not just moved to the trash.
    EXPECT_FALSE(tree.Exists("data/Trash/files/sub"));

    // A trash that cannot take items (here a file stands where its folder would be): the
    // permanent-delete question instead, saying that the item cannot go to the trash.
    tree.Folder("data2");
    tree.File("data2/Trash", "not a folder");
    // An empty result means that no trash can take the file, which the question below depends on.
    // If the file system offers another trash, the question would not come, so the rest is
    // skipped.
    if (!TrashFolderFor(tree.UPath("d/two.txt"), tree.UPath("data2")).empty())
        GTEST_SKIP() << "the scratch folder's file system has a trash of its own";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tree.Path("data2")));
    FocusName(p, "two.txt");
    ModalDriver fallback;
    ExpectBox(fallback, "Confirm File Delete",
              "'two.txt' cannot be moved to the Recycle Bin, so it would be deleted permanently."
              "\n\nAre you sure you want to delete 'two.txt'?",
              QMessageBox::Yes);
    // Plain Delete, without Shift: the question comes only because the trash cannot be used.
    QTest::keyClick(view, Qt::Key_Delete);
    Until([&] { return !Names(p).contains("two.txt"); });
    EXPECT_TRUE(fallback.Done());
    EXPECT_FALSE(tree.Exists("d/two.txt"));
    // The variable outlives the test, and later tests in the same process would otherwise look for
    // their trash in this scratch folder.
    qunsetenv("XDG_DATA_HOME");
}

TEST_F(DiskOperationsWindowTest, DeleteTemporaryFilesRemovesOnlyLeftovers) {
    // Leftovers of an earlier run, then a folder in use and another program's entry.
    tree.Folder("tmp/tnO0000AAAA/inner");
    tree.File("tmp/tnO0000AAAA/inner/f", "x");
    tree.Folder("tmp/tnE0000BBBB");
    tree.Folder("tmp/other");
    // Kept so that the last line can put it back, since the variable holds for the whole process.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tree.Path("tmp")));
    // The folders are older than the program when it starts a little later.
    QTest::qWait(1100);
    // This time has whole seconds. Waiting 1.1 s puts the leftovers in an earlier second: made at
    // 100.9, they are followed by a start at 102.
    const int64_t started = int64_t(::time(nullptr));
    auto w = Open("d/");
    // The test process itself began before the leftovers were made, so its true start time would
    // make them look in use. The fixed time stands in for a program started after them.
    w->App().programStart = [started] { return started; };
    QTest::qWait(1100);
    tree.Folder("tmp/tnO0000CCCC");  // made while this program runs: in use

    ModalDriver no;
    // The two are tnO0000AAAA and tnE0000BBBB, its contents not counted. tnO0000CCCC is newer than
    // the start time, and the name of other does not fit.
    ExpectBox(no, "Confirm Multiple File Delete", "Are you sure you want to delete these 2 items?",
              QMessageBox::No);
    w->RunCommand(910);
    Until([&] { return no.Done(); });
    EXPECT_TRUE(tree.Exists("tmp/tnO0000AAAA"));

    ModalDriver yes;
    // This time the text is searched for a folder's name, which shows that the question also lists
    // what would be deleted.
    ExpectBox(yes, "Confirm Multiple File Delete", "tnE0000BBBB", QMessageBox::Yes);
    w->RunCommand(910);
    Until([&] { return yes.Done(); });
    EXPECT_FALSE(tree.Exists("tmp/tnO0000AAAA"));
    EXPECT_FALSE(tree.Exists("tmp/tnE0000BBBB"));
    EXPECT_TRUE(tree.Exists("tmp/tnO0000CCCC"));
    EXPECT_TRUE(tree.Exists("tmp/other"));

    ModalDriver none;
    // tnO0000CCCC and other are still there, so this also shows that neither counts as a leftover.
    ExpectBox(none, "Delete Temporary Files", "no temporary files");
    w->RunCommand(910);
    Until([&] { return none.Done(); });
    qputenv("TMPDIR", oldTmp);
}

TEST_F(DiskOperationsWindowTest, SplitAndCombine) {
    std::string data(2500, 'x');
    // The pattern repeats after 23 letters, which does not divide 1000, so the volumes start
    // differently: a at 0, l at 1000, w at 2000. Volumes joined in the wrong order would not
    // match.
    for (size_t i = 0; i < data.size(); i++) data[i] = char('a' + i % 23);
    tree.File("s/big.bin", data);
    tree.Folder("t");
    auto w = Open("s/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels: the other one is the default destination
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    right->BindAndRefresh(tree.UPath("t/"));
    // The command works from the panel with the focus, so the left one takes it back after the
    // right one has been filled.
    left->FocusList();
    FocusName(left, "big.bin");

    // Three steps answer one command in order: a size that is refused, the message about it, then
    // the same dialog again with a usable size.
    ModalDriver split;
    split.Then([](QWidget* m) { return qobject_cast<SplitDialog*>(m) != nullptr; },
               [&](QWidget* m) {
                   EXPECT_EQ(m->windowTitle(), "Split File big.bin");
                   auto* path = m->findChild<QComboBox*>("c100");
                   auto* sizes = m->findChild<QComboBox*>("c102");
                   ASSERT_TRUE(path && sizes);
                   EXPECT_EQ(FromQ(path->currentText()), tree.UPath("t/"));
                   EXPECT_EQ(sizes->currentText(), "10M");
                   EXPECT_EQ(sizes->count(), 9);
                   sizes->setEditText("0");
                   ModalDriver::ClickId(m, 1);  // refused: the dialog stays
               });
    ExpectBox(split, "Velmora", "Incorrect volume size");
    split.Then([](QWidget* m) { return qobject_cast<SplitDialog*>(m) != nullptr; },
               [](QWidget* m) {
                   // A number without a unit means bytes: 2500 bytes give volumes of 1000, 1000
                   // and 500.
                   m->findChild<QComboBox*>("c102")->setEditText("1000");
                   ModalDriver::ClickId(m, 1);
               });
    w->RunCommand(549);
    Until([&] { return Names(right).contains("big.bin.003"); });
    EXPECT_TRUE(split.Done());
    EXPECT_EQ(Names(right), (QStringList{"big.bin.001", "big.bin.002", "big.bin.003"}));
    // The third volume holds the last 500 bytes, from offset 2000 on.
    EXPECT_EQ(tree.Read("t/big.bin.003"), data.substr(2000));

    // Combine from the volumes back into the first panel's folder.
    w->activateWindow();
    right->FocusList();
    // Focus arrives through events, so the application's own idea of the focused panel is awaited
    // before the command is run.
    Until([&] { return w->App().FocusedIndex() == 1; });
    if (w->App().FocusedIndex() != 1)
        w->App().PanelFocused(1);  // the offscreen window may not have the focus to pass on
    FocusName(right, "big.bin.001");
    ::unlink(tree.Path("s/big.bin").c_str());
    ModalDriver combine;
    combine.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
                 [&](QWidget* m) {
                     EXPECT_EQ(m->windowTitle(), "Combine Files big.bin.001");
                     auto* combo = m->findChild<QComboBox*>();
                     EXPECT_EQ(FromQ(combo->currentText()), tree.UPath("s/"));
                     QString info;
                     // The summary label is recognised by how its text begins, and `info` stays
                     // empty if there is none, which fails the comparison below.
                     for (QLabel* l : m->findChildren<QLabel*>())
                         if (l->text().startsWith("Files"))
                             info = l->text();
                     // The size is the sum of the volumes, 1000 + 1000 + 500, with a space between
                     // thousands. Only the first volume was focused; the others were found from
                     // its name.
                     EXPECT_EQ(info.toStdString(),
                               "Files: 3    ( 2 500 bytes )\n\n" + tree.Path("t/") +
                                   "\n  big.bin.001\n  big.bin.002\n  big.bin.003");
                     ModalDriver::ClickId(m, 1);
                 });
    w->RunCommand(550);
    Until([&] { return Names(left).contains("big.bin"); });
    EXPECT_TRUE(combine.Done());
    // The original was removed before combining, so this content can only come from the volumes.
    EXPECT_EQ(tree.Read("s/big.bin"), data);

    // Not a first part.
    FocusName(right, "big.bin.002");
    ModalDriver refused;
    ExpectBox(refused, "Velmora", "Cannot detect file as split file");
    w->RunCommand(550);
    Until([&] { return refused.Done(); });
    EXPECT_TRUE(refused.Done());
}

TEST_F(DiskOperationsWindowTest, LinkDialogMakesALink) {
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "one.txt");
    ModalDriver link;
    link.Then([](QWidget* m) { return qobject_cast<LinkDialog*>(m) != nullptr; },
              [&](QWidget* m) {
                  EXPECT_EQ(m->windowTitle(), "Link");
                  auto* from = m->findChild<QComboBox*>("c100");
                  auto* to = m->findChild<QComboBox*>("c101");
                  ASSERT_TRUE(from && to);
                  // The target box starts with the focused item's full path, and the test leaves
                  // it so; the other box takes the name of the new link.
                  EXPECT_EQ(FromQ(to->currentText()), tree.UPath("d/one.txt"));
                  EXPECT_TRUE(m->findChild<QRadioButton*>("c7711")->isChecked());  // hard link
                  from->setEditText("sub/ln");  // relative to the panel's folder
                  // Chooses a symbolic link instead of the preset hard link; readlink below fails
                  // on anything else.
                  m->findChild<QRadioButton*>("c7712")->setChecked(true);
                  ModalDriver::ClickId(m, 7701);
              });
    w->RunCommand(558);
    // The driver can be done while the dialog is still at work, so the wait also lasts until no
    // modal window is left.
    Until([&] { return link.Done() && !QApplication::activeModalWidget(); });
    char target[512] = {};
    // readlink writes no closing zero. The buffer starts zeroed and its last byte is held back, so
    // up to 511 characters still end properly.
    ASSERT_GT(::readlink(tree.Path("d/sub/ln").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), tree.Path("d/one.txt"));
}

TEST_F(DiskOperationsWindowTest, PropertiesOfDiskAndArchiveItems) {
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "two.txt");
    // Turns the two columns into a map. emplace keeps the first value of a repeated name, so
    // repeats have to be counted on the list itself. Without a list the map is empty, and looking
    // up a name then gives an empty text.
    auto rowsOf = [](QWidget* m) {
        std::map<QString, QString> rows;
        auto* list = m->findChild<QTreeWidget*>();
        for (int i = 0; list && i < list->topLevelItemCount(); i++)
            rows.emplace(list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1));
        return rows;
    };
    ModalDriver props;
    props.Then([](QWidget* m) { return qobject_cast<ListDialog*>(m) != nullptr; },
               [&](QWidget* m) {
                   EXPECT_EQ(m->windowTitle(), "Properties");
                   auto rows = rowsOf(m);
                   EXPECT_EQ(rows["Size"], "2");
                   EXPECT_EQ(rows["Links"], "1");
                   EXPECT_EQ(rows["Path"], Q(tree.UPath("d/two.txt")));
                   qobject_cast<QDialog*>(m)->reject();
               });
    QTest::keyClick(p->CurrentView(), Qt::Key_Return, Qt::AltModifier);
    Until([&] { return props.Done(); });
    EXPECT_TRUE(props.Done());

    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    // The archive is written one level above d, from inside it, so its entries are plain names
    // without a folder.
    ASSERT_TRUE(test_support::RunIn(tree.Path("d"), "bsdtar -cf ../a.tar one.txt two.txt"));
    p->BindAndRefresh(tree.UPath("a.tar/"));
    FocusName(p, "one.txt");
    ModalDriver arc;
    arc.Then([](QWidget* m) { return qobject_cast<ListDialog*>(m) != nullptr; },
             [&](QWidget* m) {
                 auto rows = rowsOf(m);
                 EXPECT_EQ(rows["Size"], "1");
                 EXPECT_EQ(rows["Type"], "tar");
                 EXPECT_TRUE(rows.count("------------------------"));
                 // One archive level: its block (path, type, sizes) once.
                 auto* list = m->findChild<QTreeWidget*>();
                 ASSERT_TRUE(list);
                 std::map<QString, int> times;
                 // Counts rows per name, which the map cannot show: a block listed twice for the
                 // one archive would give 2 here.
                 for (int i = 0; i < list->topLevelItemCount(); i++)
                     times[list->topLevelItem(i)->text(0)]++;
                 EXPECT_EQ(times["Type"], 1);
                 EXPECT_EQ(times["Physical Size"], 1);
                 int archivePaths = 0;
                 for (int i = 0; i < list->topLevelItemCount(); i++)
                     archivePaths += list->topLevelItem(i)->text(1) == Q(tree.UPath("a.tar"));
                 EXPECT_EQ(archivePaths, 1);
                 qobject_cast<QDialog*>(m)->reject();
             });
    QTest::keyClick(p->CurrentView(), Qt::Key_Return, Qt::AltModifier);
    Until([&] { return arc.Done(); });
    EXPECT_TRUE(arc.Done());
}

}  // namespace

namespace {

TEST_F(DiskOperationsWindowTest, StreamsOfAFileAsAFolder) {
    // The attribute is stored as user.note but listed as note, without the prefix. The length 5
    // leaves out the closing zero of "hello".
    if (::setxattr(tree.Path("d/one.txt").c_str(), "user.note", "hello", 5, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    // A typed path ending with a colon opens the file's streams.
    p->BindAndRefresh(tree.UPath("d/one.txt:"));
    EXPECT_EQ(Names(p), QStringList{"note"});

    // Ctrl+N makes a stream; Delete (no trash for streams) asks and removes it.
    ModalDriver create;
    AnswerLine(create, "Create File", "New File", "second");
    QTest::keyClick(p->CurrentView(), Qt::Key_N, Qt::ControlModifier);
    Until([&] { return Names(p).contains("second"); });
    EXPECT_EQ(Names(p), (QStringList{"note", "second"}));
    // With the mark gone, the Delete below concerns note alone, as the question's text expects.
    w->RunCommand(601);  // the new stream is marked
    FocusName(p, "note");
    ModalDriver confirm;
    ExpectBox(confirm, "Confirm File Delete", "'note'", QMessageBox::Yes);
    QTest::keyClick(p->CurrentView(), Qt::Key_Delete);
    Until([&] { return !Names(p).contains("note"); });
    EXPECT_TRUE(confirm.Done());
    char buf[16];
    // A negative result means that the attribute is gone from the file itself, not just from the
    // panel; the next check shows that the file's content was not touched.
    EXPECT_LT(::getxattr(tree.Path("d/one.txt").c_str(), "user.note", buf, sizeof buf), 0);
    EXPECT_EQ(tree.Read("d/one.txt"), "1");
}

}  // namespace
