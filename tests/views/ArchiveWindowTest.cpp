// Archives in the window: start paths into archives, Enter and double click, going up to
// the holding folder, nested levels, the error box, "-t" and the password question.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include "PanelProbe.h"
#include "support/TarBlocks.h"

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/PathBox.h"
#include "panel/views/QtOpenUi.h"
#include "panel/views/QtText.h"
#include "shell/CommandIds.h"
#include "shell/CommandLine.h"
#include "shell/views/MainWindow.h"
#include "shell/views/QtMenus.h"
#include "ui/views/PasswordDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

// Records each box and answers 1 at once, so an error opens no modal window that would block the
// test; the tests look at boxes afterwards.
class PromptFake final : public IUserPrompt {
  public:
    int Box(const UString& text, const UString& caption, uint32_t flags) override {
        boxes.push_back({text, caption, flags});
        return 1;
    }
    struct Shown {
        UString text, caption;
        uint32_t flags;
    };
    std::vector<Shown> boxes;
};

// Gives each test its own archive tree, temporary folder and settings store, and opens real main
// windows on them through Open(). A window uses m_settings and m_prompt, so it must be destroyed
// before the fixture, as windows held in a test body's locals are. The static helpers look at a
// panel through its model and current view.
class ArchiveWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp() also keeps the test body from running, so no test meets the members
        // that are still null here.
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        ASSERT_TRUE(m_files.ok);
        // Temporary copies go to a folder of this test alone, so that counting them is not
        // disturbed by tests that run at the same time.
        m_files.tree.Folder("tmp");
        setenv("TMPDIR", m_files.tree.Path("tmp").c_str(), 1);
        // One path is inside this test's tree and the other names a file that is not there, so the
        // machine's own settings stay out of the test.
        m_store =
            std::make_unique<RegStore>(m_files.tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    std::unique_ptr<MainWindow> Open(const UString& path, const UString& type = UString()) {
        CommandLineArgs args;
        args.Path = path;
        args.ArcType = type;
        auto w = std::make_unique<MainWindow>(args, *m_settings);
        // EXPECT and not ASSERT: the ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_EQ(w->Create(), S_OK) << UToUtf8(w->CreateFailureText());
        // The prompt is set after Create(), so m_prompt gets the boxes from later actions and not
        // those raised while the start path is being opened.
        w->Focused()->SetPrompt(&m_prompt);
        w->ShowAtSavedPlace();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    static int Row(PanelWidget* p, const QString& name) {
        return static_cast<int>(Names(p).indexOf(name));
    }
    // Takes only the row from the current index and reads the name column of it, since the index
    // itself may be on another column.
    static QString FocusedName(PanelWidget* p) {
        const QModelIndex cur = p->CurrentView()->currentIndex();
        return p->Model()
            ->data(p->Model()->index(cur.row(), p->Model()->NameColumn()), Qt::DisplayRole)
            .toString();
    }
    static QStringList Headers(PanelWidget* p) {
        QStringList h;
        for (int i = 0; i < p->Model()->columnCount(); i++)
            h << p->Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        return h;
    }
    static void FocusRow(PanelWidget* p, int row) {
        p->CurrentView()->setCurrentIndex(p->Model()->index(row, 0));
    }

    // Members are destroyed from the last one up: the settings were made from *m_store and so go
    // before it, and the tree with the files goes last.
    arcfix::ArchiveTree m_files;
    PromptFake m_prompt;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

TEST_F(ArchiveWindowTest, StartPathInsideAnArchiveShowsItLikeAFolder) {
    auto w = Open(m_files.U("a.zip/docs/"));
    PanelWidget* p = w->Panel(0);
    EXPECT_EQ(p->findChild<PathBox*>("path1003")->currentText(), Q(m_files.U("a.zip/docs/")));
    EXPECT_EQ(Names(p), (QStringList{"deep", "readme.txt"}));
    EXPECT_TRUE(Headers(p).contains("Packed Size")) << "the archive's own columns";
    EXPECT_EQ(p->findChild<QLabel*>("status1004part0")->text(), "0 / 2 object(s) selected");
    EXPECT_TRUE(w->windowTitle().startsWith(Q(m_files.U("a.zip/docs/"))));
    EXPECT_TRUE(w->grab().save(QCoreApplication::applicationDirPath() + "/tnFM-archive.png"));

    // Backspace twice: the archive root, then the folder that holds it, archive focused.
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);
    EXPECT_EQ(p->CurrentPath(), m_files.U("a.zip/"));
    EXPECT_EQ(FocusedName(p), "docs");
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);
    EXPECT_EQ(p->CurrentPath(), m_files.U());
    EXPECT_EQ(FocusedName(p), "a.zip");
    // The columns follow the place shown, so the archive's own are gone again in the plain folder.
    EXPECT_FALSE(Headers(p).contains("Packed Size"));
    EXPECT_TRUE(m_prompt.boxes.empty());
}

