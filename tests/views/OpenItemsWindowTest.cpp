// Opening items in other programs through the real window: the argument vector of every
// start (recorded by stand-in programs, so no shell is ever involved), the name screen,
// a file edited inside an archive and written back, and nested archives written back
// level by level.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include "PanelProbe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <fstream>

#include "WindowSupport.h"
#include "base/PropIds.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"
#include "ui/views/ComboDialog.h"
#include "uiviews/ModalDriver.h"

namespace {

using arcfix::RunIn;

class OpenItemsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.Folder("work");
        tree.Folder("bin");
        // Private copies go to a temporary folder of this test alone, so that tests that
        // count them elsewhere are not disturbed.
        tree.Folder("tmp");
        // Has to be in the environment before a window extracts something; one test compares the
        // folder of the private copy with this variable.
        setenv("TMPDIR", tree.Path("tmp").c_str(), 1);
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
        // A stand-in for the desktop's opener: records its arguments and folder.
        Script("bin/xdg-open", "pwd > '" + tree.Path("xdg.cwd") + "'\nprintf '%s\\0' \"$@\" > '" +
                                   tree.Path("xdg.argv") + "'");
        const char* path = getenv("PATH");
        setenv("PATH", (tree.Path("bin") + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    // Writes an executable shell script into the tree. The body goes in as it is, so a path pasted
    // into it needs its own single quotes.
    void Script(const std::string& rel, const std::string& body) {
        tree.File(rel, "#!/bin/sh\n" + body + "\n");
        chmod(tree.Path(rel).c_str(), 0755);
    }
    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        return OpenMainWindow(tree.UPath(rel), *m_settings);
    }
    // Polls up to 800 times with 10 ms between, so about 8 seconds, and lets Qt handle events
    // while it waits. The condition is called once more for the result, so it must give the same
    // answer when asked again after it has come true.
    static bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 800 && !done(); i++) QTest::qWait(10);
        return done();
    }
    /// The NUL-separated arguments a stand-in wrote, once it wrote them.
    std::vector<std::string> Argv(const std::string& rel) {
        // The shell creates the file before printf fills it, so its existence alone does not mean
        // that the content is there; the short wait below covers that gap.
        EXPECT_TRUE(Until([&] { return tree.Exists(rel); })) << rel;
        QTest::qWait(50);
        std::vector<std::string> out;
        const std::string all = tree.Read(rel);
        // Each argument ends with a NUL, so "-x\0p q\0" gives {"-x", "p q"} and the last NUL adds
        // no empty entry. A start without arguments still writes one NUL, which reads as a single
        // empty string.
        for (size_t pos = 0; pos < all.size();) {
            const size_t end = all.find('\0', pos);
            out.push_back(all.substr(pos, end - pos));
            pos = end == std::string::npos ? all.size() : end + 1;
        }
        // Removed so that the next call waits for a new start instead of reading this one again.
        std::filesystem::remove(tree.Path(rel));
        return out;
    }
    // Finds the question about a modified file by its object name and gives null while none is up.
    // The visibility test leaves out a box that was closed but not yet destroyed.
    static QMessageBox* WatchQuestion() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "watchQuestion" && w->isVisible())
                return qobject_cast<QMessageBox*>(w);
        return nullptr;
    }

    TestTree tree;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// Uses names that a command line would split, take for an option or expand, and checks for three
