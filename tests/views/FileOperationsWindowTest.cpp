// The commands that change items, through the real window: keys, the dialogs they open,
// the progress dialog, and what is on disk afterwards.
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include "PanelProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WindowSupport.h"
#include "agent/ArchiveAgent.h"
#include "agent/ArchiveSwap.h"
#include "agent/ArchiveUpdate.h"
#include "fs/FsSeam.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "integration/SharedSettings.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "ui/OperationQuestions.h"
#include "ui/views/ComboDialog.h"
#include "ui/views/CopyDialog.h"
#include "ui/views/PasswordDialog.h"
#include "ui/views/ProgressDialog.h"
#include "ui/views/ReplaceDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

// Each test gets a temporary tree of its own, with a small source folder packed into work/a.tar,
// so a test may change both freely.
class FileOperationsWindowTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below is
    // built when the real registry is unavailable.
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        tree.File("src/docs/readme.txt", "hello\n");
        tree.File("src/top.txt", "top\n");
        tree.File("src/other.txt", "other\n");
        tree.Folder("work");
        // Running bsdtar from inside src gives the members plain names such as docs/readme.txt.
        // The work folder has to exist first, because the archive is written there.
        ASSERT_TRUE(RunIn(tree.Path("src"), "bsdtar -cf ../work/a.tar docs top.txt other.txt"));
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }

    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    /// The member names of the tar on disk, as bsdtar lists them.
    std::string Listing() {
        // The list goes to the root of the tree by absolute path, since the command itself runs in
        // work. Sorting makes the text independent of member order, and a fresh run on each call
        // shows the archive as it is on disk at that moment.
        const std::string out = tree.Path("listing.txt");
        EXPECT_TRUE(RunIn(tree.Path("work"), "bsdtar -tf a.tar | sort > '" + out + "'"));
        return tree.Read("listing.txt");
    }
    // Polls up to 400 times with 10 ms waits, about four seconds. QTest::qWait runs the event
    // loop, so window work can go on meanwhile. A timeout is not reported here, so callers check
    // the result themselves afterwards.
    static void Until(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); i++) QTest::qWait(10);
    }

    // Members are destroyed in reverse order: the settings go before the store they were built on,
    // and the tree goes last.
    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// The steps build on one another: the folder made first still appears in the lists expected after
// the delete and after the rename.
TEST_F(FileOperationsWindowTest, CreateDeleteAndRenameInsideAnArchive) {
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), (QStringList{"docs", "other.txt", "top.txt"}));

    // F7: the one-line dialog with its suggestion, then the folder in the archive.
    ModalDriver folder;
    // The answer is queued before the key press, because a modal dialog can run its own event loop
    // inside it. The first function recognises the dialog, the second acts on it.
    folder.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
                [](QWidget* m) {
                    auto* combo = m->findChild<QComboBox*>();
                    ASSERT_TRUE(combo);
                    EXPECT_EQ(combo->currentText(), "New Folder");
                    combo->setCurrentText("made");
                    ModalDriver::ClickId(m, 1);
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7);
    // Waits for the panel to show the new item, since the archive may still be being updated when
    // the key press returns.
    Until([&] { return Names(p).contains("made"); });
    EXPECT_TRUE(folder.Done());
    EXPECT_EQ(Names(p), (QStringList{"docs", "made", "other.txt", "top.txt"}));
    // A tar listing ends folder names with a slash, so "made/" also proves that the member is a
    // folder.
    EXPECT_NE(Listing().find("made/"), std::string::npos);

    // Delete: the confirmation names the item; Yes deletes it from the archive.
    FocusName(p, "other.txt");
    ModalDriver confirm;
    confirm.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                 [](QWidget* m) {
                     auto* box = qobject_cast<QMessageBox*>(m);
                     EXPECT_TRUE(box->text().contains("'other.txt'")) << box->text().toStdString();
                     box->button(QMessageBox::Yes)->click();
                 });
    QTest::keyClick(p->CurrentView(), Qt::Key_Delete);
    Until([&] { return !Names(p).contains("other.txt"); });
    EXPECT_TRUE(confirm.Done());
    EXPECT_EQ(Listing().find("other.txt"), std::string::npos);

    // F2: the name is edited in place; Enter renames the member.
    FocusName(p, "top.txt");
    QTest::keyClick(p->CurrentView(), Qt::Key_F2);
    // The editor opens with the base name selected and the extension left out. setText replaces
    // the whole text, so the new name has to bring its own ".txt".
    QLineEdit* edit = p->RenameEditor();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->selectedText(), "top");
    edit->setText("renamed.txt");
    QTest::keyClick(edit, Qt::Key_Return);
    Until([&] { return Names(p).contains("renamed.txt"); });
    EXPECT_EQ(Names(p), (QStringList{"docs", "made", "renamed.txt"}));
    const std::string listing = Listing();
    EXPECT_NE(listing.find("renamed.txt"), std::string::npos);
    EXPECT_EQ(listing.find("top.txt"), std::string::npos);
    // The focus follows the renamed item.
    const QModelIndex cur = p->CurrentView()->currentIndex();
    // The current index may lie in another column, so its row is combined with the name column to
    // read the name.
    EXPECT_EQ(p->Model()
                  ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
                  .toString(),
              "renamed.txt");
}

