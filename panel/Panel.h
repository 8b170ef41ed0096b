#pragma once
// One panel's navigation: binding typed, saved and command-line paths to a chain of
// folder objects (root, drives, file system folders, archive files opened as folders and
// the folders inside them), going up, to the drives level, into a child, to a bookmark,
// into the alternate streams, and the periodic change check. The item list it shows is
// its ItemList. No window: the view calls these methods and listens through IPanelHost.
//
// Thread contract: window thread only. Ownership: the panel owns its current folder,
// its archive levels and its item list; the lists, stores, opener and host passed in
// must outlive it.
#include <functional>
#include <memory>
#include <vector>

#include "agent/IArchiveOpener.h"
#include "panel/ArchiveLevel.h"
#include "panel/FolderLists.h"
#include "panel/ItemList.h"

/// What the panel tells the window about.
class IPanelHost {
  public:
    virtual ~IPanelHost() = default;
    /// The current path changed at a refresh (path box, title).
    virtual void PathShown(const UString& path) { (void)path; }
    /// The rows were rebuilt (the view resets its model and scrolls to the focus).
    virtual void ListRebuilt() {}
    /// An error to show in a box with the system text (caption "Velmora").
    virtual void ShowError(HRESULT result) { (void)result; }
    /// A finished message to show in an error box (caption "Velmora").
    virtual void ShowErrorText(const UString& text) { (void)text; }
    /// Marks or focus changed without a rebuild: the view shows the list's state again.
    virtual void SelectionChanged() {}
    /// The rows were sorted again.
    virtual void Resorted() {}
    /// Cell texts changed (the time display).
    virtual void CellsChanged() {}
    /// The list mode changed.
    virtual void ListModeChanged() {}
    /// A short note for the status bar (why the panel shows another folder).
    virtual void StatusNote(const UString& text) { (void)text; }
    /// A long operation runs on this panel's folder in a worker thread (true) or has ended
    /// (false): meanwhile the view must not read the folder.
    virtual void OperationRunning(bool running) { (void)running; }
};

/// What the File menu needs to know about a panel's selection and folder.
struct PanelFacts {
    int numOperated = 0;
    bool oneFile = false;
    bool fsFolder = false;
    bool readOnly = false;
    bool hashFolder = false;
    bool canHaveStreams = false;
};

/// One item of a panel named so that it can be found again after the list was reloaded
/// or the panel moved: the folder shown, the item's relative name, and its index then
/// (the first choice when several items share the name).
struct PanelItemIdentity {
    UString folderPath;
    UString relativeName;
    int32_t item = -1;
};

/// The most items the Open command opens at once.
constexpr size_t kMaxItemsToOpen = 20;

struct PanelServices {
    FolderLists* lists = nullptr;
    IColumnsStore* columns = nullptr;
    /// Opens files as archives; without one a file is never opened.
    IArchiveOpener* archiveOpener = nullptr;
    IPanelHost* host = nullptr;
    /// Numbered texts (not owned; null: the program's text source).
    const ITextSource* texts = nullptr;
    /// The home folder for a first start with nothing saved (empty: $HOME).
    UString homeFolder;
};

class Panel final {
  public:
    Panel(unsigned index, const PanelServices& services);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    /// Binds the start path (a leading "." is made absolute) and refreshes the list.
    [[nodiscard]] HRESULT Create(UStringView startPath, UStringView archiveType,
                                 OpenArchiveResult& result);

