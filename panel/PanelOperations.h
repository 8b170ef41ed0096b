#pragma once
// The panel side of the commands that change items: copy and move between panels, to a
// typed path and into archives; delete to the trash or for good; rename; create folder;
// edit a comment. Each gathers the items from the panel, asks where needed, checks that
// the folder chain may be changed, runs the folder operation on a worker thread under the
// progress dialog and rebuilds the lists with focus and selection.
//
// Thread contract: window thread only; the folder operations themselves run on the
// progress dialog's worker thread, one at a time, while the window thread waits in the
// modal dialog.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"
#include "panel/Panel.h"
#include "ui/OperationQuestions.h"
#include "ui/ProgressWorker.h"

class FmSettings;
class IToolProgress;

/// The desktop's trash. Window thread.
class ITrash {
  public:
    /// Moves the item to the trash; false with errno set when it could not.
    virtual bool MoveToTrash(const UString& path) = 0;

  protected:
    ~ITrash() = default;
};

/// What the Copy dialog shows.
struct CopyDestinationRequest {
    UString title;
    UString label;
    UString startPath;
    std::vector<UString> history;
    UString info;
};

/// What the Split dialog shows and checks.
struct SplitRequest {
    UString title;
    UString path;                  ///< the suggested destination folder
    std::vector<UString> presets;  ///< the volume sizes offered; the first is shown
    /// OK is taken only when this accepts the sizes; else the dialog shows `badSizesText`.
    std::function<bool(const UString& sizes)> sizesValid;
    UString badSizesText;
};

/// What the Link dialog shows; `apply` runs for the Link button and gives the text of the
/// box to show (the dialog stays open) or an empty text (the dialog closes; `done` tells
/// whether anything happened at all).
struct LinkRequest {
    UString from, to, info;
    int type = 1;  ///< 0..4: hard, file symlink, folder symlink, junction, WSL; -1 none
    std::function<UString(const UString& from, const UString& to, int type, bool& done)> apply;
};

/// One row of a two-column list (name, value).
using PropRow = std::pair<UString, UString>;

/// The dialogs and boxes of the commands; the main window implements them, tests fake
/// them. Window thread.
class IOperationUi {
  public:
    /// The Copy dialog; false when cancelled.
    virtual bool AskCopyDestination(const CopyDestinationRequest& request, UString& result) = 0;
    /// The one-line dialog; false when cancelled.
    virtual bool AskText(const UString& title, const UString& label, const UString& initial,
                         UString& result) = 0;
    /// A message box (flags and answers as in ui/UiSeams.h).
    virtual int Box(const UString& text, const UString& caption, uint32_t flags) = 0;
    /// Where long operations show their progress dialog.
    virtual IProgressHost& ProgressHost() = 0;
    /// The two-column list dialog with its title (the checksum results); copy to the
    /// clipboard is the dialog's. The default shows nothing.
    virtual void ShowList(const UString& title, const std::vector<UString>& names,
                          const std::vector<UString>& values) {
        (void)title, (void)names, (void)values;
    }
    /// The Split dialog; false when cancelled.
    virtual bool AskSplit(const SplitRequest& request, UString& path, UString& sizes) {
        (void)request, (void)path, (void)sizes;
        return false;
    }
    /// The Link dialog (modal); true when it closed after a Link.
    virtual bool ShowLinkDialog(const LinkRequest& request) {
        (void)request;
        return false;
    }
    /// The two-column list dialog.
    virtual void ShowList(const UString& title, const std::vector<PropRow>& rows) {
        (void)title, (void)rows;
    }
    /// The desktop's own properties window for the items; false when there is none.
    virtual bool ShowDesktopProperties(const std::vector<UString>& paths) {
        (void)paths;
        return false;
    }

  protected:
    ~IOperationUi() = default;
};

class PanelOperations final {
  public:
    /// `settings` keeps the copy history (may be null: no history); `questions` the
    /// password and memory settings of the operation callbacks (may be null).
    PanelOperations(IOperationUi& ui, ITrash* trash, FmSettings* settings,
                    IOperationSettings* questions);

