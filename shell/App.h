#pragma once
// The application object: owns both panels, the command table with its enablers, the
// cross-panel commands, start-up and saving. No window: the main window implements
// IAppWindow, makes a view for each panel the App creates and forwards menu, toolbar and
// key commands to Run(). Tests drive it with a fake window.
//
// Thread contract: window thread only. Ownership: the App owns its panels, the folder
// lists, the column store and the dispatcher; the settings, the archive opener and the
// window passed in must outlive it.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/HResult.h"
#include "fs/TempFiles.h"
#include "integration/FmSettings.h"
#include "panel/FolderLists.h"
#include "panel/IColumnsStore.h"
#include "panel/Panel.h"
#include "shell/CommandLine.h"
#include "shell/Dispatcher.h"
#include "shell/KeyMap.h"
#include "shell/StartUp.h"

class IArchiveOpener;
class IClipboard;
class ItemOpener;
class PanelOperations;
class ToolRequest;
class ContextMenuModel;
class FindSession;
struct FindRequest;

/// What the App asks of the main window.
class IAppWindow {
  public:
    virtual ~IAppWindow() = default;
    /// A panel was made: the window builds its view, which becomes the panel's host.
    /// Called before the panel binds its first folder.
    virtual void PanelCreated(Panel& panel) = 0;
    /// One or two panels are shown now; `focused` is the focused one.
    virtual void PanelsChanged(int numPanels, int focused) = 0;
    /// Moves the keyboard focus to a panel's list.
    virtual void FocusPanelList(int index) = 0;
    /// Moves the focus to a panel's path box and opens its drop-down list.
    virtual void OpenPathList(int index) = 0;
    /// The focused panel or its path changed (the title shows it).
    virtual void TitleChanged() = 0;
    /// The toolbar flags changed: the toolbar is built again.
    virtual void ToolbarsChanged() = 0;
    /// Closes the window (the close sequence saves through App::Save).
    virtual void Close() = 0;
    /// The folders history dialog over `entries`. False when cancelled; else `edited`
    /// holds the list when entries were removed and `chosen` the chosen entry (or empty).
    virtual bool ChooseFromHistory(const std::vector<UString>& entries,
                                   std::optional<std::vector<UString>>& edited,
                                   UString& chosen) = 0;
    virtual void ShowAbout() = 0;
    /// A help page below the program's "help/" folder: whether it exists, and opening it.
    virtual bool HelpExists(UStringView topic) const = 0;
    virtual void OpenHelp(UStringView topic) = 0;
    /// Long work on the window thread starts (true) or ends (false): the cursor says so.
    virtual void SetBusy(bool busy) = 0;
    virtual IClipboard& Clipboard() = 0;
    /// Tools > Options: the options window. The default shows nothing.
    virtual void ShowOptions() {}
    /// Opens in-place editing of the focused item's name in a panel's list; the view
    /// calls App::FinishRename when editing ends with a text.
    virtual void StartRename(int panelIndex) { (void)panelIndex; }
    /// The Find dialog over `request` (the start folder and the last options filled in)
    /// with the earlier searches to choose from. False when cancelled.
    virtual bool AskFind(FindRequest& request, const std::vector<FindRequest>& history) {
        (void)request;
        (void)history;
        return false;
    }
    /// A search started: the window shows its progress line and calls App::PollFind until
    /// that returns false.
    virtual void FindStarted() {}
};

/// The window's placement to save at the end (screen pixels, divider position).
struct WindowPlacement {
    WindowPosition position;
    int splitterPos = 0;
};

class App final {
  public:
    /// Reads the panel count and focus; `opener` may be null (files never open as archives).
    App(FmSettings& settings, IAppWindow& window, IArchiveOpener* opener);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    /// Reads the view settings, creates the panels and binds the start path. S_OK when the
    /// window may be shown; E_ABORT for a silent stop; anything else comes with
    /// FailureText() (a start file that is not an archive gives S_FALSE).
    [[nodiscard]] HRESULT Create(const CommandLineArgs& args);
    const UString& FailureText() const { return m_failureText; }
    /// The saved placement read at construction, if any.
    const std::optional<WindowPosition>& SavedPosition() const { return m_position; }
    const StartPanels& Start() const { return m_start; }

    /// Saves histories, panel paths, list modes, column sets and the placement, once.
    /// Also called when an uncaught exception ends the program.
    void Save(const WindowPlacement& placement);
    bool Saved() const { return m_saved; }

    // Commands.
    /// Runs a numbered command; false when it is unknown or not available now.
    bool Run(int id, int arg = 0);
    bool IsEnabled(int id) const { return m_commands.IsEnabled(id); }
    const Dispatcher& Commands() const { return m_commands; }
    /// A key of panel `panelIndex`'s list, as the key map gives it. False when the list
    /// handles the key itself.
    bool RunKey(int panelIndex, const KeyAction& action);