TEST_F(FileOperationsWindowTest, CreateFileInsideAnArchiveMakesAnEmptyMember) {
    auto w = Open("work/a.tar/docs/");
    PanelWidget* p = w->Panel(0);
    ModalDriver file;
    file.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
              [](QWidget* m) {
                  EXPECT_EQ(m->windowTitle(), "Create File");
                  auto* combo = m->findChild<QComboBox*>();
                  ASSERT_TRUE(combo);
                  EXPECT_EQ(combo->currentText(), "New File");
                  combo->setCurrentText("empty.txt");
                  ModalDriver::ClickId(m, 1);
              });
    QTest::keyClick(p->CurrentView(), Qt::Key_N, Qt::ControlModifier);
    Until([&] { return Names(p).contains("empty.txt"); });
    EXPECT_TRUE(file.Done());
    EXPECT_EQ(Names(p), (QStringList{"empty.txt", "readme.txt"}));
    // An empty regular member with a new file's permissions, the others kept.
    ASSERT_TRUE(RunIn(tree.Path("work"), "bsdtar -tvf a.tar docs/empty.txt > ../member.txt"));
    const std::string member = tree.Read("member.txt");
    EXPECT_EQ(member.rfind("-rw-", 0), 0u) << member;
    EXPECT_NE(member.find(" 0 "), std::string::npos) << member;
    EXPECT_EQ(Listing(), "docs/\ndocs/empty.txt\ndocs/readme.txt\nother.txt\ntop.txt\n");
    // The same name again is refused and the archive keeps one member of that name.
    ModalDriver again;
    again.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
               [](QWidget* m) {
                   m->findChild<QComboBox*>()->setCurrentText("empty.txt");
                   ModalDriver::ClickId(m, 1);
               });
    again.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
               [](QWidget* m) { qobject_cast<QMessageBox*>(m)->buttons().front()->click(); });
    QTest::keyClick(p->CurrentView(), Qt::Key_N, Qt::ControlModifier);
    Until([&] { return again.Done(); });
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(Listing(), "docs/\ndocs/empty.txt\ndocs/readme.txt\nother.txt\ntop.txt\n");
}

TEST_F(FileOperationsWindowTest, CopyFromDiskIntoTheArchiveInTheOtherPanel) {
    tree.File("add/new.txt", "new file\n");
    auto w = Open("add/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    ASSERT_TRUE(right);
    // The right panel stands in a folder within the archive, so the copy has to add its file below
    // docs/ and not at the archive root.
    right->BindAndRefresh(tree.UPath("work/a.tar/docs/"));
    ASSERT_EQ(Names(right), QStringList{"readme.txt"});
    // F5 takes its source from the left panel, so the list there gets the focus again after the
    // right one was opened.
    left->FocusList();
    FocusName(left, "new.txt");
    ModalDriver copy;
    copy.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
              [&](QWidget* m) {
                  auto* combo = m->findChild<QComboBox*>();
                  ASSERT_TRUE(combo);
                  // The suggested destination is the path of the other panel, trailing slash
                  // included.
                  EXPECT_EQ(FromQ(combo->currentText()), tree.UPath("work/a.tar/docs/"));
                  ModalDriver::ClickId(m, 1);
              });
    QTest::keyClick(left->CurrentView(), Qt::Key_F5);
    Until([&] { return Names(right).contains("new.txt"); });
    EXPECT_TRUE(copy.Done());
    EXPECT_EQ(Names(right), (QStringList{"new.txt", "readme.txt"}));
    EXPECT_NE(Listing().find("docs/new.txt"), std::string::npos);
    EXPECT_TRUE(tree.Exists("add/new.txt"));  // a copy keeps the source
}

