// The commands that change items, through the real window: keys, the dialogs they open,
// the progress dialog, and what is on disk afterwards.
#include <gtest/gtest.h>

#include "PanelProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTest>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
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
#include "ui/views/ReplaceDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

class FileOperationsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        tree.File("src/docs/readme.txt", "hello\n");
        tree.File("src/top.txt", "top\n");
        tree.File("src/other.txt", "other\n");
        tree.Folder("work");
        ASSERT_TRUE(RunIn(tree.Path("src"), "bsdtar -cf ../work/a.tar docs top.txt other.txt"));
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }

    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    /// The member names of the tar on disk, as bsdtar lists them.
    std::string Listing() {
        const std::string out = tree.Path("listing.txt");
        EXPECT_TRUE(RunIn(tree.Path("work"), "bsdtar -tf a.tar | sort > '" + out + "'"));
        return tree.Read("listing.txt");
    }
    static void Until(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); i++) QTest::qWait(10);
    }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(FileOperationsWindowTest, CreateDeleteAndRenameInsideAnArchive) {
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(Names(p), (QStringList{"docs", "other.txt", "top.txt"}));

    // F7: the one-line dialog with its suggestion, then the folder in the archive.
    ModalDriver folder;
    folder.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
                [](QWidget* m) {
                    auto* combo = m->findChild<QComboBox*>();
                    ASSERT_TRUE(combo);
                    EXPECT_EQ(combo->currentText(), "New Folder");
                    combo->setCurrentText("made");
                    ModalDriver::ClickId(m, 1);
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7);
    Until([&] { return Names(p).contains("made"); });
    EXPECT_TRUE(folder.Done());
    EXPECT_EQ(Names(p), (QStringList{"docs", "made", "other.txt", "top.txt"}));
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
    EXPECT_EQ(p->Model()
                  ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
                  .toString(),
              "renamed.txt");
}

TEST_F(FileOperationsWindowTest, CopyFromDiskIntoTheArchiveInTheOtherPanel) {
    tree.File("add/new.txt", "new file\n");
    auto w = Open("add/");
    ASSERT_TRUE(w->RunCommand(732));  // two panels
    PanelWidget* left = w->Panel(0);
    PanelWidget* right = w->Panel(1);
    ASSERT_TRUE(right);
    right->BindAndRefresh(tree.UPath("work/a.tar/docs/"));
    ASSERT_EQ(Names(right), QStringList{"readme.txt"});
    left->FocusList();
    FocusName(left, "new.txt");
    ModalDriver copy;
    copy.Then([](QWidget* m) { return qobject_cast<CopyDialog*>(m) != nullptr; },
              [&](QWidget* m) {
                  auto* combo = m->findChild<QComboBox*>();
                  ASSERT_TRUE(combo);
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
    /// destination; `answer` answers the overwrite question when one comes.
    void CopyAll(const std::string& from, int answer = -1) {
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
        QTest::keyClick(left->CurrentView(), Qt::Key_F5);
        Until([&] { return driver.Done() && !QApplication::activeModalWidget(); });
        EXPECT_TRUE(driver.Done()) << from;
        QTest::qWait(50);
    }
};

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
        ASSERT_TRUE(RunIn(tree.Path(""), "rm -rf out && mkdir out"));
        CopyAll(c.from);
        EXPECT_EQ(tree.Read(c.file), c.data) << c.from;
    }
    // Again from the zip: the overwrite question, answered Yes to All.
    tree.File("out/top.txt", "changed\n");
    ASSERT_TRUE(RunIn(tree.Path(""), "rm -f out/other.txt"));
    CopyAll("work/a.zip/", kReplaceYesToAll);
    EXPECT_EQ(tree.Read("out/top.txt"), "top\n");
    EXPECT_FALSE(tree.Exists("out/other.txt"));
}

}  // namespace
