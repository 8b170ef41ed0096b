// The options window offscreen: each control changes its setting and back, only changed
// groups are written, and the refusals of the memory limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "integration/SharedSettings.h"
#include "support/ScratchFolder.h"
#include "ui/views/OptionsDialog.h"

namespace {

/// Closes the next message box that shows up and remembers its text.
struct BoxCloser {
    QString text;
    // The timer fires once an event loop runs, which is the message box's own loop when Apply
    // shows one. If no box is visible yet it arms itself again, so call this just before something
    // that does show a box, and keep the object alive until then.
    void Arm() {
        QTimer::singleShot(0, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    // Taken before accept, which ends the box and lets its owner destroy it.
                    text = box->text();
                    box->accept();
                    return;
                }
            Arm();
        });
    }
};

class OptionsDialogTest : public ::testing::Test {
  protected:
    // Builds a new dialog over the fixture's settings, with its files placed in the scratch
    // folder. Opening a second dialog after Apply shows whether a value was really stored, since
    // nothing carries over from the first one's controls. The dialog keeps pointers to fm and
    // shared, so it must not outlive the fixture.
    std::unique_ptr<OptionsDialog> Open() {
        OptionsDeps deps;
        deps.fm = &fm;
        deps.shared = &shared;
        deps.extensions = {"zip", "tar"};
        // Scope 0 is the one the defaults are written to, as the test of the system page shows.
        deps.associations.scopes[0] = {dir.Disk("cfg/mimeapps.list"),
                                       dir.Disk("data/applications"),
                                       dir.Disk("data/mime"),
                                       {}};
        deps.associations.scopes[1] = {
            dir.Disk("etc/mimeapps.list"), dir.Disk("usr/applications"), dir.Disk("usr/mime"), {}};
        deps.associations.programPath = dir.Disk("tnFM");
        deps.associations.mimeForExtension = [](const std::string& e) {
            return e == "zip" ? std::string("application/zip") : std::string("application/x-tar");
        };
        // Reports success without starting any program.
        deps.associations.run = [](const std::vector<std::string>&) { return 0; };
        deps.desktopDataHome = Utf8ToU(dir.Disk("xdgdata"));
        deps.programFolder = Utf8ToU(dir.Disk("prog/"));
        deps.langFolder = dir.Disk("Lang/");
        deps.ramBytes = 8ull << 30;
        deps.openHelp = [this](const std::string& topic) { helpTopics.push_back(topic); };
        auto dlg = std::make_unique<OptionsDialog>(std::move(deps));
        QObject::connect(dlg.get(), &OptionsDialog::Applied,
                         [this](bool language) { applied.push_back(language); });
        return dlg;
    }
    template <class W>
    static W* Find(OptionsDialog& dlg, const char* page, const char* name) {
        // The page is looked up first because control names repeat: "list100" exists on both
        // page2200 and page2300. A missing control records a failure and returns null; a fatal
        // assertion is not possible in a function that returns a value.
        QWidget* p = dlg.findChild<QWidget*>(QString::fromLatin1(page));
        EXPECT_TRUE(p) << page;
        W* w = p ? p->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(w) << page << "/" << name;
        return w;
    }
    static bool ApplyEnabled(OptionsDialog& dlg) {
        return dlg.Buttons()->button(QDialogButtonBox::Apply)->isEnabled();
    }

    // The order of these members matters: the store takes its path from dir, and both settings
    // objects refer to the store. They are built from top to bottom and destroyed in reverse.
    ScratchFolder dir{"tn-options"};
    RegStore store{dir.Disk("settings"), ""};
    FmSettings fm{store};
    SharedSettings shared{store};
    std::vector<bool> applied;
    std::vector<std::string> helpTopics;
};