TEST_F(FileOperationsWindowTest, ChecksumListingTakesCopiesButNoMoves) {
    tree.File("add/abc.txt", "abc");
    tree.File("add/keep.txt", "keep");
    const std::string old =
        "0000000000000000000000000000000000000000000000000000000000000000  old.txt\n";
    tree.File("work/sums.sha256", old);
    auto w = Open("add/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    right->BindAndRefresh(tree.UPath("work/sums.sha256/"));
    ASSERT_EQ(Names(right), QStringList{"old.txt"});
    left->FocusList();

    // F5: the copied file's sum joins the listing.
    FocusName(left, "abc.txt");
    ModalDriver copy;
    copy.Click<CopyDialog>(1);
    QTest::keyClick(left->CurrentView(), Qt::Key_F5);
    Until([&] { return Names(right).contains("abc.txt"); });
    EXPECT_TRUE(copy.Done());
    EXPECT_EQ(Names(right), (QStringList{"abc.txt", "old.txt"}));
    const std::string sums = tree.Read("work/sums.sha256");
    EXPECT_NE(sums.find(old), std::string::npos) << sums;
    EXPECT_NE(
        sums.find("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc.txt"),
        std::string::npos)
        << sums;
    EXPECT_TRUE(tree.Exists("add/abc.txt"));

    // F6: a move would delete the file whose sum is kept; it is refused.
    FocusName(left, "keep.txt");
    ModalDriver move;
    move.Click<CopyDialog>(1);
    QString refusal;
    move.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
              [&](QWidget* m) {
                  refusal = qobject_cast<QMessageBox*>(m)->text();
                  qobject_cast<QMessageBox*>(m)->buttons().front()->click();
              });
    QTest::keyClick(left->CurrentView(), Qt::Key_F6);
    Until([&] { return move.Done(); });
    EXPECT_TRUE(move.Done());
    EXPECT_TRUE(refusal.contains("Update operations are not supported for this archive."))
        << refusal.toStdString();
    EXPECT_TRUE(tree.Exists("add/keep.txt"));
    EXPECT_EQ(tree.Read("work/sums.sha256"), sums);
}

// F5 from disk into a zip made with "zip -P": the new member is encrypted with the
// archive's password, asked for when the panel does not know it yet.
class EncryptedAddWindowTest : public FileOperationsWindowTest {
  protected:
    void SetUp() override {
        FileOperationsWindowTest::SetUp();
        if (IsSkipped())
            return;
        tree.File("add/new.txt", "new secret\n");
        tree.Folder("out");
        ASSERT_TRUE(RunIn(tree.Path("src"), "zip -q -P pw ../work/enc.zip top.txt other.txt"));
    }
    /// Two panels: `left` shows `leftPath`, the other one `rightPath`.
    std::unique_ptr<MainWindow> TwoPanels(const std::string& leftPath,
                                          const std::string& rightPath) {
        auto w = Open(leftPath);
        if (w->NumPanels() == 1) {
            EXPECT_TRUE(w->RunCommand(732));
        }
        w->Panel(1)->BindAndRefresh(tree.UPath(rightPath));
        w->Panel(0)->FocusList();
        return w;
    }
    /// F5 of `name` from the left panel with the default destination; `password` answers
    /// the password question (nullptr: no question may come; "": Cancel).
    void CopyFocused(MainWindow& w, const QString& name, const char* password) {
        PanelWidget* left = w.Panel(0);
        FocusName(left, name);
        ModalDriver driver;
        driver.Click<CopyDialog>(1);
        if (password)
            driver.Then([](QWidget* m) { return qobject_cast<PasswordDialog*>(m) != nullptr; },
                        [password](QWidget* m) {
                            if (!*password) {
                                ModalDriver::ClickId(m, 2);
                                return;
                            }
                            m->findChild<QLineEdit*>("c120")->setText(password);
                            ModalDriver::ClickId(m, 1);
                        });
        QTest::keyClick(left->CurrentView(), Qt::Key_F5);
        Until([&] { return driver.Done() && !QApplication::activeModalWidget(); });
        EXPECT_TRUE(driver.Done());
        if (QWidget* extra = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "unexpected " << extra->metaObject()->className();
            if (auto* d = qobject_cast<QDialog*>(extra))
                d->reject();
        }
        QTest::qWait(50);
    }
    /// unzip's view of the new member: its text with the password, and whether a wrong
    /// password gets it out too.
    void ExpectEncryptedNewMember() {
        EXPECT_FALSE(RunIn(tree.Path("work"), "unzip -qo -P wrong enc.zip new.txt -d bad"));
        ASSERT_TRUE(RunIn(tree.Path("work"), "unzip -qo -P pw enc.zip -d got"));
        EXPECT_EQ(tree.Read("work/got/new.txt"), "new secret\n");
        EXPECT_EQ(tree.Read("work/got/top.txt"), "top\n");
    }
};

