/*
 * Runs an App with real panels over a temporary folder, with settings of its own and a window that
 * records requests. Commands go in through Run and keys through RunKey; the effects are read from
 * the panels, their hosts, the window and the stored settings. Start must come before P or H,
 * because it creates the App, which reports its panels to the window, where they get their hosts.
 * The last test needs none of this and checks path resolution as a plain function.
 */
#include "shell/App.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "integration/RegStore.h"
#include "integration/TestFolder.h"
#include "panel/IClipboard.h"
#include "panel/PanelFakes.h"
#include "panel/PanelPaths.h"
#include "shell/CommandIds.h"
#include "shell/CrashSave.h"

namespace {

namespace C = CommandId;

// What a panel told its view.
struct FakeHost final : IPanelHost {
    void PathShown(const UString& path) override { shown.push_back(path); }
    // Codes and texts share one list, so an empty `errors` rules out both kinds. A code is kept as
    // "#" and its unsigned decimal value; E_FAIL becomes "#2147500037".
    void ShowError(HRESULT result) override { errors.push_back(u"#" + UFromU64(uint32_t(result))); }
    void ShowErrorText(const UString& text) override { errors.push_back(text); }
    void SelectionChanged() override { selectionChanges++; }
    void Resorted() override { resorts++; }
    void CellsChanged() override { cellChanges++; }
    void ListModeChanged() override { modeChanges++; }
    void StatusNote(const UString& text) override { note = text; }
    std::vector<UString> shown;
    std::vector<UString> errors;
    int selectionChanges = 0, resorts = 0, cellChanges = 0, modeChanges = 0;
    UString note;
};

struct FakeClipboard final : IClipboard {
    void SetText(const UString& t) override { text = t; }
    UString text;
};

// The window as the App sees it: records every request.
struct FakeWindow final : IAppWindow {
    // Makes the host for the new panel and keeps it by panel index. The panel gets a plain
    // pointer, so the window must outlive the App.
    void PanelCreated(Panel& panel) override {
        auto& host = hosts[panel.Index()];
        host = std::make_unique<FakeHost>();
        panel.SetHost(host.get());
        created++;
    }
    void PanelsChanged(int num, int focused) override { layout = {num, focused}; }
    void FocusPanelList(int index) override { focusedList = index; }
    void OpenPathList(int index) override { pathList = index; }
    void TitleChanged() override { titles++; }
    void ToolbarsChanged() override { toolbars++; }
    void Close() override { closed = true; }
    // Plays a user who confirms the dialog: it keeps the entries offered and hands back the
    // scripted edit and choice. An unset historyEdit means that the list was not edited.
    bool ChooseFromHistory(const std::vector<UString>& entries,
                           std::optional<std::vector<UString>>& edited, UString& chosen) override {
        historyShown = entries;
        edited = historyEdit;
        chosen = historyChoice;
        return true;
    }
    void ShowAbout() override { about = true; }
    bool HelpExists(UStringView) const override { return helpExists; }
    void OpenHelp(UStringView topic) override { help = UString(topic); }
    // A balance rather than a flag: it is back at 0 only when as many calls ended the busy state
    // as began it.
    void SetBusy(bool b) override { busy += b ? 1 : -1; }
    IClipboard& Clipboard() override { return clipboard; }