TEST_F(OptionsDialogTest, SixPagesInOrder) {
    auto dlg = Open();
    ASSERT_EQ(dlg->Tabs()->count(), 6);
    const char* names[] = {"page2200", "page2300", "page2400", "page2103", "page2500", "page2101"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(dlg->Tabs()->widget(i)->objectName(), names[i]);
    EXPECT_EQ(dlg->Tabs()->tabText(0), "System");
    EXPECT_EQ(dlg->windowTitle(), "Options");
    EXPECT_FALSE(ApplyEnabled(*dlg));
    // Help depends on the current page: index 2 is page2400, whose topic is the folders section.
    // The signal is emitted directly, so no button has to be pressed.
    dlg->Tabs()->setCurrentIndex(2);
    emit dlg->Buttons()->helpRequested();
    EXPECT_EQ(helpTopics, std::vector<std::string>{"fm/options.htm#folders"});
}

TEST_F(OptionsDialogTest, SettingsPageBoxesWriteTheViewSettingsAndBack) {
    const char* boxes[] = {"check2501", "check2502", "check2504", "check2505",
                           "check2506", "check2507", "check2503"};
    // Paired with boxes by position, so both arrays must be changed together. Check2503 comes last
    // because showSystemMenu does.
    bool ViewOptions::*fields[] = {&ViewOptions::showDots,      &ViewOptions::showRealFileIcons,
                                   &ViewOptions::fullRow,       &ViewOptions::showGrid,
                                   &ViewOptions::singleClick,   &ViewOptions::alternativeSelection,
                                   &ViewOptions::showSystemMenu};
    for (size_t i = 0; i < 7; i++) {
        // On comes first because these settings start off. The second round opens a new dialog,
        // and its box is checked only if the first round's value was stored and read back.
        for (const bool on : {true, false}) {
            auto dlg = Open();
            QCheckBox* box = Find<QCheckBox>(*dlg, "page2500", boxes[i]);
            ASSERT_TRUE(box);
            ASSERT_EQ(box->isChecked(), !on) << boxes[i];
            box->click();
            EXPECT_TRUE(ApplyEnabled(*dlg));
            ASSERT_TRUE(dlg->Apply());
            EXPECT_FALSE(ApplyEnabled(*dlg));
            EXPECT_EQ(fm.ReadViewOptions().*fields[i], on) << boxes[i];
        }
    }
    auto dlg = Open();
    Find<QCheckBox>(*dlg, "page2500", "check2508")->click();
    ASSERT_TRUE(dlg->Apply());
    EXPECT_TRUE(shared.ReadLargePages());
    // Seven boxes applied twice make 14, and the large pages box makes 15. Each Apply sends one
    // signal, with false since the language was not changed.
    EXPECT_EQ(applied, std::vector<bool>(15, false));
}

TEST_F(OptionsDialogTest, MemoryLimitIsCheckedAndDeletedWhenOff) {
    auto dlg = Open();
    auto* on = Find<QCheckBox>(*dlg, "page2500", "check100");
    auto* edit = Find<QLineEdit>(*dlg, "page2500", "edit101");
    EXPECT_FALSE(on->isChecked());
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->text(), "4");
    EXPECT_EQ(Find<QLabel>(*dlg, "page2500", "label103")->text(), "GB / 8 GB (RAM)");
    on->click();
    edit->setText("6");
    ASSERT_TRUE(dlg->Apply());
    EXPECT_EQ(shared.ReadMemLimit(), 6u);
    // Trailing letters, an empty field and a number one above 2 to the power of 30 are each
    // refused. The stored limit must stay at 6 each time.
    for (const char* bad : {"4x", "", "1073741825"}) {
        edit->setText(bad);
        // A new closer for each value starts with an empty text, so a filled one proves that this
        // round's Apply showed a message. It is armed first because Apply blocks while the box is
        // open.
        BoxCloser closer;
        closer.Arm();
        EXPECT_FALSE(dlg->Apply()) << bad;
        EXPECT_FALSE(closer.text.isEmpty());
        EXPECT_EQ(shared.ReadMemLimit(), 6u);
    }
    // The same dialog must still take a good value after three refusals.
    edit->setText("2");
    ASSERT_TRUE(dlg->Apply());
    EXPECT_EQ(shared.ReadMemLimit(), 2u);
    // Switching the limit off removes the stored 2 instead of keeping it for later, so the read
    // gives kSettingUndefined.
    on->click();
    ASSERT_TRUE(dlg->Apply());
    EXPECT_EQ(shared.ReadMemLimit(), kSettingUndefined);
}

TEST_F(OptionsDialogTest, FoldersAndEditorPagesWriteTheirValues) {
    {
        auto dlg = Open();
        auto* path = Find<QLineEdit>(*dlg, "page2400", "edit100");
        EXPECT_FALSE(path->isEnabled());
        Find<QRadioButton>(*dlg, "page2400", "radio2404")->click();
        EXPECT_TRUE(path->isEnabled());
        path->setText("/work/tmp");
        // The click turns the option off, so removableOnly reads false below; it is on when
        // nothing has been stored.
        Find<QCheckBox>(*dlg, "page2400", "check2405")->click();
        Find<QLineEdit>(*dlg, "page2103", "edit104")->setText("meld");
        ASSERT_TRUE(dlg->Apply());
    }
    WorkDirSettings w = shared.LoadWorkDir();
    EXPECT_EQ(w.mode, 2u);
    EXPECT_EQ(w.path, u"/work/tmp");
    EXPECT_FALSE(w.removableOnly);
    EXPECT_EQ(fm.ReadDiff(), u"meld");
    EXPECT_TRUE(fm.ReadEditor().empty());  // untouched: not written
    {
        // Works on the values saved above: the other radio button changes the mode from 2 to 1,
        // and clearing the field takes "meld" away again.
        auto dlg = Open();
        Find<QRadioButton>(*dlg, "page2400", "radio2403")->click();
        Find<QLineEdit>(*dlg, "page2103", "edit104")->setText("");
        ASSERT_TRUE(dlg->Apply());
    }
    EXPECT_EQ(shared.LoadWorkDir().mode, 1u);
    EXPECT_TRUE(fm.ReadDiff().empty());
}