TEST_F(EncryptedAddWindowTest, AddAsksForThePasswordAndCancelAddsNothing) {
    auto w = TwoPanels("add/", "work/enc.zip/");
    const std::string before = tree.Read("work/enc.zip");
    CopyFocused(*w, "new.txt", "");
    EXPECT_EQ(tree.Read("work/enc.zip"), before);
    EXPECT_FALSE(Names(w->Panel(1)).contains("new.txt"));

    CopyFocused(*w, "new.txt", "pw");
    Until([&] { return Names(w->Panel(1)).contains("new.txt"); });
    EXPECT_TRUE(Names(w->Panel(1)).contains("new.txt"));
    ExpectEncryptedNewMember();
}

TEST_F(EncryptedAddWindowTest, APasswordTypedBeforeIsUsedWithoutAsking) {
    // F5 out of the archive asks for the password once; the panel keeps it.
    auto w = TwoPanels("work/enc.zip/", "out/");
    CopyFocused(*w, "top.txt", "pw");
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    // The other panel goes to the files to add, this one stays in the archive.
    w->Panel(1)->BindAndRefresh(tree.UPath("add/"));
    w->Panel(1)->FocusList();
    PanelWidget* from = w->Panel(1);
    FocusName(from, "new.txt");
    ModalDriver driver;
    driver.Click<CopyDialog>(1);
    QTest::keyClick(from->CurrentView(), Qt::Key_F5);
    Until([&] { return driver.Done() && Names(w->Panel(0)).contains("new.txt"); });
    EXPECT_TRUE(driver.Done());
    if (QWidget* extra = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "asked again: " << extra->metaObject()->className();
        if (auto* d = qobject_cast<QDialog*>(extra))
            d->reject();
    }
    QTest::qWait(50);
    ExpectEncryptedNewMember();
}

}  // namespace

namespace {

// F5 out of archives and folders into the folder of the other panel.
class CopyOutWindowTest : public FileOperationsWindowTest {
  protected:
    void SetUp() override {
        FileOperationsWindowTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(RunIn(tree.Path("src"), "zip -qr ../work/a.zip docs top.txt"));
        ASSERT_TRUE(RunIn(tree.Path("src"), "tar -czf ../work/b.tar.gz docs top.txt"));
        ASSERT_TRUE(RunIn(tree.Path("work"),
                          "mkdir n && cp a.zip n/ && cd n && tar -czf mid.tar.gz a.zip && "
                          "zip -qX ../nested.zip mid.tar.gz && cd .. && rm -r n"));
        tree.Folder("out");
    }
    /// Copies everything the left panel shows at `from` into out/ with F5 and the default
    /// destination; `answer` answers the overwrite question when one comes. With `messages`,
    /// the run must end with messages: the progress dialog's list is read and closed.
    void CopyAll(const std::string& from, int answer = -1, QStringList* messages = nullptr) {
        auto w = Open(from);
        if (w->NumPanels() == 1) {
            ASSERT_TRUE(w->RunCommand(732));  // two panels
        }
        PanelWidget* left = w->Panel(0);
        w->Panel(1)->BindAndRefresh(tree.UPath("out/"));
        left->FocusList();
        ModalDriver driver;
        driver.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
                    [&](QWidget* m) {
                        auto* combo = m->findChild<QComboBox*>();
                        EXPECT_EQ(FromQ(combo->currentText()), tree.UPath("out/")) << from;
                        ModalDriver::ClickId(m, 1);
                    });
        if (answer >= 0)
            driver.Then([](QWidget* m) { return qobject_cast<ReplaceDialog*>(m) != nullptr; },
                        [answer](QWidget* m) { ModalDriver::ClickId(m, answer); });
        if (messages)
            driver.Then(
                [](QWidget* m) {
                    auto* close = m->findChild<QPushButton*>(QStringLiteral("c2"));
                    return close && close->text() == QStringLiteral("&Close");
                },
                [messages](QWidget* m) {
                    auto* list = m->findChild<QTreeWidget*>(QStringLiteral("c101"));
                    ASSERT_TRUE(list);
                    for (int i = 0; i < list->topLevelItemCount(); i++)
                        *messages << list->topLevelItem(i)->text(1);
                    ModalDriver::ClickId(m, 2);
                });
        QTest::keyClick(left->CurrentView(), Qt::Key_F5);
        Until([&] { return driver.Done() && !QApplication::activeModalWidget(); });
        EXPECT_TRUE(driver.Done()) << from;
        QTest::qWait(50);
    }
};