// keys that the program receives the path unchanged as one argument.
TEST_F(OpenItemsWindowTest, EveryStartIsOneArgumentVector) {
    const std::vector<std::string> names = {"a b.txt", "q\"uo'te.txt", "-dash.txt", "new\nline.txt",
                                            "$(touch x).txt"};
    for (const std::string& n : names) tree.File("work/" + n, "x");
    Script("bin/rec", "printf '%s\\0' \"$@\" > '" + tree.Path("rec.argv") + "'");
    // Both the program and one parameter are quoted here: the quotes must group "p q" into one
    // argument and must not reach the program themselves.
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU("\"" + tree.Path("bin/rec") + "\" -x \"p q\"")));
    ASSERT_TRUE(m_settings->SaveViewer(u""));
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    const std::string dir = tree.Path("work/");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        // The list may show a line break as a space, so "new\nline.txt" is looked up in both
        // spellings.
        const QString shown = Q(Utf8ToU(n)).replace('\n', QChar(' '));
        ASSERT_TRUE(Names(p).contains(Q(Utf8ToU(n))) || Names(p).contains(shown));
        FocusName(p, Names(p).contains(Q(Utf8ToU(n))) ? Q(Utf8ToU(n)) : shown);
        // F4: the Editor setting's program and parameters, then the path.
        QTest::keyClick(p->CurrentView(), Qt::Key_F4);
        // The path is absolute, so even "-dash.txt" arrives with a leading slash and cannot be
        // read as an option.
        EXPECT_EQ(Argv("rec.argv"), (std::vector<std::string>{"-x", "p q", dir + n}));
        // F3 with no Viewer: the desktop's opener.
        QTest::keyClick(p->CurrentView(), Qt::Key_F3);
        EXPECT_EQ(Argv("xdg.argv"), std::vector<std::string>{dir + n});
        // Shift+Enter: the desktop's opener in the panel's folder.
        QTest::keyClick(p->CurrentView(), Qt::Key_Return, Qt::ShiftModifier);
        // Argv removed the record of the F3 start, so this one can come just from Shift+Enter.
        EXPECT_EQ(Argv("xdg.argv"), std::vector<std::string>{dir + n});
        EXPECT_EQ(tree.Read("xdg.cwd"), tree.Path("work") + "\n");
    }
    // A shell expanding "$(touch x)" would have left a file x in its working folder; the panel's
    // folder and the root of the tree are checked for it.
    EXPECT_FALSE(tree.Exists("work/x"));
    EXPECT_FALSE(tree.Exists("x"));

    // A program that does not exist.
    ASSERT_TRUE(m_settings->SaveEditor(u"/nonexistent/editor"));
    // Set up before the key press, so that the box gets its answer even if it runs its own event
    // loop inside that press.
    ModalDriver box;
    box.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
             [](QWidget* m) {
                 auto* b = qobject_cast<QMessageBox*>(m);
                 EXPECT_EQ(b->text(), "Cannot start editor.");
                 EXPECT_EQ(b->windowTitle(), "Tarnel");
                 b->button(QMessageBox::Ok)->click();
             });
    QTest::keyClick(p->CurrentView(), Qt::Key_F4);
    EXPECT_TRUE(Until([&] { return box.Done(); }));
}

// Viewing a marked folder computes its size instead of starting a program. The files lie at two
// depths, so the expected 1000 + 234 = 1234 bytes come out only if subfolders are counted too.
TEST_F(OpenItemsWindowTest, ViewWithSelectedFoldersShowsTheirTotals) {
    tree.File("work/dir/a.bin", std::string(1000, 'a'));
    tree.File("work/dir/deep/b.bin", std::string(234, 'b'));
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "dir");
    QTest::keyClick(p->CurrentView(), Qt::Key_Insert);  // marks it
    ASSERT_EQ(p->List().SelectedIndices().size(), 1u);
    QTest::keyClick(p->CurrentView(), Qt::Key_F3);
    const uint32_t item = p->List().SelectedIndices()[0];
    // The size appears some time after the key press. Until then the property may be missing or
    // hold another value, and either simply means another round of waiting.
    ASSERT_TRUE(Until([&] {
        PropVariant v;
        uint64_t size = 0;
        return p->Logic().Folder()->ItemProp(item, kpidSize, &v) == S_OK && v.GetU64(size) &&
               size == 1234;
    }));
    // Leaves time for a wrongly started opener to write its record; without the pause the next
    // check could pass too early.
    QTest::qWait(100);
    EXPECT_FALSE(tree.Exists("xdg.argv"));  // nothing was started
}

// The name ends in dots and spaces that hide what follows ".exe". The message shows it twice,
// first with the tail ". ." as three underscores and then as it is, and Enter must start nothing.
TEST_F(OpenItemsWindowTest, ADisguisedNameIsNotStarted) {
    tree.File("work/run.exe. .", "MZ");
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "run.exe. .");
    ModalDriver box;
    box.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
             [](QWidget* m) {
                 auto* b = qobject_cast<QMessageBox*>(m);
                 EXPECT_EQ(b->text(), "The file looks like a virus.\nrun.exe___\nrun.exe. .");
                 EXPECT_EQ(b->windowTitle(), "Velmora");
                 b->button(QMessageBox::Ok)->click();
             });
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    EXPECT_TRUE(Until([&] { return box.Done(); }));
    QTest::qWait(200);
    EXPECT_FALSE(tree.Exists("xdg.argv"));
}