    /// F5/F6: copy or move the operated items of `source` to `dest` (the same panel when
    /// one panel is shown), or with `toSamePanel` the focused item inside its own panel.
    void CopyTo(Panel& source, Panel& dest, bool move, bool toSamePanel);
    /// Delete: to the trash for disk items when `toTrash`, else for good after asking.
    void Delete(Panel& panel, bool toTrash);
    /// F7: asks for a name and makes the folder.
    void CreateFolder(Panel& panel);
    /// Whether renaming in the panel may start (the chain check with the rename title).
    bool CanRename(Panel& panel);
    /// The end of in-place renaming of `item`; false when the rename did not start.
    bool Rename(Panel& panel, int32_t item, const UString& newName);
    /// Ctrl+Z: asks for the focused item's comment and stores it.
    void EditComment(Panel& panel);
    /// Ctrl+N: asks for a name and makes an empty file.
    void CreateFile(Panel& panel);
    /// Grey +/-: marks or unmarks the items whose names match the asked mask.
    void SelectByMask(Panel& panel, bool select);
    /// Alt+grey +/-: marks or unmarks the items of the focused item's type (folders, files
    /// without an extension, or files with its extension).
    void SelectByType(Panel& panel, bool select);

    /// Splits the focused file into volumes; `other` is the other panel shown (or null).
    void SplitFile(Panel& panel, Panel* other);
    /// Joins the parts of a split file that starts with the focused item.
    void CombineFiles(Panel& panel, Panel* other);
    /// The Link dialog for the focused item.
    void Link(Panel& panel, Panel* other);
    /// Alt+Enter: everything known about the operated items and their folder.
    void ShowProperties(Panel& panel);
    /// Test inside an archive: decodes the operated items (all when none is selected)
    /// without writing; a clean run ends with a box that gives the counts and says that
    /// there are no errors, a faulty one with the progress dialog's list of faults.
    /// Returns the run's result.
    HRESULT TestArchive(Panel& panel);

    /// Checks that every level of the panel may be changed; shows the four-line box with
    /// `errorTitle` and returns false when one is read-only.
    bool CheckChain(Panel& panel, const UString& errorTitle);

    /// The dialogs and the question settings, for commands that run beside these.
    IOperationUi& Ui() { return m_ui; }
    IOperationSettings* Questions() { return m_questions; }
    FmSettings* Settings() { return m_settings; }

  private:
    using Task = std::function<HRESULT(ProgressWorker& worker)>;
    /// Runs `task` under the progress dialog; errors are shown by the dialog under
    /// `errorTitle`. Returns the task's result.
    HRESULT RunTask(const UString& title, const UString& errorTitle, const Task& task,
                    const UString& notImplText = UString());
    void ShowError(HRESULT hr, const UString& caption);
    /// `whole`, when given, tells whether every item came out without a fault.
    HRESULT CopyOutOf(Panel& source, const std::vector<uint32_t>& items, bool move,
                      const UString& destination, bool* whole = nullptr);
    /// From the archive of `source` into the archive of `dest` through a temporary
    /// folder; a move deletes from the source only after the destination holds the items.
    HRESULT CopyBetweenArchives(Panel& source, Panel& dest, const std::vector<uint32_t>& items,
                                bool move);
    HRESULT CopyInto(Panel& dest, bool move, const UString& prefix,
                     const std::vector<UString>& names);
    void Rebuild(Panel& panel, const ListSelectionState& state);
    using FileToolTask = std::function<HRESULT(IToolProgress& progress, UString& errorPath)>;
    /// Runs a split or combine task for `panel`'s item `relative` under the progress dialog
    /// titled `titleText`, then rebuilds both panels with their selections.
    void RunFileTool(Panel& panel, Panel* other, uint32_t titleText, const UString& relative,
                     const FileToolTask& task);
    /// The folder where split and combine write by default.
    UString ToolDestination(Panel& panel, Panel* other, const UString& sourceFolder);
    /// The one operated item (a folder only when allowed); a box with `whenNotOne` when
    /// several are operated, false without a box when none is.
    bool OneOperatedItem(Panel& panel, bool folderAllowed, uint32_t whenNotOne, uint32_t& item);

    IOperationUi& m_ui;
    ITrash* m_trash;
    FmSettings* m_settings;
    IOperationSettings* m_questions;
};