/// The zone marker of a file, empty when it has none.
std::string ZoneOf(const std::string& path) {
    char buf[256];
    const ssize_t n = getxattr(path.c_str(), "user.Zone.Identifier", buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST_F(CopyOutWindowTest, TheZoneSettingMarksCopiesOutOfArchives) {
    const std::string mark = "[ZoneTransfer]\nZoneId=3\n";
    for (const char* arc : {"work/a.zip", "work/nested.zip"})
        if (setxattr(tree.Path(arc).c_str(), "user.Zone.Identifier", mark.data(), mark.size(), 0) !=
            0)
            GTEST_SKIP() << "no user extended attributes on this file system";
    auto setting = [&](uint32_t mode) {
        ContextMenuSettings s = SharedSettings(*m_store).LoadContextMenu();
        s.writeZone = mode;
        ASSERT_TRUE(SharedSettings(*m_store).SaveContextMenu(s));
    };
    struct Case {
        uint32_t setting;
        const char* from;
        const char* mark;
    } const cases[] = {
        {kSettingUndefined, "work/a.zip/", ""},  // not set: no mark
        {1, "work/a.zip/", "[ZoneTransfer]\nZoneId=3\n"},
        // Nested archives carry the outermost archive file's mark.
        {1, "work/nested.zip/mid.tar.gz/a.zip/", "[ZoneTransfer]\nZoneId=3\n"},
        {2, "work/a.zip/", ""},     // office files only
        {1, "work/b.tar.gz/", ""},  // an archive without a mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        setting(c.setting);
        ASSERT_TRUE(RunIn(tree.Path(""), "rm -rf out && mkdir out"));
        CopyAll(c.from);
        ASSERT_EQ(tree.Read("out/top.txt"), "top\n");
        EXPECT_EQ(ZoneOf(tree.Path("out/top.txt")), c.mark);
        EXPECT_EQ(ZoneOf(tree.Path("out/docs/readme.txt")), c.mark);
    }
}

TEST_F(CopyOutWindowTest, F6MovesOutOfAnArchiveAndIsGreyedWhereItCannot) {
    auto w = Open("work/a.zip/");
    if (w->NumPanels() == 1) {
        ASSERT_TRUE(w->RunCommand(732));  // two panels
    }
    PanelWidget* left = w->Panel(0);
    w->Panel(1)->BindAndRefresh(tree.UPath("out/"));
    left->FocusList();
    ASSERT_EQ(Names(left), (QStringList{"docs", "top.txt"}));
    FocusName(left, "top.txt");
    ModalDriver move;
    move.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
              [&](QWidget* m) {
                  EXPECT_EQ(m->windowTitle(), "Move");
                  EXPECT_EQ(FromQ(m->findChild<QComboBox*>()->currentText()), tree.UPath("out/"));
                  ModalDriver::ClickId(m, 1);
              });
    QTest::keyClick(left->CurrentView(), Qt::Key_F6);
    Until([&] { return move.Done() && !Names(left).contains("top.txt"); });
    EXPECT_TRUE(move.Done());
    EXPECT_EQ(Names(left), QStringList{"docs"});
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    EXPECT_TRUE(Names(w->Panel(1)).contains("top.txt"));
    ASSERT_TRUE(RunIn(tree.Path("work"), "unzip -Z1 a.zip > ../members"));
    EXPECT_EQ(tree.Read("members"), "docs/\ndocs/readme.txt\n");

    // A checksum listing cannot give its entries away: Move is greyed and F6 opens nothing.
    tree.File("src/files.sha256",
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  abc.txt\n");
    left->BindAndRefresh(tree.UPath("src/files.sha256/"));
    left->FocusList();
    ASSERT_EQ(Names(left), QStringList{"abc.txt"});
    QMenu* file = w->TopMenu(0);
    emit file->aboutToShow();
    QAction* moveAction = nullptr;
    for (QAction* a : file->actions())
        if (ActionCommand(a) == 547)
            moveAction = a;
    ASSERT_TRUE(moveAction);
    EXPECT_FALSE(moveAction->isEnabled());
    QTest::keyClick(left->CurrentView(), Qt::Key_F6);
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
        d->reject();
}

TEST_F(CopyOutWindowTest, ArchivesAndFoldersCopyOutThroughThePanel) {
    struct Case {
        const char* from;
        const char* file;
        const char* data;
    } const cases[] = {
        {"work/a.zip/", "out/docs/readme.txt", "hello\n"},
        {"work/b.tar.gz/", "out/top.txt", "top\n"},
        {"work/nested.zip/mid.tar.gz/a.zip/", "out/docs/readme.txt", "hello\n"},
        {"src/", "out/other.txt", "other\n"},
    };
    for (const Case& c : cases) {
        // An empty out folder keeps a file of an earlier case from passing for the current one,
        // and avoids an overwrite question that CopyAll has no answer for.
        ASSERT_TRUE(RunIn(tree.Path(""), "rm -rf out && mkdir out"));
        CopyAll(c.from);
        EXPECT_EQ(tree.Read(c.file), c.data) << c.from;
    }
    // Again from the zip: the overwrite question, answered Yes to All.
    tree.File("out/top.txt", "changed\n");
    // The src/ case left other.txt behind. With it gone, its absence at the end shows that the zip
    // did not bring it.
    ASSERT_TRUE(RunIn(tree.Path(""), "rm -f out/other.txt"));
    // Both docs/readme.txt and top.txt exist in out by now, so one Yes to All has to cover two
    // conflicts.
    CopyAll("work/a.zip/", kReplaceYesToAll);
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    EXPECT_FALSE(tree.Exists("out/other.txt"));
}

// F6 from an archive into the archive of the other panel: the items leave the source only
// once the destination holds them; what cannot be done whole is refused, and says so.
TEST_F(CopyOutWindowTest, F6MovesFromOneArchiveIntoAnother) {
    ASSERT_TRUE(RunIn(tree.Path("src"), "zip -qX ../work/b.zip other.txt"));
    tree.File("src/inner.dat", std::string(20000, 'z'));
    ASSERT_TRUE(RunIn(tree.Path("src"), "zip -qX ../work/crc.zip inner.dat"));
    std::string zip = tree.Read("work/crc.zip");
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
        const size_t at = zip.find(header);
        ASSERT_NE(at, std::string::npos);
        zip[at + (header[2] == 3 ? 14 : 16)] ^= 0x55;  // the stored CRC, both copies
    }
    tree.File("work/crc.zip", zip);
    auto members = [&](const char* arc) {
        EXPECT_TRUE(
            RunIn(tree.Path("work"), std::string("bsdtar -tf ") + arc + " | sort > ../members"));
        return tree.Read("members");
    };
    auto w = Open("work/a.zip/");
    if (w->NumPanels() == 1) {
        ASSERT_TRUE(w->RunCommand(732));  // two panels
    }
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    // Presses F6 on `name` in the left panel at `from` with the right one at `to`, takes the
    // proposed destination and gathers the texts of the boxes and message lists that follow.
    auto move = [&](const std::string& from, const std::string& to, const QString& name) {
        left->BindAndRefresh(tree.UPath(from));
        right->BindAndRefresh(tree.UPath(to));
        left->FocusList();
        FocusName(left, name);
        QString shown;
        ModalDriver driver;
        driver.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
                    [&](QWidget* m) {
                        EXPECT_EQ(m->windowTitle(), "Move");
                        EXPECT_EQ(FromQ(m->findChild<QComboBox*>()->currentText()), tree.UPath(to));
                        ModalDriver::ClickId(m, 1);
                    });
        // Then every box and finished progress dialog, answered while they are open.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (!driver.Done())
                return;
            QWidget* m = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(m)) {
                shown += box->text() + "\n";
                QTimer::singleShot(0, box, [box] { box->accept(); });
            } else if (auto* close = m ? m->findChild<QPushButton*>(QStringLiteral("c2")) : nullptr;
                       close && close->text() == QStringLiteral("&Close") && close->isVisible()) {
                auto* list = m->findChild<QTreeWidget*>(QStringLiteral("c101"));
                for (int k = 0; list && k < list->topLevelItemCount(); k++)
                    shown += list->topLevelItem(k)->text(1) + "\n";
                QTimer::singleShot(0, close, [close] { close->click(); });
            }
        });
        answer.start();
        QTest::keyClick(left->CurrentView(), Qt::Key_F6);
        Until([&] { return driver.Done() && !QApplication::activeModalWidget(); });
        QTest::qWait(50);
        EXPECT_TRUE(driver.Done());
        return shown.toStdString();
    };

    // A file moves: the destination has it, the source no longer.
    EXPECT_EQ(move("work/a.zip/", "work/b.zip/", "top.txt"), "");
    EXPECT_EQ(members("a.zip"), "docs/\ndocs/readme.txt\n");
    EXPECT_EQ(members("b.zip"), "other.txt\ntop.txt\n");
    ASSERT_TRUE(RunIn(tree.Path("work"), "unzip -p b.zip top.txt > ../moved"));
    EXPECT_EQ(tree.Read("moved"), "top\n");
    EXPECT_EQ(Names(left), QStringList{"docs"});
    EXPECT_TRUE(Names(right).contains("top.txt"));
    // A folder moves with everything below it.
    EXPECT_EQ(move("work/a.zip/", "work/b.zip/", "docs"), "");
    EXPECT_EQ(members("a.zip"), "");
    EXPECT_EQ(members("b.zip"), "docs/\ndocs/readme.txt\nother.txt\ntop.txt\n");

    // A damaged item: the fault is listed, nothing moves and both archives stay.
    const std::string crcBefore = tree.Read("work/crc.zip"), bBefore = tree.Read("work/b.zip");
    const std::string damaged = move("work/crc.zip/", "work/b.zip/", "inner.dat");
    EXPECT_NE(damaged.find("CRC failed"), std::string::npos) << damaged;
    EXPECT_NE(damaged.find("Nothing was moved"), std::string::npos) << damaged;
    EXPECT_EQ(tree.Read("work/crc.zip"), crcBefore);
    EXPECT_EQ(tree.Read("work/b.zip"), bBefore);

    // Two folders of one archive file: refused with its reason, the archive as it was.
    const std::string refused = move("work/b.zip/", "work/b.zip/docs/", "top.txt");
    EXPECT_NE(refused.find("same archive file"), std::string::npos) << refused;
    EXPECT_EQ(tree.Read("work/b.zip"), bBefore);
}