    /// Rebinds without refreshing. A path binds as deep as it exists; a file on the way
    /// that is not an archive binds to its folder. S_FALSE: a file on the way looked like
    /// an archive but did not open (broken, or a wrong password; `result` says more). On
    /// any failure the panel stays where it was. Archives whose file changed on disk since
    /// they were opened are closed and opened again.
    [[nodiscard]] HRESULT BindToPath(UStringView path, UStringView archiveType,
                                     OpenArchiveResult& result);
    /// Strips one pair of enclosing quotes, binds, and refreshes whatever the result. A
    /// file that failed to open as an archive is reported through the host.
    HRESULT BindToPathAndRefresh(UStringView path);
    /// A path typed into the path box: resolved against the current folder ("~" is the
    /// home folder, "." and ".." steps and repeated "/" collapse), then bound and refreshed.
    /// Text that resolves to nothing shows a message. Relative text is first offered to the
    /// root folder, which knows its own names ("Computer/", "Network", "\\.", "\\server");
    /// only what it does not know is taken below the current folder.
    HRESULT BindToTypedPath(UStringView text);
    /// When the shown file system folder no longer exists, goes to its nearest existing
    /// parent and tells the host why. True when it moved.
    bool LeaveVanishedFolder();
    void OpenParentFolder();
    void OpenDrivesFolder();
    /// Opens a folder item; -1 (the ".." row) goes up. Errors are shown.
    HRESULT OpenChildFolder(int32_t index);
    void OpenBookmark(size_t n);
    void SetBookmark(size_t n);
    HRESULT OpenAltStreams();
    /// The 1000 ms timer: reloads when auto refresh is on and the folder changed.
    void Tick();

    /// Opens an item of the current folder as an archive and binds to its root.
    /// S_FALSE: not an archive (or no opener); the panel stays. `result` tells a broken
    /// archive (ArchiveOpenNeedsReport) from a file of another kind.
    [[nodiscard]] HRESULT OpenItemAsArchive(UStringView name, UStringView archiveType,
                                            OpenArchiveResult& result);
    /// Opens an item: a folder (or -1, the ".." row) is entered; a file is tried as an
    /// archive with the type hint and, when it opens, shown with a refresh. With
    /// `tryOutside` (the Open command) files whose extension belongs to other programs
    /// are not tried. S_FALSE: nothing was opened (not an archive). Failures are shown
    /// through the host and returned.
    HRESULT OpenItem(int32_t index, bool tryOutside, UStringView archiveType);
    /// Shows what the archives that opened had to say, when anything.
    void ReportOpenedMessage(const OpenArchiveResult& result);
    /// For a folder whose items live elsewhere (IFolderItemLocation): goes to the item's
    /// folder, through archives where it lies in one, and focuses it. S_FALSE: the folder
    /// gives no location for the item (it opens in place).
    HRESULT GoToItemLocation(int32_t index);
    /// Sends an archive opening failure to the host as a message box text.
    void ReportOpenFailure(HRESULT hr, const OpenArchiveResult& result);
    /// True when the file of an open archive level changed on disk since it was opened.
    bool ArchiveChangedOnDisk() const;
    void SetArchiveOpener(IArchiveOpener* opener) { m_services.archiveOpener = opener; }
    /// The view that shows this panel (not owned; may be null).
    void SetHost(IPanelHost* host) { m_services.host = host; }
    IPanelHost* Host() const { return m_services.host; }
    /// Called when an archive level closes, before its archive is released (the write-back
    /// of a changed nested archive into its parent).
    using LevelClosingHook = std::function<void(Panel&, ArchiveLevel&)>;
    void SetLevelClosingHook(LevelClosingHook hook) { m_levelClosing = std::move(hook); }

    // Commands on the list (the view is told through the host).
    void SelectAll(bool on);
    void InvertSelection();
    /// Alternative selection: toggles the focused item's mark and moves down.
    void InsertMark();
    void SortBy(PROPID id);
    void SetTimeDisplay(int level, bool utc);
    /// Toggles the flat view (of archives inside one, else on disk) and refreshes.
    void ToggleFlatView();
    /// Folder item of the focused row (-1 for ".."), -2 when no row is focused.
    int32_t FocusedItem() const;
    bool CanOpenFocused() const { return FocusedItem() >= -1; }
    /// The identity of a folder item (not ".."); an empty identity for anything else.
    PanelItemIdentity IdentityOf(int32_t item) const;
    /// The item's index now: -1 when the panel shows another folder or no item of that
    /// name is left.
    int32_t FindItem(const PanelItemIdentity& identity) const;
    /// The Open command: the operated items (the focused one when none is marked); a
    /// folder is entered, a file tried as an archive. More than kMaxItemsToOpen items
    /// show text 3016 and open nothing.
    HRESULT OpenOperated();
    /// Open Inside with a type hint ("", "*" or "#") on the focused item.
    HRESULT OpenFocusedInside(UStringView hint);
    /// The streams folder of the operated item (or the folder) exists to be opened.
    bool CanOpenAltStreams() const;
    /// Path of the focused item when it is a folder, else empty.
    UString FocusedSubfolderPath() const;
    PanelFacts Facts() const;