    std::map<unsigned, std::unique_ptr<FakeHost>> hosts;
    int created = 0;
    std::pair<int, int> layout{0, 0};
    // -1 stands for "not asked yet", since 0 is a valid panel index.
    int focusedList = -1, pathList = -1, titles = 0, toolbars = 0, busy = 0;
    bool closed = false, about = false, helpExists = false;
    UString help;
    std::vector<UString> historyShown;
    std::optional<std::vector<UString>> historyEdit;
    UString historyChoice;
    FakeClipboard clipboard;
};

// A folder "dir" with two sub-folders and three files, a store of settings of its own and
// an App over a fake window.
class AppTest : public ::testing::Test {
  protected:
    // The ASSERT checks stop the setup at the first failure, and GoogleTest then skips the test
    // body.
    void SetUp() override {
        ASSERT_FALSE(m_tmp.Path().empty());
        ASSERT_EQ(mkdir((m_tmp / "dir").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_tmp / "dir/sub1").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_tmp / "dir/sub2").c_str(), 0700), 0);
        for (const char* f : {"dir/a.txt", "dir/b.txt", "dir/c.dat"}) m_tmp.Write(f, "x");
        // Ends in a slash, as the panel's own paths do, so the two compare directly.
        m_dir = Utf8ToU(m_tmp / "dir") + u"/";
        // The settings file lies in the temporary folder and the second path does not exist, which
        // keeps settings stored on the machine out of the tests.
        m_store = std::make_unique<RegStore>(m_tmp / "config/Tarnel", "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }

    // Creates the App with an optional start path; an empty one leaves the choice to the App.
    // EXPECT is used because ASSERT works only in functions returning void.
    App& Start(const UString& path = UString()) {
        m_app = std::make_unique<App>(*m_settings, m_window, &m_opener);
        CommandLineArgs args;
        args.Path = path;
        EXPECT_EQ(m_app->Create(args), S_OK);
        return *m_app;
    }
    // Valid only after Start, and for index 1 only once the second panel has been created; the
    // pointer is not checked.
    Panel& P(int i = 0) { return *m_app->PanelAt(i); }
    FakeHost& H(int i = 0) { return *m_window.hosts[unsigned(i)]; }
    // Focuses the row showing `name`.
    void FocusName(Panel& p, const UString& name) {
        // The ".." row has a negative item number and is skipped, or the cast would turn it into a
        // huge index. Without a match the focus stays where it was.
        for (size_t r = 0; r < p.List().RowCount(); r++)
            if (p.List().RowItem(r) >= 0 &&
                p.List().ItemName(uint32_t(p.List().RowItem(r))) == name)
                p.List().SetFocusedRow(int32_t(r));
    }
    // Adds to the selection and leaves other marks alone, so repeated calls mark several items.
    void Select(Panel& p, const UString& name) {
        for (uint32_t i = 0; i < p.List().ItemCount(); i++)
            if (p.List().ItemName(i) == name)
                p.List().SetSelected(i, true);
    }

    TestFolder m_tmp;
    UString m_dir;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
    ArchiveOpenerFake m_opener;
    FakeWindow m_window;
    // Declared last and so destroyed first: the App and its panels hold on to the settings, the
    // window and the opener above, and archive states count into the opener as they go.
    std::unique_ptr<App> m_app;
};

TEST_F(AppTest, ListCommandsReachTheFocusedPanel) {
    App& app = Start(m_dir);
    Panel& p = P();
    EXPECT_EQ(p.CurrentPath(), m_dir);
    EXPECT_EQ(m_window.created, 1);
    EXPECT_EQ(m_window.layout, std::make_pair(1, 0));

    EXPECT_TRUE(app.Run(C::SelectAll));
    // Two folders and three files.
    EXPECT_EQ(p.List().SelectedIndices().size(), 5u);
    EXPECT_TRUE(app.Run(C::InvertSelection));
    EXPECT_TRUE(p.List().SelectedIndices().empty());
    EXPECT_TRUE(app.Run(C::InvertSelection));
    EXPECT_TRUE(app.Run(C::DeselectAll));
    EXPECT_TRUE(p.List().SelectedIndices().empty());
    // One notice for each of the four commands: select all, invert twice, deselect all.
    EXPECT_EQ(H().selectionChanges, 4);

    for (int id : {C::LargeIcons, C::SmallIcons, C::List, C::Details}) {
        EXPECT_TRUE(app.Run(id));
        // The view commands have ids in the order of the list modes, so the distance from the
        // first id is the mode. Reordering either side breaks this.
        EXPECT_EQ(int(p.GetListMode()), id - C::LargeIcons);
    }
    // Unsorted stands for property id 0, meaning no sort column.
    const std::pair<int, PROPID> sorts[] = {{C::SortBySize, kpidSize},
                                            {C::SortByDate, kpidMTime},
                                            {C::SortByType, kpidExtension},
                                            {C::Unsorted, 0},
                                            {C::SortByName, kpidName}};
    for (const auto& [id, prop] : sorts) {
        EXPECT_TRUE(app.Run(id));
        EXPECT_EQ(p.List().SortId(), prop) << id;
    }
    EXPECT_EQ(H().resorts, 5);

    EXPECT_TRUE(app.Run(C::FlatView));
    EXPECT_TRUE(p.FlatView());
    EXPECT_TRUE(app.Run(C::FirstTimeLevel + 4));
    // The level does not equal the command's offset: offset 4 selects level 9.
    EXPECT_EQ(p.List().TimestampLevel(), 9);
    EXPECT_TRUE(app.Run(C::Utc));
    EXPECT_TRUE(ItemList::UtcDisplay());
    // The UTC switch is static and shared by all lists in the process, so it is turned off again
    // for the tests that follow.
    EXPECT_TRUE(app.Run(C::Utc));
    EXPECT_FALSE(ItemList::UtcDisplay());
    // One change for the time level and two for the UTC switch.
    EXPECT_EQ(H().cellChanges, 3);
}

TEST_F(AppTest, NavigationCommandsAndBookmarks) {
    App& app = Start(m_dir + u"sub1/");
    Panel& p = P();
    EXPECT_TRUE(app.Run(C::UpOneLevel));
    EXPECT_EQ(p.CurrentPath(), m_dir);
    // Bookmark 3 is set here, and the panel then moves to sub2, so that opening the bookmark has a
    // way to go.
    EXPECT_TRUE(app.Run(C::SetBookmark0 + 3));
    FocusName(p, u"sub2");
    EXPECT_TRUE(app.Run(C::Open));
    EXPECT_EQ(p.CurrentPath(), m_dir + u"sub2/");
    EXPECT_EQ(m_window.busy, 0);  // the busy cursor went back
    EXPECT_TRUE(app.Run(C::OpenBookmark0 + 3));
    EXPECT_EQ(p.CurrentPath(), m_dir);
    EXPECT_TRUE(app.Run(C::OpenRoot));
    EXPECT_EQ(p.List().Kind(), FolderKind::Drives);

    // The history dialog: a removed entry and a chosen one.
    m_window.historyEdit = std::vector<UString>{m_dir};
    m_window.historyChoice = m_dir + u"sub1/";
    EXPECT_TRUE(app.Run(C::FoldersHistory));
    EXPECT_FALSE(m_window.historyShown.empty());
    EXPECT_EQ(p.CurrentPath(), m_dir + u"sub1/");
    // The edited list held only m_dir, so sub1 at the front shows that the edit was applied before
    // the move added its entry.
    EXPECT_EQ(app.Lists().History().front(), m_dir + u"sub1/");

    EXPECT_TRUE(app.Run(C::Refresh));
    EXPECT_TRUE(H().errors.empty());
}

// Switching to one panel hides the second and keeps the object, so its state is still there when
// it comes back.
TEST_F(AppTest, WindowCommandsAndSecondPanel) {
    App& app = Start(m_dir);
    EXPECT_TRUE(app.Run(C::TwoPanels));
    EXPECT_EQ(app.NumPanels(), 2);
    EXPECT_EQ(m_window.created, 2);
    EXPECT_EQ(m_window.layout, std::make_pair(2, 0));
    EXPECT_TRUE(app.Run(C::AutoRefresh));
    // Automatic refresh is one command for both panels, not just for the focused one.
    EXPECT_TRUE(P(0).AutoRefresh() && P(1).AutoRefresh());
    EXPECT_TRUE(app.Run(C::TwoPanels));
    EXPECT_EQ(m_window.layout, std::make_pair(1, 0));
    EXPECT_NE(app.PanelAt(1), nullptr);  // hidden, not destroyed

    const bool large = app.Toolbars().largeButtons;
    EXPECT_TRUE(app.Run(C::LargeButtons));
    EXPECT_NE(app.Toolbars().largeButtons, large);
    // Reads the settings back to show that the choice is stored at once, without waiting for the
    // window to close.
    EXPECT_EQ(m_settings->ReadToolbars(false).largeButtons, !large);
    EXPECT_EQ(m_window.toolbars, 1);

    // Enabling is worked out when asked: once the window reports that help exists, the same
    // command runs with no further notice to the App.
    EXPECT_FALSE(app.IsEnabled(C::HelpContents));
    m_window.helpExists = true;
    EXPECT_TRUE(app.Run(C::HelpContents));
    EXPECT_EQ(m_window.help, u"FM/index.htm");
    EXPECT_TRUE(app.Run(C::About));
    EXPECT_TRUE(m_window.about);
    EXPECT_TRUE(app.Run(C::Exit));
    EXPECT_TRUE(m_window.closed);
    // An unknown command id is reported as not handled.
    EXPECT_FALSE(app.Run(12345));
}

TEST_F(AppTest, CommandEnabling) {
    App& app = Start(m_dir);
    // No copy engine yet: copy and move are greyed; with one they run with their flags.
    EXPECT_FALSE(app.IsEnabled(C::CopyTo));
    EXPECT_FALSE(app.IsEnabled(C::MoveTo));
    std::vector<std::tuple<bool, bool, int>> copies;
    app.SetCopyHandler(
        [&](bool move, bool same, int source) { copies.emplace_back(move, same, source); });
    EXPECT_TRUE(app.IsEnabled(C::CopyTo));
    // The key map's argument survives: Shift+F6 is the same-panel move.
    EXPECT_TRUE(app.RunKey(0, KeyMap(Keys::F(6), kModShift, false, false)));
    EXPECT_TRUE(app.RunKey(0, KeyMap(Keys::F(5), kModNone, false, false)));
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], std::make_tuple(true, true, 0));
    // F5 alone is a copy, not a move, and not within the same panel; the source is still panel 0.
    EXPECT_EQ(copies[1], std::make_tuple(false, false, 0));

    // The focused item's streams open as a folder.
    EXPECT_TRUE(app.IsEnabled(C::AltStreams));
    EXPECT_TRUE(app.IsEnabled(C::Open));

    // An empty folder without ".." has nothing to open.
    ASSERT_EQ(mkdir((m_tmp / "empty").c_str(), 0700), 0);
    (void)P().BindToPathAndRefresh(Utf8ToU(m_tmp / "empty") + u"/");
    EXPECT_FALSE(app.IsEnabled(C::Open));
    EXPECT_FALSE(app.IsEnabled(C::OpenInside));
}