TEST_F(CopyOutWindowTest, SymbolicLinksLeavingTheDestinationAreNotMade) {
    ASSERT_TRUE(
        RunIn(tree.Path("src"),
              "mkdir -p deep/dir && ln -s /etc/passwd abs && ln -s ../../../etc deep/dir/esc "
              "&& ln -s ../x up && ln -s top.txt near && "
              "tar -cf ../work/links.tar abs deep up near top.txt"));
    QStringList messages;
    CopyAll("work/links.tar/", -1, &messages);
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    EXPECT_TRUE(std::filesystem::is_symlink(tree.Path("out/near")));
    for (const char* name : {"out/abs", "out/deep/dir/esc", "out/up"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.Path(name))))
            << name;
    const QString all = messages.join('\n');
    for (const char* pair : {"abs : /etc/passwd", "deep/dir/esc : ../../../etc", "up : ../x"})
        EXPECT_TRUE(all.contains(QStringLiteral("Dangerous link path was ignored : ") + pair))
            << pair << "\n"
            << all.toStdString();
}

TEST_F(CopyOutWindowTest, ACompressedTarWhoseTrailerFailsCopiesOutAndSaysSo) {
    // The gzip trailer's CRC damaged: the deflate data is whole, its check is not.
    std::string gz = tree.Read("work/b.tar.gz");
    gz[gz.size() - 8] ^= 0x5A;
    tree.File("work/bad.tar.gz", gz);
    QStringList messages;
    CopyAll("work/bad.tar.gz/", -1, &messages);
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    EXPECT_EQ(tree.Read("out/docs/readme.txt"), "hello\n");
    const QString all = messages.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("CRC failed"))) << all.toStdString();
}

