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

    /// Checks that every level of the panel may be changed; shows the four-line box with
    /// `errorTitle` and returns false when one is read-only.
    bool CheckChain(Panel& panel, const UString& errorTitle);

    /// The dialogs and the question settings, for commands that run beside these.
    IOperationUi& Ui() { return m_ui; }
    IOperationSettings* Questions() { return m_questions; }

  private:
    using Task = std::function<HRESULT(ProgressWorker& worker)>;
    /// Runs `task` under the progress dialog; errors are shown by the dialog under
    /// `errorTitle`. Returns the task's result.
    HRESULT RunTask(const UString& title, const UString& errorTitle, const Task& task,
                    const UString& notImplText = UString());
    void ShowError(HRESULT hr, const UString& caption);
    HRESULT CopyOutOf(Panel& source, const std::vector<uint32_t>& items, bool move,
                      const UString& destination);
    HRESULT CopyInto(Panel& dest, bool move, const UString& prefix,
                     const std::vector<UString>& names);
    void Rebuild(Panel& panel, const ListSelectionState& state);

    IOperationUi& m_ui;
    ITrash* m_trash;
    FmSettings* m_settings;
    IOperationSettings* m_questions;
};