TEST_F(AppTest, PanelKeysBetweenPanels) {
    App& app = Start(m_dir);
    ASSERT_TRUE(app.Run(C::TwoPanels));
    Panel& left = P(0);
    FocusName(left, u"sub1");
    // Alt+Right shows the focused folder in the other panel; the left one stays where it is.
    EXPECT_TRUE(app.RunKey(0, KeyMap(Keys::Right, kModAlt, false, false)));
    EXPECT_EQ(P(1).CurrentPath(), m_dir + u"sub1/");
    // Alt+Up in panel 1 sends the other panel to the folder shown in panel 1.
    EXPECT_TRUE(app.RunKey(1, KeyMap(Keys::Up, kModAlt, false, false)));
    EXPECT_EQ(left.CurrentPath(), m_dir + u"sub1/");
    EXPECT_TRUE(app.RunKey(1, KeyMap(Keys::Tab, kModNone, false, false)));
    EXPECT_EQ(app.FocusedIndex(), 0);
    EXPECT_EQ(m_window.focusedList, 0);
    // The key is pressed in panel 0 but opens the path list of panel 1.
    EXPECT_TRUE(app.RunKey(0, KeyMap(Keys::F(2), kModAlt, false, false)));
    EXPECT_EQ(m_window.pathList, 1);

    // Ctrl+C: the marked names in row order, CR LF between them.
    (void)P(1).BindToPathAndRefresh(m_dir);
    // Marked in the reverse of row order, so the text below proves that the rows decide and not
    // the order of marking.
    Select(P(1), u"c.dat");
    Select(P(1), u"a.txt");
    EXPECT_TRUE(app.RunKey(1, KeyMap(Keys::Letter('C'), kModCtrl, false, false)));
    EXPECT_EQ(m_window.clipboard.text, u"a.txt\r\nc.dat");
    // Keys the list handles itself are given back.
    EXPECT_FALSE(app.RunKey(1, KeyMap(Keys::Letter('Q'), kModNone, false, false)));
}

