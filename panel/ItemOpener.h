#pragma once
// Opening the items of a panel: a folder is entered, a file tried as an archive or
// started in another program (the desktop's program through xdg-open, or the "Viewer",
// "Editor" and "Diff" settings). An item inside an archive is first extracted into a
// private "tnO" folder and started from there; a watcher then offers to write a changed
// copy back into the archive (EditWatcher.h). An archive opened inside another one and
// changed there is written back into its parent when the panel leaves it.
//
// Thread contract: window thread only, except that IWatchUi implementations call
// UpdateFromWatch on the window thread for a watcher. Ownership: the UI, launcher and
// settings passed in must outlive the opener; the opener owns the watchers and stops them
// in Shutdown (or at destruction).
#include <cstdint>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "integration/Launcher.h"
#include "panel/EditWatcher.h"
#include "panel/Panel.h"
#include "panel/PanelOperations.h"

class FmSettings;

/// Texts of the opening commands.
extern const char16_t kCannotStartEditor[];  // "Cannot start editor."
UString CannotUpdateText(UStringView path);  // "Cannot update file\n'{0}'"

/// Extracts items of the panel's (archive) folder into `folder` (ending in "/") under the
/// progress dialog, each under its name made valid; the folder's copy-out where it has
/// one, else the data of each file as a stream. `zoneMode` is the zone marker mode of the
/// copy-out (see SetCopyOutZone). With `messages` the operation's messages are collected
/// there instead of being listed in the progress dialog.
HRESULT ExtractPanelItems(IOperationUi& ui, IOperationSettings* questions, Panel& panel,
                          const std::vector<uint32_t>& items, const UString& folder,
                          uint32_t zoneMode, std::vector<UString>* messages = nullptr);

class ItemOpener final {
  public:
    /// `settings` gives the Viewer/Editor/Diff commands (null: all empty); `questions` the
    /// password and memory settings of the extraction (may be null).
    ItemOpener(IOperationUi& ui, ILauncher& launcher, FmSettings* settings,
               IOperationSettings* questions);
    ~ItemOpener();
    ItemOpener(const ItemOpener&) = delete;
    ItemOpener& operator=(const ItemOpener&) = delete;

    /// Where watchers send their questions and update requests (null: items inside
    /// archives are opened without a watcher and their copies stay).
    void SetWatchUi(IWatchUi* ui) { m_watchUi = ui; }
    WatcherRegistry& Watchers() { return m_watchers; }
    /// Makes `panel` write changed nested archives back when it leaves them.
    void Attach(Panel& panel);
    /// The window closes: the watchers stop and nested levels are no longer written back.
    void Shutdown();

    /// Enter (outside false) and Shift+Enter (outside true) on the operated items.
    HRESULT OpenSelected(Panel& panel, bool outside);
    /// One item: a folder (-1 for "..") is entered; a file is tried as an archive with
    /// `tryInside` (with the type hint) and started outside with `tryOutside`.
    HRESULT OpenItem(Panel& panel, int32_t index, bool tryInside, bool tryOutside,
                     UStringView hint);
    /// F3 and F4: the focused file with the "Viewer" or "Editor" command; F3 with folders
    /// selected computes their totals for the list instead.
    void ViewOrEdit(Panel& panel, bool edit);
    /// Two files with the "Diff" command: two marked items of `panel`, or its one item and
    /// the other panel's marked item or file of the same name.
    void Diff(Panel& panel, Panel* other);

    /// A watcher's update request: replaces the item by the temporary file. 1 on success.
    int UpdateFromWatch(Panel& panel, const WatchInfo& info);
    /// The panel closes an archive level: a changed temporary copy of a nested archive is
    /// offered for writing back into the level below.
    void LevelClosing(Panel& panel, ArchiveLevel& level);

  private:
    bool NameIsSafe(UStringView name);
    bool StartOutside(const UString& workDir, const UString& path, LaunchedProcess* keep);
    /// kind: 0 viewer, 1 editor.
    bool StartProgram(int kind, const std::vector<UString>& paths, LaunchedProcess* keep);
    HRESULT OpenInArchive(Panel& panel, uint32_t index, bool tryInside, bool tryOutside,
                          bool editMode, bool useEditor, UStringView hint);
    HRESULT ExtractItem(Panel& panel, uint32_t index, const UString& folder, const UString& file);
    HRESULT Replace(Panel& panel, IPanelFolder* folder, uint32_t index, const UString& file,
                    const UString& title);
    bool ChainReadOnly(const Panel& panel) const;
    void ComputeTotals(Panel& panel, const std::vector<uint32_t>& folders);

    IOperationUi& m_ui;
    ILauncher& m_launcher;
    FmSettings* m_settings;
    IOperationSettings* m_questions;
    IWatchUi* m_watchUi = nullptr;
    bool m_active = true;
    WatcherRegistry m_watchers;
};