    /// Refreshes the list: reload, columns, sort, restore the given state. Unless
    /// `afterChange`, the path is recomputed and added to the history first.
    HRESULT RefreshList(const ListSelectionState& state, bool afterChange = false);
    /// Refresh keeping the current selection and focus. Unless `afterChange`, an archive
    /// whose file changed on disk is opened again first (a failure is reported through
    /// the host).
    HRESULT RefreshKeepingSelection(bool afterChange = false);

    void SetNewFolder(const ComPtr<IPanelFolder>& folder);
    void CloseOneLevel();
    void CloseAllLevels();

    /// Levels' paths, then the current folder's own path.
    UString CurrentPath() const;
    /// The outermost level's parent path inside archives, else the current path.
    UString PathToSave() const;

    IPanelFolder* Folder() const { return m_folder.Get(); }
    const std::vector<ArchiveLevel>& Levels() const { return m_levels; }
    ItemList& List() { return m_list; }
    const ItemList& List() const { return m_list; }
    /// Editing refused: no operations, or a folder in the chain says read-only.
    bool IsReadOnly() const;
    /// The folder is a checksum listing: it takes no new items, comments or openings.
    bool IsHashFolder() const;

    unsigned Index() const { return m_index; }
    /// Window ids: panel 1000 + 100 x index, then list, toolbar, path box, status bar.
    int WindowId() const { return 1000 + 100 * int(m_index); }

    void SetAutoRefresh(bool on) { m_autoRefresh = on; }
    bool AutoRefresh() const { return m_autoRefresh; }
    void SetFlatView(bool on);
    bool FlatView() const { return m_flat; }
    void SetFlatViewInArchives(bool on) { m_flatInArchives = on; }
    bool FlatViewInArchives() const { return m_flatInArchives; }
    void SetListMode(ListMode mode);
    ListMode GetListMode() const { return m_listMode; }
    bool TimerProcessing() const { return m_timerProcessing; }

  private:
    class ProcessingPause;

  public:
    /// While it lives, an operation owns the panel's folder: the timer refresh and change
    /// handling are paused and the view reads nothing from the folder. Window thread.
    class OperationScope final {
      public:
        explicit OperationScope(Panel& panel);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

      private:
        Panel& m_panel;
        bool m_timer, m_notify, m_status;
    };

  private:
    HRESULT BindOutsideArchives(const UString& path, UStringView archiveType,
                                OpenArchiveResult& result);
    HRESULT BindInsideArchive(const UString& remainder);
    HRESULT Descend(const UString& rest, OpenArchiveResult& result);
    HRESULT OpenArchiveIn(const ComPtr<IPanelFolder>& parent, const UString& shownFolderPath,
                          const UString& name, UStringView archiveType, ArchiveLevel& level,
                          ComPtr<IPanelFolder>& root, OpenArchiveResult& result);
    void PushLevel(ArchiveLevel level, const ComPtr<IPanelFolder>& root);
    size_t FirstChangedLevel() const;
    UString Text(uint32_t id) const;

    unsigned m_index;
    PanelServices m_services;
    ComPtr<IPanelFolder> m_folder;
    ComPtr<IFolderStreams> m_streams;
    ComPtr<IPanelFolderOps> m_ops;
    std::vector<ArchiveLevel> m_levels;
    ItemList m_list;
    bool m_flat = false;
    bool m_flatOnDisk = false;
    bool m_flatInArchives = false;
    bool m_autoRefresh = true;
    bool m_timerProcessing = true;
    bool m_notificationProcessing = true;
    bool m_statusUpdates = true;
    ListMode m_listMode = ListMode::Details;
    LevelClosingHook m_levelClosing;
};

/// A path that starts with "." made absolute against the current folder (dot components
/// collapsed); other paths, and paths when the current folder is unknown, stay.
UString MakeStartPathAbsolute(UStringView path);