TEST_F(AppTest, OpenActsOnTheOperatedItems) {
    App& app = Start(m_dir);
    Panel& p = P();
    // The focused file is not what is opened when a folder is marked.
    FocusName(p, u"a.txt");
    // Marked items take precedence; the focused one counts only when nothing is marked.
    Select(p, u"sub2");
    EXPECT_TRUE(app.Run(C::Open));
    EXPECT_EQ(p.CurrentPath(), m_dir + u"sub2/");

    // More than 20 operated items: text 3016 and nothing opens.
    for (int i = 0; i < 21; i++) m_tmp.Write("dir/sub2/d" + std::to_string(i) + "/f", "x");
    // The folders were made behind the panel's back, so the list must be reloaded before SelectAll
    // can mark all 21.
    ASSERT_EQ(p.RefreshKeepingSelection(), S_OK);
    p.SelectAll(true);
    EXPECT_TRUE(app.Run(C::Open));
    EXPECT_EQ(p.CurrentPath(), m_dir + u"sub2/");
    ASSERT_FALSE(H().errors.empty());
    EXPECT_EQ(H().errors.back(), u"Too many items");
}

TEST_F(AppTest, OpenInsideCommandsCarryTheirTypeHint) {
    m_tmp.Write("dir/x.arc", "x");
    App& app = Start(m_dir);
    Panel& p = P();
    // Each command has to pass its own hint on to the opener; plain Open passes an empty one, like
    // Open Inside.
    const std::pair<int, const char16_t*> cases[] = {{C::OpenInside, u""},
                                                     {C::OpenInsideAny, u"*"},
                                                     {C::OpenInsideParser, u"#"},
                                                     {C::Open, u""}};
    for (const auto& [id, hint] : cases) {
        (void)p.BindToPathAndRefresh(m_dir);
        // The round before ended inside the archive. The bind above goes back to the folder, and
        // x.arc has to be focused again.
        FocusName(p, u"x.arc");
        ASSERT_TRUE(app.IsEnabled(id));
        EXPECT_TRUE(app.Run(id));
        EXPECT_EQ(p.CurrentPath(), m_dir + u"x.arc/") << id;
        ASSERT_FALSE(m_opener.requests.empty());
        EXPECT_EQ(m_opener.requests.back().forcedType, hint) << id;
        // Inside the archive there is no streams folder either.
        EXPECT_FALSE(app.IsEnabled(C::AltStreams));
    }
    EXPECT_EQ(m_window.busy, 0);
}