TEST_F(OptionsDialogTest, ShellBoxesRegisterAndUnregisterTheFileManagerMenus) {
    const std::string kde = dir.Disk("xdgdata/kio/servicemenus/tarnel.desktop");
    const std::string scripts = dir.Disk("xdgdata/nautilus/scripts/Tarnel");
    auto exists = [](const std::string& p) {
        struct stat st;
        // With lstat a symbolic link counts as present even if its target is missing, so a link
        // left behind after unregistering would be noticed.
        return ::lstat(p.c_str(), &st) == 0;
    };
    for (const bool on : {true, false}) {
        auto dlg = Open();
        auto* box = Find<QCheckBox>(*dlg, "page2300", "check2301");
        auto* box2 = Find<QCheckBox>(*dlg, "page2300", "check2310");
        ASSERT_TRUE(box->isEnabled() && box2->isEnabled());
        // On the second pass this holds only if the new dialog recognises the menus that the first
        // pass registered.
        ASSERT_EQ(box->isChecked(), !on);
        ASSERT_EQ(box2->isChecked(), !on);
        box->click();
        box2->click();
        ASSERT_TRUE(ApplyEnabled(*dlg));
        // Presses the button itself where other tests call Apply, so its connection is covered
        // too.
        dlg->Buttons()->button(QDialogButtonBox::Apply)->click();
        EXPECT_FALSE(ApplyEnabled(*dlg));
        EXPECT_EQ(exists(kde), on);
        EXPECT_EQ(exists(scripts), on);
        EXPECT_EQ(box->isChecked(), on);
    }
}

TEST_F(OptionsDialogTest, ProductPageZoneAndItems) {
    {
        // Saved before the dialog is opened, so that the combo box starts at 5 and the later
        // change to "No" has a stored value to remove.
        ContextMenuSettings s;
        s.writeZone = 5;
        (void)shared.SaveContextMenu(s);
    }
    auto dlg = Open();
    EXPECT_EQ(Find<QCheckBox>(*dlg, "page2300", "check2310")->text(),
              "Integrate Tarnel to shell context menu (Nautilus)");
    auto* zone = Find<QComboBox>(*dlg, "page2300", "combo101");
    ASSERT_EQ(zone->count(), 4);
    EXPECT_EQ(zone->currentText(), "5");
    EXPECT_EQ(zone->itemText(0), "* No");
    auto* items = Find<QListWidget>(*dlg, "page2300", "list100");
    ASSERT_EQ(items->count(), 14);
    EXPECT_EQ(items->item(1)->text(), "Open archive >");
    EXPECT_EQ(items->item(4)->text(), "Extract to <Folder>");
    EXPECT_EQ(items->item(8)->text(), "Add to <Archive>.zip");
    // Each checked item stands for part of flags, so clearing the whole list must store 0.
    for (int i = 0; i < items->count(); i++) items->item(i)->setCheckState(Qt::Unchecked);
    zone->setCurrentIndex(0);
    // Cascaded starts on, so one click switches it off.
    Find<QCheckBox>(*dlg, "page2300", "check2302")->click();
    ASSERT_TRUE(dlg->Apply());
    const ContextMenuSettings s = shared.LoadContextMenu();
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.writeZone, kSettingUndefined);  // "No" deletes the value
    EXPECT_FALSE(s.cascaded);
}

TEST_F(OptionsDialogTest, SystemPagePlusAndApplyWriteTheUsersDefaults) {
    // Must exist before Open, since the list shows the current default of each type when the
    // dialog comes up.
    dir.File("cfg/mimeapps.list", "[Default Applications]\napplication/x-tar=ark.desktop;\n");
    auto dlg = Open();
    auto* list = Find<QTreeWidget>(*dlg, "page2200", "list100");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(1), "ark.desktop");
    // Only the tar row, second as in deps.extensions, may be selected, because the button acts on
    // the selection.
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    Find<QPushButton>(*dlg, "page2200", "button101")->click();
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Tarnel");
    EXPECT_TRUE(ApplyEnabled(*dlg));
    ASSERT_TRUE(dlg->Apply());
    // The whole file is compared: the tar entry is replaced in place, and no line for zip appears
    // because its row was not selected.
    EXPECT_EQ(dir.Read("cfg/mimeapps.list"),
              "[Default Applications]\napplication/x-tar=tarnel-fm.desktop;\n");
    EXPECT_TRUE(dir.Exists("data/applications/tarnel-fm.desktop"));
}

}  // namespace
