// In-place renaming through the real window: F2, the editor over the name, and every way
// the edit ends (Enter, Tab, a click elsewhere, Esc) on disk and inside archives. The
// rename must reach the edited item and nothing else: no item is opened, the panel stays
// where it was, and other members keep their names.
#include <gtest/gtest.h>

#include "PanelProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "panel/ArchiveFixtures.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"

namespace {

using arcfix::RunIn;

// Closes every message box that comes up and keeps its text, so that a test that
// expects none can say which came.
class BoxCatcher final {
  public:
    BoxCatcher() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            texts << box->text();
            QTimer::singleShot(0, box, [box] { box->buttons().front()->click(); });
        });
        m_timer.start();
    }
    QStringList texts;

  private:
    QTimer m_timer;
};

class RenameWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!arcfix::RealRegistry())
            GTEST_SKIP() << "tn.so not found through TN_TEST_BIN";
        tree.File("d/one.txt", "1");
        tree.File("d/two.txt", "2");
        tree.File("d/sub/inner.txt", "in");
        tree.File("src/aa/x.txt", "x");
        tree.File("src/bb/y.txt", "y");
        tree.File("src/top.txt", "top");
        tree.Folder("work");
        const std::string w = tree.Path("work");
        ASSERT_TRUE(RunIn(tree.Path("src"), "zip -qrX '" + w + "/a.zip' aa bb top.txt"));
        ASSERT_TRUE(RunIn(tree.Path("src"), "bsdtar -cf '" + w + "/a.tar' aa bb top.txt"));
        ASSERT_TRUE(RunIn(tree.Path("src"), "sha256sum top.txt aa/x.txt > '" + w + "/s.sha256'"));
        // The desktop opener leaves a mark: nothing may be opened by a rename.
        tree.File("bin/xdg-open", "#!/bin/sh\ntouch '" + tree.Path("opened") + "'\n");
        chmod(tree.Path("bin/xdg-open").c_str(), 0755);
        const char* path = getenv("PATH");
        m_oldPath = path ? path : "/usr/bin:/bin";
        setenv("PATH", (tree.Path("bin") + ":" + m_oldPath).c_str(), 1);
        m_store = std::make_unique<RegStore>(tree.Path("config/Tarnel"), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

    // Active, so that focus moves as on a desktop: leaving the editor is one way to end it.
    std::unique_ptr<MainWindow> Open(const std::string& rel) {
        auto w = OpenMainWindow(tree.UPath(rel), *m_settings);
        Activate(*w);
        return w;
    }
    static void Activate(MainWindow& w) {
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        w.Panel(0)->FocusList();
    }
    static bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); i++) QTest::qWait(10);
        return done();
    }
    /// F2 on `name`; the editor gets `text`.
    static QLineEdit* Edit(PanelWidget* p, const QString& name, const QString& text) {
        FocusName(p, name);
        QTest::keyClick(p->CurrentView(), Qt::Key_F2);
        QLineEdit* edit = p->RenameEditor();
        EXPECT_TRUE(edit);
        if (edit) {
            EXPECT_TRUE(edit->isVisible());
            EXPECT_EQ(edit->text(), name);
            edit->setText(text);
        }
        return edit;
    }
    /// Sorted member names of an archive in work/, as the system's tools list them.
    std::string Members(const std::string& command) {
        const std::string out = tree.Path("members.txt");
        EXPECT_TRUE(RunIn(tree.Path("work"), command + " | sort > '" + out + "'"));
        return tree.Read("members.txt");
    }

    TestTree tree;
    std::string m_oldPath;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// Enter ends the edit and renames the edited item in place, for every folder kind; the