TEST_F(AppTest, FirstStartShowsTheHomeFolderAndKeepsNoEmptyHistoryEntry) {
    const char* oldHome = std::getenv("HOME");
    // Copied at once, because the setenv call below may invalidate the pointer from getenv.
    const std::string saved = oldHome ? oldHome : "";
    ASSERT_EQ(setenv("HOME", (m_tmp / "dir").c_str(), 1), 0);
    App& app = Start();
    // HOME belongs to the whole process and is put back before the checks. If it was unset it is
    // removed again, since an empty value is not the same as none.
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(P().CurrentPath(), m_dir);
    for (const UString& entry : app.Lists().History()) EXPECT_FALSE(entry.empty());

    // The root list itself is no history entry either.
    (void)P().BindToPathAndRefresh(u"");
    for (const UString& entry : app.Lists().History()) EXPECT_FALSE(entry.empty());
}

// The crash saver writes the same state as a normal close, here the panel's path and the panel
// layout, and the handler turns the thrown value into text.
TEST_F(AppTest, SavesOnCloseAndAfterAnUncaughtException) {
    Start(m_dir + u"sub1/");
    // The saver captures the fixture, so it must have run, and thereby been used up, before the
    // fixture is destroyed.
    SetCrashSaver([this] { m_app->Save(WindowPlacement{}); });
    UString text;
    try {
        // Neither a string nor an int derives from std::exception. The string is passed on as it
        // is, and the number below gets the prefix "Error: ".
        throw std::string("boom");
    } catch (...) {
        text = HandleUncaughtException(std::current_exception());
    }
    EXPECT_EQ(text, u"boom");
    EXPECT_TRUE(m_app->Saved());
    EXPECT_EQ(m_settings->ReadPanelPath(0), m_dir + u"sub1/");
    EXPECT_TRUE(m_settings->ReadPanels().has_value());
    // The saver runs once; a later crash has nothing left to run.
    try {
        throw 7;
    } catch (...) {
        EXPECT_EQ(HandleUncaughtException(std::current_exception()), u"Error: 7");
    }
}