// Changes of a zip from the window while other writers and the work-folder setting are
// in play.
class ZipChangeWindowTest : public FileOperationsWindowTest {
  protected:
    void SetUp() override {
        FileOperationsWindowTest::SetUp();
        if (IsSkipped())
            return;
        // Four items: docs/, docs/readme.txt, top.txt, other.txt.
        ASSERT_TRUE(RunIn(tree.Path("src"), "zip -qr ../work/a.zip docs top.txt other.txt"));
        tree.File("add/new.txt", "new file\n");
    }
    /// The main window with add/ on the left, the zip on the right and the focus on new.txt.
    std::unique_ptr<MainWindow> AddFromTheLeft() {
        auto w = Open("add/");
        if (w->NumPanels() == 1) {
            EXPECT_TRUE(w->RunCommand(732));
        }
        w->Panel(1)->BindAndRefresh(tree.UPath("work/a.zip/"));
        w->Panel(0)->FocusList();
        FocusName(w->Panel(0), "new.txt");
        return w;
    }
    std::string ZipListing() {
        const std::string out = tree.Path("zip-listing.txt");
        EXPECT_TRUE(RunIn(tree.Path("work"), "unzip -Z1 a.zip | sort > '" + out + "'"));
        return tree.Read("zip-listing.txt");
    }
};

// Holds the worker at the rename that puts a new archive in place, and records it.
class SwapHoldSeam final : public PosixFsSeam {
  public:
    int Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
               unsigned flags) override {
        if (std::string(oldPath).find("/.tnU") != std::string::npos) {
            std::unique_lock lock(m_mutex);
            renames.emplace_back(oldPath, newPath);
            m_held = true;
            m_cv.wait_for(lock, std::chrono::seconds(6), [this] { return m_released; });
        }
        return PosixFsSeam::Rename(oldDir, oldPath, newDir, newPath, flags);
    }
    bool Held() {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> renames;

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_held = false, m_released = false;
};