// panel stays in its folder and nothing is opened (a folder is not entered, a file not
// started).
TEST_F(RenameWindowTest, EnterRenamesTheEditedItemAndOpensNothing) {
    struct Case {
        const char* where;
        QString name, renamed;
        QStringList after;
        std::function<std::string()> members;  // what the archive holds afterwards
        std::string expectMembers;
    };
    const std::vector<Case> cases = {
        {"d/", "one.txt", "uno.txt", {"sub", "two.txt", "uno.txt"}, nullptr, ""},
        {"d/", "sub", "folder", {"folder", "one.txt", "two.txt"}, nullptr, ""},
        {"work/a.zip/",
         "aa",
         "aa_renamed",
         {"aa_renamed", "bb", "top.txt"},
         [this] { return Members("unzip -Z1 a.zip"); },
         "aa_renamed/\naa_renamed/x.txt\nbb/\nbb/y.txt\ntop.txt\n"},
        {"work/a.zip/",
         "bb",
         "bb_renamed",
         {"aa", "bb_renamed", "top.txt"},
         [this] { return Members("unzip -Z1 a.zip"); },
         "aa/\naa/x.txt\nbb_renamed/\nbb_renamed/y.txt\ntop.txt\n"},
        {"work/a.tar/",
         "top.txt",
         "renamed.txt",
         {"aa", "bb", "renamed.txt"},
         [this] { return Members("bsdtar -tf a.tar"); },
         "aa/\naa/x.txt\nbb/\nbb/y.txt\nrenamed.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + c.name.toStdString());
        if (c.members) {
            ASSERT_TRUE(RunIn(tree.Path("src"),
                              "rm -f ../work/a.zip ../work/a.tar && zip -qrX "
                              "../work/a.zip aa bb top.txt && bsdtar -cf "
                              "../work/a.tar aa bb top.txt"));
        }
        auto w = Open(c.where);
        PanelWidget* p = w->Panel(0);
        const UString path = p->CurrentPath();
        BoxCatcher boxes;
        QLineEdit* edit = Edit(p, c.name, c.renamed);
        ASSERT_TRUE(edit);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_FALSE(p->RenameEditor());
        EXPECT_TRUE(Until([&] { return Names(p).contains(c.renamed); }))
            << Names(p).join(' ').toStdString();
        EXPECT_EQ(Names(p), c.after);
        EXPECT_EQ(p->CurrentPath(), path);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
        if (c.members) {
            EXPECT_EQ(c.members(), c.expectMembers);
        } else {
            EXPECT_TRUE(tree.Exists("d/" + c.renamed.toStdString()));
        }
        QTest::qWait(100);
        EXPECT_FALSE(tree.Exists("opened"));
        // The list has the focus again (an offscreen window may stay inactive after the
        // progress dialog), on the renamed item.
        EXPECT_TRUE(p->CurrentView()->hasFocus() || !w->isActiveWindow());
        const QModelIndex cur = p->CurrentView()->currentIndex();
        EXPECT_EQ(Names(p).value(cur.row()), c.renamed);
        w.reset();
        if (!c.members)
            std::rename(tree.Path("d/" + c.renamed.toStdString()).c_str(),
                        tree.Path("d/" + c.name.toStdString()).c_str());
    }
}

// A checksum listing takes renames: Enter ends the edit, the line keeps its sum under the
// new name, the panel stays in the listing and no entry is opened.
TEST_F(RenameWindowTest, EnterInAChecksumListingRenamesTheLineWithoutOpening) {
    const std::string before = tree.Read("work/s.sha256");
    auto w = Open("work/s.sha256/");
    PanelWidget* p = w->Panel(0);
    const UString path = p->CurrentPath();
    ASSERT_TRUE(Names(p).contains("top.txt")) << Names(p).join(' ').toStdString();
    BoxCatcher boxes;
    QLineEdit* edit = Edit(p, "top.txt", "renamed.txt");
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(p->RenameEditor());
    Until([&] { return Names(p).contains("renamed.txt"); });
    QTest::qWait(200);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    EXPECT_EQ(p->CurrentPath(), path);
    EXPECT_FALSE(Names(p).contains("top.txt"));
    const std::string after = tree.Read("work/s.sha256");
    const std::string sum = before.substr(0, before.find(' '));
    EXPECT_NE(after.find(sum + "  renamed.txt\n"), std::string::npos) << after;
    EXPECT_NE(after.find("  aa/x.txt\n"), std::string::npos) << after;
    EXPECT_FALSE(tree.Exists("opened"));
}

// Tab and a click elsewhere end the edit and commit it, Esc cancels, an unchanged name
// renames nothing; keys that the editor leaves do not reach the list's commands.
TEST_F(RenameWindowTest, TabClickAndEscEndTheEdit) {
    auto w = Open("d/");
    PanelWidget* p = w->Panel(0);
    BoxCatcher boxes;

    QLineEdit* edit = Edit(p, "one.txt", "tabbed.txt");
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_FALSE(p->RenameEditor());
    EXPECT_TRUE(Until([&] { return tree.Exists("d/tabbed.txt"); }));
    EXPECT_TRUE(p->CurrentView()->hasFocus() || !w->isActiveWindow());

    // The click needs an active window to move the focus.
    Activate(*w);
    edit = Edit(p, "two.txt", "clicked.txt");
    ASSERT_TRUE(edit);
    // F8 would delete the item if it reached the list.
    QTest::keyClick(edit, Qt::Key_F8);
    EXPECT_TRUE(tree.Exists("d/two.txt"));
    ASSERT_EQ(p->RenameEditor(), edit);
    QWidget* viewport = p->CurrentView()->viewport();
    const int row = int(Names(p).indexOf("sub"));
    const QRect other = p->CurrentView()->visualRect(p->Model()->index(row, 0));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, other.center());
    EXPECT_FALSE(p->RenameEditor());
    EXPECT_TRUE(Until([&] { return tree.Exists("d/clicked.txt"); }));
    EXPECT_FALSE(tree.Exists("d/two.txt"));

    Activate(*w);
    edit = Edit(p, "sub", "never");
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(p->RenameEditor());
    EXPECT_TRUE(p->CurrentView()->hasFocus());

    edit = Edit(p, "sub", "sub");
    ASSERT_TRUE(edit);
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::qWait(200);
    EXPECT_TRUE(tree.Exists("d/sub/inner.txt"));
    EXPECT_FALSE(tree.Exists("d/never"));
    EXPECT_EQ(p->CurrentPath(), tree.UPath("d/"));
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    EXPECT_FALSE(tree.Exists("opened"));
}

}  // namespace