TEST_F(AppTest, AShownFolderDeletedFromOutsideLandsInTheNearestParent) {
    ASSERT_EQ(mkdir((m_tmp / "dir/sub1/deep").c_str(), 0700), 0);
    App& app = Start(m_dir + u"sub1/deep/");
    // Deepest first, as rmdir removes only empty directories. With both gone, the nearest existing
    // parent is two levels up.
    ASSERT_EQ(rmdir((m_tmp / "dir/sub1/deep").c_str()), 0);
    ASSERT_EQ(rmdir((m_tmp / "dir/sub1").c_str()), 0);
    EXPECT_TRUE(app.Run(C::Refresh));
    EXPECT_EQ(P().CurrentPath(), m_dir);
    // The loss is told as a status note naming the old folder, not as an error.
    EXPECT_NE(H().note.find(m_dir + u"sub1/deep/"), UString::npos);
    EXPECT_NE(H().note.find(u"no longer exists"), UString::npos);
    EXPECT_TRUE(H().errors.empty());
}

TEST_F(AppTest, TypedPathsResolveAgainstThePanelsFolder) {
    Start(m_dir + u"sub1/");
    Panel& p = P();
    struct Case {
        UString text;
        UString path;  // where the panel ends
    };
    // Asks for the real home folder of whoever runs the test; the "~" case binds to it, so it must
    // exist.
    const UString home = HomeFolder();
    // The order matters, because one panel runs through the cases: ".." leads from sub1 to dir,
    // "sub2" starts there, and "../sub1/./" starts in dir/sub2. The later texts are absolute or
    // begin with "~".
    const Case cases[] = {
        {u"..", m_dir},
        {u"sub2", m_dir + u"sub2/"},
        {u"../sub1/./", m_dir + u"sub1/"},
        {u"\"" + m_dir + u"sub2\"", m_dir + u"sub2/"},
        {m_dir.substr(0, m_dir.size() - 1) + u"//sub1///", m_dir + u"sub1/"},
        {u"~", home},
    };
    for (const Case& c : cases) {
        (void)p.BindToTypedPath(c.text);
        EXPECT_EQ(p.CurrentPath(), c.path) << UToUtf8(c.text);
        EXPECT_EQ(P().List().Kind(), FolderKind::FS);
    }
    // Typed text is tidied before binding, so the doubled slashes above must not reach the
    // history.
    for (const UString& entry : m_app->Lists().History())
        EXPECT_EQ(entry.find(u"//"), UString::npos) << UToUtf8(entry);
    EXPECT_TRUE(H().errors.empty());

    // Text that resolves to nothing says so and the panel stays.
    (void)p.BindToPathAndRefresh(u"");
    // At the root list the path is empty, so "relative" has no folder to be resolved against.
    const UString before = p.CurrentPath();
    (void)p.BindToTypedPath(u"relative");
    EXPECT_EQ(p.CurrentPath(), before);
    ASSERT_EQ(H().errors.size(), 1u);
    EXPECT_NE(H().errors[0].find(u"relative"), UString::npos);
}

TEST(PanelPathsTest, CollapseAndResolve) {
    struct Case {
        const char16_t* text;
        const char16_t* base;
        const char16_t* want;
    };
    // "/a/b/../.." drops b and then a, leaving "/"; further ".." stay at the root. "." and ".."
    // give folders and end in a slash, while other text keeps the ending it was typed with. "~x"
    // is an ordinary name, as only "~" alone or before a slash means home. An empty result means
    // that nothing could be resolved.
    const Case cases[] = {
        {u"/usr//share///doc", u"", u"/usr/share/doc"},
        {u"/a/b/../..", u"", u"/"},
        {u"/../..", u"", u"/"},
        {u"..", u"/a/b/", u"/a/"},
        {u".", u"/a/b/", u"/a/b/"},
        {u"c/d/", u"/a/", u"/a/c/d/"},
        {u"~", u"/a/", u"/home/u/"},
        {u"~/x//y", u"/a/", u"/home/u/x/y"},
        {u"~x", u"/a/", u"/a/~x"},
        {u"x", u"", u""},
        {u"", u"/a/", u""},
        {u"\"\"", u"/a/", u""},
    };
    // The home folder is passed in, so these cases do not depend on the machine.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveTypedPath(c.text, c.base, u"/home/u/"), UString(c.want))
            << UToUtf8(c.text);
}

}  // namespace
