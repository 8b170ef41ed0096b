/*
 * Runs the list, copy, browse, temporary-files, combo and split dialogs as real widgets and checks
 * what they show and return. Each test builds a dialog from an input structure or constructor
 * arguments and reaches its controls through object names of the form "c" plus a number. A modal
 * dialog blocks its caller in a nested event loop, so the ModalDriver steps have to be queued
 * before the call or key press that opens it. Values that the steps store in captured locals, and
 * the dialog's own results, are read after that call returns.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ModalDriver.h"
#include "support/ScratchFolder.h"
#include "ui/UiSeams.h"
#include "ui/views/BrowseDialog.h"
#include "ui/views/BrowseTempDialog.h"
#include "ui/views/ComboDialog.h"
#include "ui/views/CopyDialog.h"
#include "ui/views/EditDialog.h"
#include "ui/views/ListDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/SplitDialog.h"
#include "ui/views/TranslateDialog.h"

namespace {

TEST(DialogSetTest, ListDialogCutsLongValuesDeletesAndCopies) {
    ListDialogInput in;
    in.title = U("Properties");
    in.names = {u"short", u"long", u"third"};
    in.values = {u"v", UString(3000, u'x'), u"a\nb"};
    in.deleteAllowed = true;
    in.selectFirst = true;
    ListDialog dlg(in, nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* list = dlg.findChild<QTreeWidget*>(QStringLiteral("c100"));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The cell holds a shortened form of the 3000 characters, 1024 plus 4 more, while the dialog
    // keeps the whole value, as the 3000 read from the Edit dialog shows.
    EXPECT_EQ(list->topLevelItem(1)->text(1).size(), 1024 + 4);
    // The line break turns into a space in the cell only; the text copied further down still has
    // it.
    EXPECT_EQ(list->topLevelItem(2)->text(1), QStringLiteral("a b"));

    // Activating a two-column row shows the whole value in the Edit dialog.
    ModalDriver driver;
    qsizetype shown = 0;
    driver.Then([](QWidget* w) { return qobject_cast<EditDialog*>(w) != nullptr; },
                [&](QWidget* w) {
                    shown =
                        w->findChild<QPlainTextEdit*>(QStringLiteral("c100"))->toPlainText().size();
                    ModalDriver::ClickId(w, 8);
                });
    list->setCurrentItem(list->topLevelItem(1));
    // Making a row current can also change the selection, so the selection is rebuilt to hold row
    // 1 alone.
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(shown, 3000);

    list->clearSelection();
    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    // Copying writes "name: value" and a CR LF pair for each selected row, from the full values:
    // the LF inside the third value stays as it is.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("short: v\r\nthird: a\nb\r\n"));
    // Rows 0 and 2 are still selected from the copy, so Delete takes both and leaves "long" as the
    // only name.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(dlg.Deleted());
    ASSERT_EQ(dlg.Names().size(), 1u);
    EXPECT_EQ(dlg.Names()[0], u"long");
    dlg.reject();
}

TEST(DialogSetTest, OneColumnListReturnsTheActivatedRow) {
    ListDialogInput in;
    // No values are given, which makes this a list of one column; Enter then accepts the dialog
    // instead of opening the Edit dialog.
    in.names = {u"a", u"b"};
    ListDialog dlg(in, nullptr);
    ModalDriver driver;
    driver.Then([](QWidget* w) { return qobject_cast<ListDialog*>(w) != nullptr; },
                [](QWidget* w) {
                    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("c100"));
                    list->setCurrentItem(list->topLevelItem(1));
                    QTest::keyClick(list, Qt::Key_Return);
                });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(dlg.FocusedIndex(), 1);
}

TEST(DialogSetTest, CopyDialogPicksAFolderThroughBrowse) {
    const ScratchFolder scratch("copydlg");
    const std::string& dir = scratch.Disk();
    std::filesystem::create_directories(dir + "/target");
    CopyDialogInput in;
    in.title = U("Copy");
    in.label = U("Copy to:");
    // Only target exists on disk; missing and deeper do not, so the Browse dialog has two levels
    // to climb.
    in.startPath = Utf8ToU(dir + "/target/missing/deeper");
    in.history = {u"/one/", u"/two/"};
    in.info = U("Files: 1");
    CopyDialog dlg(in, nullptr);
    auto* combo = dlg.findChild<QComboBox*>(QStringLiteral("c101"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 2);
    ModalDriver driver;
    driver.Click<CopyDialog>(102);
    driver.Then([](QWidget* w) { return qobject_cast<BrowseDialog*>(w) != nullptr; },
                [&](QWidget* w) {
                    auto* b = static_cast<BrowseDialog*>(w);
                    // The missing folders give way to the nearest existing parent.
                    EXPECT_EQ(b->Model().Folder(), Utf8ToU(dir + "/target/"));
                    ModalDriver::ClickId(w, 1);
                });
    // The Browse dialog's answer has to reach the combo box before the button is clicked, so the
    // step waits for the text as well as for the dialog's type.
    driver.Then(
        [&](QWidget* w) {
            return qobject_cast<CopyDialog*>(w) &&
                   combo->currentText().endsWith(QStringLiteral("target/"));
        },
        [](QWidget* w) { ModalDriver::ClickId(w, 1); });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(dlg.Result(), Utf8ToU(dir + "/target/"));
}

// The dialogs that propose a text open wide enough to show it in full and stay
// resizable; where the text is a proposal to type over, it is selected, so typing
// replaces it.
TEST(DialogSetTest, ProposedTextIsShownInFullAndTypedOver) {
    const QString path = QStringLiteral(
        "/home/someone/projects/velmora-archive-tests/output/folder-with-a-long-name/");
    // One dialog to check: make builds it under a given owner, field is the object name of its
    // combo box, text is what it must propose, and typedOver tells whether that text must start
    // out selected.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>(QWidget* owner)> make;
        QString field, text;
        bool typedOver;
    };
    const std::vector<Case> cases = {
        {"create folder",
         [](QWidget* owner) {
             return std::make_unique<ComboDialog>(u"Create Folder", u"Folder name:", u"New Folder",
                                                  std::vector<UString>{}, owner);
         },
         "c101", "New Folder", true},
        {"comment",
         [&](QWidget* owner) {
             return std::make_unique<ComboDialog>(u"readme.txt : Comment", u"Comment:", FromQ(path),
                                                  std::vector<UString>{u"/a/"}, owner);
         },
         "c101", path, true},
        {"copy",
         [&](QWidget* owner) {
             CopyDialogInput in;
             in.title = U("Copy");
             in.label = U("Copy to:");
             in.startPath = FromQ(path);
             in.history = {u"/one/"};
             return std::make_unique<CopyDialog>(in, owner);
         },
         "c101", path, true},
        {"split",
         [&](QWidget* owner) {
             SplitDialogInput in;
             in.title = U("Split File");
             in.path = FromQ(path);
             in.presets = {u"10M"};
             return std::make_unique<SplitDialog>(in, owner);
         },
         "c100", path, false},
    };
    // Owned by a window, as in the program: such a dialog starts small, not at the size
    // of a new top-level window.
    QWidget owner;
    owner.resize(900, 500);
    owner.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dlg = c.make(&owner);
        auto* field = dlg->findChild<QComboBox*>(c.field);
        ASSERT_TRUE(field);
        ModalDriver driver;
        driver.Then([&](QWidget* w) { return w == dlg.get(); },
                    [&](QWidget* w) {
                        // The combo box must be at least as wide as the text drawn in its own
                        // font. The width is read inside the step, while exec() has the dialog on
                        // screen and laid out.
                        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(c.text));
                        // A fixed-size window has a maximum width equal to its width, so a larger
                        // maximum shows that it can still grow.
                        EXPECT_GT(w->maximumWidth(), w->width());
                        if (c.typedOver) {
                            EXPECT_EQ(QApplication::focusWidget(), field);
                            EXPECT_EQ(field->lineEdit()->selectedText(), c.text);
                            // The keys go to the widget with the focus and nothing is cleared
                            // first: had the proposal not been selected, it would remain next to
                            // "newdir".
                            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("newdir"));
                            EXPECT_EQ(field->currentText(), QStringLiteral("newdir"));
                        }
                        ModalDriver::ClickId(w, 2);
                    });
        dlg->exec();
        EXPECT_TRUE(driver.Done());
    }
}

TEST(DialogSetTest, BrowseDialogReturnsAFileAndRejectsAnEmptyName) {
    const ScratchFolder scratch("browsedlg");
    const std::string& dir = scratch.Disk();
    // The unnamed stream is closed at the end of the statement, so each file is complete on disk
    // before the dialog reads the folder.
    std::ofstream(dir + "/a.txt") << "x";
    std::ofstream(dir + "/b.log") << "x";
    BrowseDialogInput in;
    in.startPath = Utf8ToU(dir + "/");
    // The first filter is in force at the start, so b.log is left out and one row remains.
    in.filters = {{u"Text", u"*.txt"}, {u"All", u"*"}};
    BrowseDialog dlg(in, nullptr);
    auto* list = dlg.findChild<QTreeWidget*>(QStringLiteral("c100"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    ModalDriver driver;
    driver.Click<BrowseDialog>(1);  // empty name: the invalid-name box
    driver.Click<QMessageBox>(1);
    // Closing the box leads back to the same open dialog, where a valid name is typed and the same
    // button now accepts.
    driver.Then(
        [](QWidget* w) { return qobject_cast<BrowseDialog*>(w) != nullptr; },
        [](QWidget* w) {
            w->findChild<QLineEdit*>(QStringLiteral("c102"))->setText(QStringLiteral("a.txt"));
            ModalDriver::ClickId(w, 1);
        });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(dlg.Result(), Utf8ToU(dir + "/a.txt"));
}

TEST(DialogSetTest, TemporaryFilesAreDeletedAfterTheQuestion) {
    const ScratchFolder scratch("tempdlg");
    const std::string& dir = scratch.Disk();
    std::filesystem::create_directories(dir + "/tnO12345678/sub");
    std::ofstream(dir + "/tnO12345678/sub/f") << "x";
    std::ofstream(dir + "/tnE00000000") << "x";
    std::ofstream(dir + "/other") << "x";
    BrowseTempDialog dlg(nullptr, Utf8ToU(dir));
    auto* list = dlg.findChild<QTreeWidget*>(QStringLiteral("c100"));
    // The two tn names are listed, one a folder and one a file; the file named other is not listed
    // and must outlive the deletion.
    ASSERT_EQ(list->topLevelItemCount(), 2);
    list->selectAll();
    ModalDriver driver;
    QString question;
    driver.Then([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                [&](QWidget* w) {
                    question = static_cast<QMessageBox*>(w)->text();
                    ModalDriver::ClickId(w, kIdYes);
                });
    dlg.DeleteSelected();
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(
        question.startsWith(QStringLiteral("Are you sure you want to delete these 2 items?")));
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir + "/other"));
}

}  // namespace