// F5 into a zip with a work folder set: the new archive is written there (the folder made
// on the way) and renamed over the zip; the progress dialog counts the one new file only.
TEST_F(ZipChangeWindowTest, AddWritesTheNewArchiveInTheWorkFolder) {
    SwapHoldSeam seam;
    ScopedFsSeam scoped(seam);
    ASSERT_TRUE(SharedSettings(*m_store).SaveWorkDir({2, tree.UPath("wf/tmp"), false}));
    auto w = AddFromTheLeft();
    PanelWidget* right = w->Panel(1);
    ModalDriver copy;
    copy.Click<CopyDialog>(1);
    QString files;
    copy.Then([](QWidget* m) { return qobject_cast<ProgressDialog*>(m) != nullptr; },
              [&](QWidget* m) {
                  Until([&] { return seam.Held(); });
                  // Every item is written: what the dialog shows now is its final count.
                  QTest::qWait(500);
                  files =
                      m->findChild<QLabel*>("c111")->text() + m->findChild<QLabel*>("c112")->text();
                  seam.Release();
              });
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_F5);
    seam.Release();
    Until([&] { return Names(right).contains("new.txt"); });
    EXPECT_TRUE(copy.Done());
    EXPECT_EQ(files, "1 / 1");
    ASSERT_EQ(seam.renames.size(), 1u);
    EXPECT_EQ(seam.renames[0].first.rfind(tree.Path("wf/tmp/.tnU"), 0), 0u)
        << seam.renames[0].first;
    EXPECT_EQ(seam.renames[0].second, tree.Path("work/a.zip"));
    EXPECT_EQ(ZipListing(), "docs/\ndocs/readme.txt\nnew.txt\nother.txt\ntop.txt\n");
    EXPECT_TRUE(std::filesystem::is_empty(tree.Path("wf/tmp")));
}

// F5 into the open zip while another change of ours holds the archive: the window's
// change waits, then finds the archive changed and is refused with its text; the other
// change stays. Nothing is lost without a word.
TEST_F(ZipChangeWindowTest, AddRacingAnotherChangeIsRefusedWithItsText) {
    tree.File("other/two.txt", "two\n");
    auto w = AddFromTheLeft();
    std::mutex mutex;
    std::condition_variable cv;
    bool locked = false, go = false;
    HRESULT otherResult = E_FAIL;
    std::thread writer([&] {
        ArchiveLock lock;
        const HRESULT taken = lock.Acquire(tree.UPath("work/a.zip"));
        std::unique_lock guard(mutex);
        locked = true;
        cv.notify_all();
        cv.wait_for(guard, std::chrono::seconds(6), [&] { return go; });
        if (taken != S_OK)
            return;
        // The second writer: its own agent on the same archive, adding another file.
        auto agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(arcfix::RealRegistry());
        UString type;
        if (agent->Open(nullptr, tree.UPath("work/a.zip"), u"", nullptr, type) != S_OK)
            return;
        ArchiveChange change;
        change.sourcePrefix = tree.UPath("other/");
        change.names = {u"two.txt"};
        otherResult = UpdateArchive(*agent, u"", change, nullptr);
    });
    {
        std::unique_lock guard(mutex);
        cv.wait_for(guard, std::chrono::seconds(6), [&] { return locked; });
    }
    auto letGo = [&] {
        std::lock_guard guard(mutex);
        go = true;
        cv.notify_all();
    };
    ModalDriver driver;
    driver.Click<CopyDialog>(1);
    // The window's change is under way (and waits for the lock) when the other one runs.
    driver.Then([](QWidget* m) { return qobject_cast<ProgressDialog*>(m) != nullptr; },
                [&](QWidget*) { letGo(); });
    // The refusal: in the progress dialog's list or in a message box.
    QString shown;
    auto listed = [](QWidget* m) {
        auto* list = m->findChild<QTreeWidget*>("c101");
        QString text;
        for (int r = 0; list && r < list->topLevelItemCount(); r++)
            text += list->topLevelItem(r)->text(1) + "\n";
        return text;
    };
    driver.Then(
        [&](QWidget* m) {
            return qobject_cast<QMessageBox*>(m) ||
                   (qobject_cast<ProgressDialog*>(m) && !listed(m).isEmpty());
        },
        [&](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) {
                shown = box->text();
                box->buttons().front()->click();
            } else {
                shown = listed(m);
                ModalDriver::ClickId(m, 2);
            }
        });
    QTest::keyClick(w->Panel(0)->CurrentView(), Qt::Key_F5);
    letGo();
    writer.join();
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(otherResult, S_OK);
    EXPECT_TRUE(shown.contains("The archive was changed by another program after it was opened"))
        << shown.toStdString();
    Until([] { return !QApplication::activeModalWidget(); });
    EXPECT_EQ(ZipListing(), "docs/\ndocs/readme.txt\nother.txt\ntop.txt\ntwo.txt\n");
}

}  // namespace