TEST_F(ArchiveWindowTest, EnterAndDoubleClickOpenArchivesAndNestedOnes) {
    // The base for the comparison at the end, taken before the window opens its first nested
    // archive.
    const int copies = arcfix::TempCopyCount();
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    FocusRow(p, Row(p, "b.tar.gz"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    // One Enter goes through both the gzip and the tar: the path grows by a single step and the
    // tar's items are listed.
    EXPECT_EQ(p->CurrentPath(), m_files.U("b.tar.gz/"));
    EXPECT_EQ(Names(p), (QStringList{"docs", "top.txt"}));
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);

    FocusRow(p, Row(p, "nested.zip"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    ASSERT_EQ(Names(p), QStringList{"mid.tar.gz"});
    // Double click on the nested tar.gz, then Enter on the zip inside it.
    auto* table = p->DetailsView();
    // visualRect() gives viewport coordinates, so the mouse events go to the viewport and not to
    // the table itself.
    const QRect cell = table->visualRect(p->Model()->index(0, p->Model()->NameColumn()));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(p->CurrentPath(), m_files.U("nested.zip/mid.tar.gz/"));
    FocusRow(p, Row(p, "a.zip"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("nested.zip/mid.tar.gz/a.zip/"));
    EXPECT_EQ(p->findChild<PathBox*>("path1003")->currentText(),
              Q(m_files.U("nested.zip/mid.tar.gz/a.zip/")));
    // nested.zip, mid.tar.gz and a.zip make three levels, the tar inside its gzip counting as one
    // with it.
    EXPECT_EQ(p->Logic().Levels().size(), 3u);

    w->close();
    // The open levels live as long as the window, and close() alone leaves the object alive, so it
    // is destroyed before the copies are counted.
    w.reset();
    EXPECT_EQ(arcfix::TempCopyCount(), copies) << "temporary copies go with their levels";
    EXPECT_TRUE(m_prompt.boxes.empty());
}

TEST_F(ArchiveWindowTest, TypedPathsRunThroughArchives) {
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    auto* box = p->findChild<PathBox*>("path1003");
    // The path is typed without a final slash; the panel goes into deep as a folder and its own
    // path has the slash.
    box->lineEdit()->setText(Q(m_files.U("d.tn/docs/deep")));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("d.tn/docs/deep/"));
    EXPECT_EQ(Names(p), QStringList{"d.txt"});
    EXPECT_TRUE(p->CurrentView()->hasFocus());
    // Kept only to compare addresses: after the next typed path the first level must still hold
    // this same object, which tells a kept archive from a reopened one.
    const auto* level = p->Logic().Levels().at(0).state.get();

    box->lineEdit()->setText(Q(m_files.U("d.tn/docs")));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("d.tn/docs/"));
    EXPECT_EQ(p->Logic().Levels().at(0).state.get(), level) << "the open archive is reused";
    EXPECT_TRUE(m_prompt.boxes.empty());
}

TEST_F(ArchiveWindowTest, BrokenArchiveShowsTheBoxAndThePanelStays) {
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);
    FocusRow(p, Row(p, "cdbad.zip"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    ASSERT_EQ(m_prompt.boxes.size(), 1u);
    EXPECT_EQ(m_prompt.boxes[0].text,
              u"Cannot open file '" + m_files.U("cdbad.zip") + u"' as archive\nHeaders Error");
    EXPECT_EQ(m_prompt.boxes[0].caption, u"Velmora");
    // The mask picks out the bits to compare; flags outside 0xF0 may have other values.
    EXPECT_EQ(m_prompt.boxes[0].flags & 0xF0u, 0x10u);
    EXPECT_EQ(p->CurrentPath(), m_files.U());
    EXPECT_EQ(FocusedName(p), "cdbad.zip");

    // A file of another kind opens nothing and says nothing.
    FocusRow(p, Row(p, "plain.dat"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(m_prompt.boxes.size(), 1u);
    EXPECT_EQ(p->CurrentPath(), m_files.U());
}

TEST_F(ArchiveWindowTest, ForcedTypeOnTheCommandLine) {
    auto w = Open(m_files.U("e.iso"), u"iso");
    EXPECT_EQ(w->Panel(0)->CurrentPath(), m_files.U("e.iso/"));
    w.reset();

    // Built by hand, as Open() expects Create() to succeed; a zip forced to open as tar must fail
    // and leave its reason in CreateFailureText().
    CommandLineArgs args;
    args.Path = m_files.U("a.zip");
    args.ArcType = u"tar";
    MainWindow wrong(args, *m_settings);
    EXPECT_NE(wrong.Create(), S_OK);
    // rfind() with position 0 can match only at the start, so it returns 0 when the text begins
    // this way and npos otherwise.
    EXPECT_EQ(wrong.CreateFailureText().rfind(u"Cannot open file '" + m_files.U("a.zip"), 0), 0u);
}

// The start path goes from the program's arguments to the panel untouched: a double quote
// in the name is part of it.
TEST_F(ArchiveWindowTest, StartPathWithAQuoteOpensThatArchive) {
    const std::string name = m_files.tree.Path("work/q\"uote.zip");
    ASSERT_EQ(std::rename(m_files.tree.Path("work/a.zip").c_str(), name.c_str()), 0);
    // Laid out like the argv of main(): the program's name, the path, and the closing null that
    // the count of 2 leaves out.
    const char* argv[] = {"tnFM", name.c_str(), nullptr};
    MainWindow w(ParseArguments(ArgumentsFromArgv(2, argv)), *m_settings);
    ASSERT_EQ(w.Create(), S_OK) << UToUtf8(w.CreateFailureText());
    EXPECT_EQ(w.Panel(0)->CurrentPath(), Utf8ToU(name) + u"/");
    EXPECT_EQ(Names(w.Panel(0)), (QStringList{"docs", "top.txt"}));
}

class OperationSettingsFake final : public IOperationSettings {
  public:
    bool ShowPassword() override { return show; }
    void SetShowPassword(bool on) override {
        show = on;
        writes++;
    }
    std::optional<uint32_t> MemLimit() override { return std::nullopt; }
    void SetMemLimit(uint32_t) override {}
    bool show = false;
    int writes = 0;
};

TEST(QtOpenUiTest, PasswordDialogAnswersAndRemembersShowPassword) {
    QWidget owner;
    OperationSettingsFake settings;
    QtOpenUi ui(&owner, &settings);
    {
        // Each round has a driver of its own, as the time limit starts when the driver is made and
        // Done() speaks of its own steps.
        ModalDriver driver;
        driver.Then([](QWidget* w) { return qobject_cast<PasswordDialog*>(w) != nullptr; },
                    [&owner](QWidget* w) {
                        EXPECT_EQ(w->parentWidget(), &owner) << "owned by the main window";
                        auto* edit = w->findChild<QLineEdit*>("c120");
                        ASSERT_TRUE(edit);
                        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
                        edit->setText("secret");
                        ModalDriver::ClickId(w, 3803);  // show password
                        ModalDriver::ClickId(w, 1);
                    });
        UString password;
        EXPECT_EQ(ui.AskOpenPassword(password), S_OK);
        EXPECT_EQ(password, u"secret");
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_TRUE(settings.show);
    EXPECT_EQ(settings.writes, 1);
    {
        ModalDriver driver;
        driver.Then([&](QWidget* w) { return w->parentWidget() == &owner; },
                    [](QWidget* w) { ModalDriver::ClickId(w, 2); });
        UString password;
        EXPECT_EQ(ui.AskOpenPassword(password), E_ABORT);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_EQ(settings.writes, 1) << "an unchanged box is not written back";
}

}  // namespace

namespace {

using tarfix::PaxHeader;
using tarfix::TarHeader;

TEST_F(ArchiveWindowTest, WhatTheTarReaderFindsWrongInsideAGzipIsShown) {
    // A pax sparse map that claims far more data than the member holds: the tar opens with
    // a warning. The extended header alone: the tar cannot be opened at all, only its gzip.
    const std::string pax =
        PaxHeader({"GNU.sparse.major=0", "GNU.sparse.minor=1", "GNU.sparse.realsize=10000000",
                   "GNU.sparse.numblocks=1", "GNU.sparse.map=0,10000000"});
    // The member holds 100 bytes: these and 412 zeros fill one 512-byte block, and the other 1024
    // zeros are the two empty blocks that end a tar.
    const std::string member =
        TarHeader("sp.bin", 100, '0') + std::string(100, 'y') + std::string(412 + 1024, '\0');
    m_files.tree.File("work/warn.tar", pax + member);
    m_files.tree.File("work/headonly.tar", pax);
    // gzip replaces each file by one with .gz added, and -n leaves the original name out of it, so
    // the inner names expected below come from the outer file names.
    ASSERT_TRUE(arcfix::RunIn(m_files.tree.Path("work"), "gzip -n warn.tar headonly.tar"));
    auto w = Open(m_files.U());
    PanelWidget* p = w->Panel(0);

    FocusRow(p, Row(p, "headonly.tar.gz"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("headonly.tar.gz/")) << "the gzip level is open";
    EXPECT_EQ(Names(p), QStringList{"headonly.tar"});
    ASSERT_EQ(m_prompt.boxes.size(), 1u) << "an inner archive that failed is never silent";
    // The reference is last used before the next box is recorded; push_back() can move the
    // elements and leave it dangling.
    const UString& text = m_prompt.boxes[0].text;
    EXPECT_EQ(text.rfind(m_files.U("headonly.tar.gz") + u"\nheadonly.tar\n" +
                             u"Cannot open the file as [tar] archive\n",
                         0),
              0u)
        << UToUtf8(text);
    EXPECT_NE(text.find(u"Damaged tar archive"), UString::npos) << UToUtf8(text);
    EXPECT_EQ(m_prompt.boxes[0].caption, u"Velmora");
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);

    FocusRow(p, Row(p, "warn.tar.gz"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("warn.tar.gz/"));
    EXPECT_EQ(Names(p), QStringList{"sp.bin"});
    ASSERT_EQ(m_prompt.boxes.size(), 2u);
    EXPECT_EQ(
        m_prompt.boxes[1].text,
        m_files.U("warn.tar.gz") + u"\nwarn.tar\nWarning: Unrecognized GNU sparse file format")
        << UToUtf8(m_prompt.boxes[1].text);

    // A sound archive opens without a word.
    QTest::keyClick(p->CurrentView(), Qt::Key_Backspace);
    FocusRow(p, Row(p, "b.tar.gz"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(p->CurrentPath(), m_files.U("b.tar.gz/"));
    EXPECT_EQ(m_prompt.boxes.size(), 2u);
}

// Enter on an item whose data is damaged inside its archive says why, and the panel stays.
TEST_F(ArchiveWindowTest, EnterOnADamagedItemShowsItsFault) {
    m_files.tree.File("src/inner.dat", std::string(20000, 'z'));
    ASSERT_TRUE(arcfix::RunIn(m_files.tree.Path("src"),
                              "zip -qX '" + m_files.tree.Path("work/crc.zip") + "' inner.dat"));
    std::string zip = m_files.tree.Read("work/crc.zip");
    // These are the signatures of the local file header and of the central directory entry. The
    // archive has one member, so the first match of each is the one wanted.
    for (const char* header : {"PK\x03\x04", "PK\x01\x02"}) {
        const size_t at = zip.find(header);
        ASSERT_NE(at, std::string::npos);
        // The byte after "PK" tells the two headers apart: the CRC starts 14 bytes into the local
        // one and 16 into the central one. Flipping the same bits in both keeps the copies equal,
        // so the archive still opens and the mismatch shows only when the data is unpacked.
        zip[at + (header[2] == 3 ? 14 : 16)] ^= 0x55;  // the stored CRC, both copies
    }
    m_files.tree.File("work/crc.zip", zip);
    auto w = Open(m_files.U("crc.zip"));
    PanelWidget* p = w->Panel(0);
    ASSERT_EQ(p->CurrentPath(), m_files.U("crc.zip/"));
    FocusRow(p, Row(p, "inner.dat"));
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    ASSERT_EQ(m_prompt.boxes.size(), 1u);
    EXPECT_EQ(m_prompt.boxes[0].text,
              u"CRC failed in '" + m_files.U("crc.zip/inner.dat") + u"'. File is broken.");
    EXPECT_EQ(p->CurrentPath(), m_files.U("crc.zip/"));
}

}  // namespace

namespace {

// Inside an archive the item menu has no product group (its items are not on disk) but
// still the File menu's commands for the selection.
TEST_F(ArchiveWindowTest, TheItemMenuInsideAnArchiveHoldsTheFileCommands) {
    auto w = Open(m_files.U("a.zip/docs/"));
    PanelWidget* p = w->Panel(0);
    FocusRow(p, Row(p, "readme.txt"));
    // The starting values are the opposite of the expected ones, so the test fails if the lambda
    // below does not get to look at the menu.
    bool sawGroup = true, sawDelete = false;
    // Queued before the menu opens, because an open menu holds up the code after the signal: the
    // timer fires inside the menu's event loop, when it is the active popup.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_FALSE(menu->actions().isEmpty());
        // menu() is null for an action without a submenu, so the title is read only after that
        // check.
        sawGroup =
            menu->actions().first()->menu() && menu->actions().first()->menu()->title() == "Tarnel";
        for (QAction* a : menu->actions())
            sawDelete = sawDelete || (ActionCommand(a) == CommandId::Delete && a->isEnabled());
        // Ends the menu's event loop, so that the emit below can return.
        menu->close();
    });
    emit p->CurrentView()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(sawGroup);
    EXPECT_TRUE(sawDelete);
}

}  // namespace