TEST_F(OpenItemsWindowTest, AFileEditedInsideAnArchiveIsWrittenBack) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/docs/readme.txt", "hello\n");
    tree.File("src/top.txt", "top\n");
    // The member is made executable on purpose: the check for mode 600 further down then shows
    // that the private copy does not take over the execute bit.
    ASSERT_TRUE(RunIn(tree.Path("src"), "chmod +x top.txt && tar -cf ../work/a.tar docs top.txt"));
    // The stand-in editor rewrites the file and ends; it also notes the copy's mode
    // and folder.
    Script("bin/ed", "stat -c %a \"$1\" > '" + tree.Path("mode") + "'\ndirname \"$1\" > '" +
                         tree.Path("copy") + "'\nprintf 'edited\\n' > \"$1\"");
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU(tree.Path("bin/ed"))));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "top.txt");
    QTest::keyClick(p->CurrentView(), Qt::Key_F4);
    ASSERT_TRUE(Until([] { return WatchQuestion() != nullptr; }));
    QMessageBox* q = WatchQuestion();
    EXPECT_EQ(q->text(), "File 'top.txt' was modified.\nDo you want to update it in the archive?");
    EXPECT_EQ(q->windowTitle(), "Tarnel");
    q->button(QMessageBox::Yes)->click();
    std::string copy = tree.Read("copy");
    ASSERT_FALSE(copy.empty());
    // Drops the line break that dirname prints. The check above matters, because pop_back on an
    // empty string is undefined.
    copy.pop_back();
    // rfind with position 0 is a prefix test: the copy must lie in a folder whose name starts with
    // "tnO", directly below the temporary folder.
    EXPECT_EQ(copy.rfind(std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/tnO", 0), 0u)
        << copy;
    // Written back: the private copy goes.
    ASSERT_TRUE(Until([&] { return !std::filesystem::exists(copy); }));
    EXPECT_EQ(tree.Read("mode"), "600\n");
    ASSERT_TRUE(RunIn(tree.Path("work"), "tar -xOf a.tar top.txt > ../readback"));
    EXPECT_EQ(tree.Read("readback"), "edited\n");
    EXPECT_EQ(Names(p), (QStringList{"docs", "top.txt"}));
}

// Puts a zone mark on the archive as an extended attribute and checks that the member extracted
// for the editor carries the same bytes.
TEST_F(OpenItemsWindowTest, AFileOpenedFromAMarkedArchiveCarriesTheMark) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/top.txt", "top\n");
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar top.txt"));
    const std::string mark = "[ZoneTransfer]\nZoneId=3\n";
    if (setxattr(tree.Path("work/a.tar").c_str(), "user.Zone.Identifier", mark.data(), mark.size(),
                 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    // The stand-in editor keeps a copy of what it was given, extended attributes included;
    // the setting is not set.
    Script("bin/ed", "cp --preserve=xattr \"$1\" '" + tree.Path("seen.tmp") + "' && mv '" +
                         tree.Path("seen.tmp") + "' '" + tree.Path("seen") + "'");
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU(tree.Path("bin/ed"))));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "top.txt");
    QTest::keyClick(p->CurrentView(), Qt::Key_F4);
    ASSERT_TRUE(Until([&] { return tree.Exists("seen"); }));
    EXPECT_EQ(tree.Read("seen"), "top\n");
    char buf[256];
    // The value comes back without a terminating NUL, so its length has to be taken from n. A
    // missing attribute gives -1, which becomes an empty string and fails the comparison.
    const ssize_t n = getxattr(tree.Path("seen").c_str(), "user.Zone.Identifier", buf, sizeof buf);
    EXPECT_EQ(n > 0 ? std::string(buf, size_t(n)) : std::string(), mark);
}