    /// Copy (or move) the operated items of panel `sourcePanel` to the other panel (itself
    /// with one panel shown), or with `toSamePanel` the focused item inside its own panel.
    /// Runs the copy handler; without one the commands are greyed.
    void CopyTo(bool move, bool toSamePanel, int sourcePanel);
    /// The copy and move engine behind F5/F6 (and Shift+F5/F6, the same-panel variants).
    using CopyHandler = std::function<void(bool move, bool toSamePanel, int sourcePanel)>;
    void SetCopyHandler(CopyHandler handler) { m_copy = std::move(handler); }
    /// The file operations behind copy, move, delete, rename, create folder and comment
    /// (null greys them). Must outlive the App's use of it.
    void SetOperations(PanelOperations* ops) { m_ops = ops; }
    /// Opening items outside, View, Edit, Diff and the write-back of nested archives (null:
    /// Open only enters folders and archives). Must outlive the App's panels.
    void SetItemOpener(ItemOpener* opener);
    /// A double click on `item` of panel `panelIndex`: the Open command on that item.
    void OpenItemOf(int panelIndex, int32_t item);
    /// The compression tool that Add, Extract, Test and Benchmark start (empty: "tnG" in
    /// the program's folder).
    void SetToolPath(UString path) { m_toolPath = std::move(path); }
    /// The product group of the item context menu for panel `panelIndex`'s operated items
    /// (`flags`: kCmfExtendedVerbs with Shift). False when it offers nothing (no items, or
    /// a folder inside an archive).
    bool BuildItemMenu(int panelIndex, uint32_t flags, ContextMenuModel& model);
    /// Carries out entry `entry` of a model BuildItemMenu made.
    void RunItemMenuEntry(int panelIndex, const ContextMenuModel& model, int entry);
    /// In-place renaming of `item` in panel `panelIndex` ended with `text`.
    bool FinishRename(int panelIndex, int32_t item, const UString& text);

    /// Whether the File menu offers the version-control commands for the focused panel
    /// ("tnvc" set, one operated file below 2 GiB in a file system folder), and whether
    /// that file is read-only (committed).
    bool VersionControlOffered(bool& readOnly) const;
    /// After the options window: the view settings are read again and given to the
    /// panels (the window refreshes its views and, on a new language, menus and toolbar).
    void ReloadViewOptions();

    // State.
    int NumPanels() const { return m_numPanels; }
    int FocusedIndex() const { return m_focused; }
    /// The focused panel (null before Create).
    Panel* Focused() const { return m_panels[size_t(m_focused)].get(); }
    Panel* PanelAt(int index) const { return m_panels[size_t(index)].get(); }
    /// A view tells that its list got the focus.
    void PanelFocused(int index);
    FolderLists& Lists() { return m_lists; }
    const ToolbarFlags& Toolbars() const { return m_toolbars; }
    bool AutoRefresh() const { return m_autoRefresh; }
    bool Utc() const { return m_utc; }
    int TimeLevel() const { return m_timeLevel; }
    const ViewOptions& Options() const { return m_viewOptions; }
    bool SmallScreen() const { return m_smallScreen; }
    void SetSmallScreen(bool small) { m_smallScreen = small; }
    FmSettings& Settings() { return m_settings; }
    /// When the earliest running instance started (seconds since the epoch): temporary
    /// folders older than that are leftovers. Replaceable for tests.
    std::function<int64_t()> programStart = EarliestProgramStart;

  private:
    void RegisterCommands();
    void RegisterFileCommands();
    void RegisterHashCommands();
    void RegisterToolCommands();
    void RegisterOpenCommands();
    void RegisterCompressorCommands();

  public:
    /// Starts the compression tool; a failure to start it is shown in an error box.
    void StartTool(const ToolRequest& request, const std::vector<UString>& paths);
    /// Called by the window's timer: when a started tool has ended since the last call,
    /// both panels are refreshed (what it made or changed becomes visible).
    void CheckToolEnds();

    /// Starts a search in the focused panel (its results replace what it shows); false
    /// with a message when the request is not valid.
    bool StartFind(const FindRequest& request, UString& error);
    /// Takes the running search's new matches into its results; false once it ended.
    bool PollFind();
    void CancelFind();
    /// The search's progress line (empty before the first search).
    UString FindStatusLine() const;
    FindSession* Find() const { return m_find.get(); }

  private:
    void RegisterFindCommands();
    void RunFind();
    void RegisterDesktopCommands();
    /// Tools > Delete Temporary Files: the leftover temporary folders, after a question.
    void DeleteLeftoverTempFolders();
    /// The full path of the one operated file of a file system panel, or empty.
    UString VersionControlFile() const;
    Panel* CreatePanel(int index, const UString& path, const UString& arcType, HRESULT& result,
                       OpenArchiveResult& opened);
    void SetTwoPanels(bool two);
    void FocusPanel(int index);
    void ShowFoldersHistory();
    bool PanelCommandEnabled(int id) const;
    /// Runs `fn` with the window's busy cursor.
    template <class Fn>
    void Busy(Fn fn);

    FmSettings& m_settings;
    IAppWindow& m_window;
    IArchiveOpener* m_opener;
    FolderLists m_lists;
    std::array<FmColumnsStore, 2> m_columns;
    std::array<std::unique_ptr<Panel>, 2> m_panels;
    Dispatcher m_commands;
    UString m_failureText;
    std::optional<WindowPosition> m_position;
    StartPanels m_start;
    int m_numPanels = 1;
    int m_focused = 0;
    int m_commandArg = 0;  // the key map's argument of the command that runs now
    bool m_created = false;
    bool m_saved = false;
    ToolbarFlags m_toolbars;
    bool m_autoRefresh = false;
    bool m_utc = false;
    int m_timeLevel = -1;
    bool m_smallScreen = false;
    ViewOptions m_viewOptions;
    ListModes m_listModes;
    CopyHandler m_copy;
    PanelOperations* m_ops = nullptr;
    ItemOpener* m_itemOpener = nullptr;
    UString m_toolPath;
    // Counted up by the threads that reap started tools; read on the window thread.
    std::shared_ptr<std::atomic<uint32_t>> m_toolEnds = std::make_shared<std::atomic<uint32_t>>(0);
    uint32_t m_toolEndsSeen = 0;
    std::unique_ptr<FindSession> m_find;
};