// Edits the same member in a zip and in a tar and checks the stored mode with the system's tools.
// The private copy has other permissions than the member, so taking its mode over would show in
// the listing.
TEST_F(OpenItemsWindowTest, AWriteBackKeepsTheMembersModeAndTimes) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/top.txt", "top\n");
    // Set explicitly, because the mode of a new file depends on the umask and the listing is
    // compared with exactly 0644.
    ASSERT_EQ(chmod(tree.Path("src/top.txt").c_str(), 0644), 0);
    ASSERT_TRUE(RunIn(tree.Path("src"),
                      "zip -q ../work/a.zip top.txt && tar -cf ../work/a.tar "
                      "top.txt"));
    Script("bin/ed", "printf 'edited\\n' > \"$1\"");
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU(tree.Path("bin/ed"))));
    struct Case {
        const char* archive;
        const char* list;  // run in work/, prints the member's line
    } const cases[] = {{"a.zip", "zipinfo a.zip top.txt"}, {"a.tar", "tar -tvf a.tar top.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        auto w = Open(std::string("work/") + c.archive + "/");
        PanelWidget* p = w->Panel(0);
        FocusName(p, "top.txt");
        QTest::keyClick(p->CurrentView(), Qt::Key_F4);
        ASSERT_TRUE(Until([] { return WatchQuestion() != nullptr; }));
        // Read while the question is still open, so this is the archive before the update, and a
        // difference later means that it was rewritten.
        const std::string before = tree.Read(std::string("work/") + c.archive);
        WatchQuestion()->button(QMessageBox::Yes)->click();
        ASSERT_TRUE(Until([&] { return tree.Read(std::string("work/") + c.archive) != before; }));
        QTest::qWait(100);
        ASSERT_TRUE(RunIn(tree.Path("work"), std::string(c.list) + " > ../listing"));
        const std::string listing = tree.Read("listing");
        // This is how both tools print 0644; the mode 600 of a private copy would read
        // "-rw-------".
        EXPECT_EQ(listing.rfind("-rw-r--r--", 0), 0u) << listing;
        // The folder is emptied on each pass, so that the file from the zip cannot satisfy the
        // check for the tar. bsdtar reads both formats.
        ASSERT_TRUE(RunIn(tree.Path("work"),
                          "rm -rf x && mkdir x && bsdtar -xf " + std::string(c.archive) + " -C x"));
        EXPECT_EQ(tree.Read("work/x/top.txt"), "edited\n");
    }
    // The zip member gets no Windows times beside its own modification time.
    ASSERT_TRUE(RunIn(tree.Path("work"), "zipinfo -v a.zip top.txt > ../details"));
    EXPECT_EQ(tree.Read("details").find("PKWARE Win32"), std::string::npos) << tree.Read("details");
}

// The archive is deleted between the edit and the answer, so the update must fail. The edited text
// then exists in the private copy alone, which is why that copy has to stay.
TEST_F(OpenItemsWindowTest, AWriteBackIntoAVanishedArchiveKeepsTheCopy) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/top.txt", "top\n");
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar top.txt"));
    Script("bin/ed", "dirname \"$1\" > '" + tree.Path("copy") + "'\necho changed > \"$1\"");
    ASSERT_TRUE(m_settings->SaveEditor(Utf8ToU(tree.Path("bin/ed"))));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "top.txt");
    QTest::keyClick(p->CurrentView(), Qt::Key_F4);
    ASSERT_TRUE(Until([] { return WatchQuestion() != nullptr; }));
    // Done while the question is open: the window has seen the change but has not yet written
    // anything back.
    std::filesystem::remove(tree.Path("work/a.tar"));
    // Whatever the progress dialog says about the failure is closed; then the watcher
    // says that the file could not be updated.
    ModalDriver errors;
    errors.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                [](QWidget* m) { qobject_cast<QMessageBox*>(m)->buttons().first()->click(); });
    WatchQuestion()->button(QMessageBox::Yes)->click();
    QWidget* error = nullptr;
    // The error box is recognised by its object name, since other message boxes may be up at the
    // same time.
    ASSERT_TRUE(Until([&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "watchError" && t->isVisible())
                error = t;
        return error != nullptr;
    }));
    std::string copy = tree.Read("copy");
    copy.pop_back();
    EXPECT_EQ(qobject_cast<QMessageBox*>(error)->text().toStdString(),
              "Cannot update file\n'" + copy + "/top.txt'");
    EXPECT_TRUE(std::filesystem::exists(copy + "/top.txt"));
    // The window leaves the folder in place after the failure, so the test removes it.
    std::filesystem::remove_all(copy);
}

// Covers an opener that ends long before the document is saved. The end of the started process
// therefore cannot be the last moment at which a change is noticed.
TEST_F(OpenItemsWindowTest, AFileHandedToARunningProgramIsStillWrittenBack) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/notes.txt", "notes\n");
    ASSERT_TRUE(RunIn(tree.Path("src"), "tar -cf ../work/a.tar notes.txt"));
    auto w = Open("work/a.tar/");
    PanelWidget* p = w->Panel(0);
    FocusName(p, "notes.txt");
    // Enter on a document: extracted and handed to the desktop's opener, which (like
    // xdg-open) passes it on and ends at once.
    QTest::keyClick(p->CurrentView(), Qt::Key_Return);
    const std::vector<std::string> argv = Argv("xdg.argv");
    ASSERT_EQ(argv.size(), 1u);
    const std::string copy = argv[0];
    // The opener starts in the folder of the private copy: the path up to its last slash, in the
    // form pwd prints it.
    EXPECT_EQ(tree.Read("xdg.cwd"), copy.substr(0, copy.rfind('/')) + "\n");
    // The opener has ended and the file is unchanged, so no question may come up in this time.
    QTest::qWait(300);
    EXPECT_EQ(WatchQuestion(), nullptr);
    // The program that got the file saves it a while later.
    {
        // Rewrites the same file in place. The closing brace flushes and closes the stream before
        // the wait for the question begins.
        std::ofstream out(copy, std::ios::trunc);
        out << "saved later\n";
    }
    ASSERT_TRUE(Until([] { return WatchQuestion() != nullptr; }));
    WatchQuestion()->button(QMessageBox::Yes)->click();
    // Extraction may fail or give the old text while the archive is being replaced; both count as
    // not yet.
    ASSERT_TRUE(Until([&] {
        return RunIn(tree.Path("work"), "tar -xOf a.tar notes.txt > ../readback") &&
               tree.Read("readback") == "saved later\n";
    }));
    // The document may still be open there: its copy stays while the window is open.
    EXPECT_TRUE(std::filesystem::exists(copy));
    // Closing removes the copy before close returns, so the next check needs no waiting.
    w->close();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(OpenItemsWindowTest, NestedArchivesAreWrittenBackLevelByLevel) {
    if (!arcfix::RealRegistry())
        GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
    tree.File("src/docs/readme.txt", "hello\n");
    tree.File("src/top.txt", "top\n");
    // Builds from the inside out: a.tar goes into mid.tar, and that goes into outer.tar, the one
    // archive placed in the work folder.
    ASSERT_TRUE(RunIn(tree.Path("src"),
                      "tar -cf a.tar docs top.txt && tar -cf mid.tar a.tar && "
                      "tar -cf ../work/outer.tar mid.tar"));
    auto w = Open("work/");
    PanelWidget* p = w->Panel(0);
    p->BindAndRefresh(tree.UPath("work/outer.tar/mid.tar/a.tar/"));
    ASSERT_EQ(Names(p), (QStringList{"docs", "top.txt"}));

    // A change three levels deep: a new folder in the innermost archive.
    ModalDriver folder;
    // Answers the dialog that F7 opens: types the name of the new folder and confirms.
    folder.Then([](QWidget* m) { return qobject_cast<ComboDialog*>(m) != nullptr; },
                [](QWidget* m) {
                    m->findChild<QComboBox*>()->setCurrentText("made");
                    ModalDriver::ClickId(m, 1);
                });
    QTest::keyClick(p->CurrentView(), Qt::Key_F7);
    ASSERT_TRUE(Until([&] { return Names(p).contains("made"); }));

    // Leaving each level asks about it and writes it into the level below.
    for (const char* level : {"work/outer.tar/mid.tar/a.tar", "work/outer.tar/mid.tar"}) {
        ModalDriver ask;
        const QString expected = "File '" + Q(tree.UPath(level)) +
                                 "' was modified.\nDo you want to update it in the archive?";
        // The driver belongs to one pass, because the text it expects names the level being left.
        // The text is captured by value for use when the box appears.
        ask.Then([](QWidget* m) { return qobject_cast<QMessageBox*>(m) != nullptr; },
                 [expected](QWidget* m) {
                     auto* b = qobject_cast<QMessageBox*>(m);
                     EXPECT_EQ(b->text(), expected);
                     b->button(QMessageBox::Yes)->click();
                 });
        p->OpenParent();
        EXPECT_TRUE(Until([&] { return ask.Done(); })) << level;
    }
    // After two steps up the panel lists outer.tar, which is an ordinary file on disk and can be
    // unpacked directly.
    ASSERT_TRUE(Until([&] { return Names(p).contains("mid.tar"); }));
    // Read back with the system's tools, level by level.
    const std::string out = tree.Path("out");
    ASSERT_TRUE(RunIn(tree.Path("work"), "mkdir -p '" + out + "' && tar -xf outer.tar -C '" + out +
                                             "' && cd '" + out +
                                             "' && tar -xf mid.tar && tar -tf a.tar > list"));
    const std::string list = tree.Read("out/list");
    // tar prints folders with a slash at the end, so this finds the new folder; the next check
    // shows that an old member survived both rewrites.
    EXPECT_NE(list.find("made/"), std::string::npos) << list;
    EXPECT_NE(list.find("top.txt"), std::string::npos) << list;
}

}  // namespace
