/*
 * Turns open, view, edit and compare commands on a panel's items into archive levels, started
 * programs or progress-dialog tasks. OpenSelected passes files to OpenItem, which tries them in
 * the panel, starts them, or hands them to OpenInArchive for extraction into a private folder.
 * That copy, its process and the data needed to find the item again travel in one OpenedFileWatch
 * to the watcher registry. Changes come back through UpdateFromWatch for watched copies and
 * LevelClosing for nested archives, and both end in Replace. S_FALSE mostly means that nothing
 * took the item, and E_ABORT that the user or a name check stopped it.
 */
#include "panel/ItemOpener.h"

#include <sys/stat.h>

#include <algorithm>

#include "agent/ArchiveOpener.h"
#include "base/IArchive.h"
#include "base/PropIds.h"
#include "folders/IFolderItemLocation.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FileNames.h"
#include "fs/FsOps.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "fs/TempFiles.h"
#include "integration/FmSettings.h"
#include "integration/Texts.h"
#include "panel/ExtensionRules.h"
#include "panel/LevelPassword.h"
#include "panel/OpenRules.h"
#include "panel/PanelZone.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/ProgressFormat.h"
#include "ui/UiSeams.h"
#include "ui/UpdateCallbackUi.h"

const char16_t kCannotStartEditor[] = u"Cannot start editor.";

UString CannotUpdateText(UStringView path) {
    return u"Cannot update file\n'" + UString(path) + u"'";
}

namespace {

const char16_t kVelmora[] = u"Velmora";
const char16_t kTarnel[] = u"Tarnel";
constexpr uint32_t kTxtFileModified = 3009;
constexpr uint32_t kTxtTooManyItems = 3016;
constexpr uint32_t kTxtNotSupported = 6008;

// Adapts a callable to ProgressWorker, so the operations here can be written as lambdas beside the
// locals they use. The task's result is kept apart from the worker's own, and RunTask picks
// between the two.
class TaskRun final : public ProgressWorker {
  public:
    explicit TaskRun(std::function<HRESULT(ProgressWorker&)> task) : m_task(std::move(task)) {}
    HRESULT TaskResult() const { return m_result; }

  protected:
    HRESULT DoWork() override {
        m_result = m_task(*this);
        return m_result;
    }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
    // Starts as a failure so that a run whose task was not reached cannot read as success.
    HRESULT m_result = E_FAIL;
};

// Runs a task under the progress dialog. A start that fails gives its own result; after that the
// task's result counts only if the run finished normally, else the worker's. The callers' lambdas
// capture locals by reference and the outcome is read right after Start, so this relies on Start
// returning only once the task has ended.
HRESULT RunTask(IOperationUi& ui, const UString& title,
                const std::function<HRESULT(ProgressWorker&)>& task) {
    TaskRun run(task);
    run.MainTitle = kTarnel;
    const HRESULT started = run.Start(title, ui.ProgressHost());
    if (started != S_OK)
        return started;
    return run.finishedNormally ? run.TaskResult() : run.result;
}

// Both tests are needed: inside an archive the level list is not empty, and outside one the panel
// may still show drives or another listing whose items are not plain paths below CurrentPath().
bool IsDiskPanel(const Panel& p) {
    return p.Levels().empty() && p.List().Kind() == FolderKind::FS;
}

/// The item of `folder` with this name (files only), or -1.
int64_t FindFileItem(IPanelFolder* folder, UStringView name) {
    // The int64_t result leaves room for -1 beside the full uint32_t index range. Names must match
    // exactly, and a folder of the same name is passed over. An item without a readable folder
    // flag counts as a file, because isDir stays false.
    uint32_t count = 0;
    if (!folder || folder->ItemCount(&count) != S_OK)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        PropVariant v, dir;
        UString itemName;
        bool isDir = false;
        if (folder->ItemProp(i, kpidName, &v) != S_OK || !v.GetText(itemName) || itemName != name)
            continue;
        (void)folder->ItemProp(i, kpidIsDir, &dir);
        (void)dir.GetBool(isDir);
        if (!isDir)
            return i;
    }
    return -1;
}

/// Copies one stream into a new file, with progress and cancel.
HRESULT CopyStreamToFile(ISequentialInStream* in, const UString& path, ProgressSync& sync) {
    OutputFile out;
    if (!out.Create(path, false))
        return LastErrorAsResult();
    std::vector<uint8_t> buf(1 << 16);
    uint64_t done = 0;
    for (;;) {
        // A short read is not the end, only a read of 0 bytes is. With full reads, 150000 bytes
        // arrive as 65536, 65536 and 18928, then 0, and done ends at 150000. An error from
        // SetCompletedBytes, such as a cancel, leaves the loop.
        uint32_t got = 0;
        TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &got));
        if (got == 0)
            break;
        if (!out.WriteStrict(buf.data(), got))
            return LastErrorAsResult();
        done += got;
        TN_RINOK(sync.SetCompletedBytes(done));
    }
    // Close is checked too, since a write error can first show up there; without the check a
    // cut-off file could pass as complete.
    if (!out.Close())
        return LastErrorAsResult();
    return S_OK;
}

}  // namespace

ItemOpener::ItemOpener(IOperationUi& ui, ILauncher& launcher, FmSettings* settings,
                       IOperationSettings* questions)
    : m_ui(ui), m_launcher(launcher), m_settings(settings), m_questions(questions) {}

ItemOpener::~ItemOpener() {
    // Also covers an owner that did not call Shutdown itself, so the watchers are stopped before
    // the members go away.
    Shutdown();
}

void ItemOpener::Attach(Panel& panel) {
    // The hook keeps a plain pointer to this opener, so the opener must still exist whenever the
    // panel closes a level.
    panel.SetLevelClosingHook([this](Panel& p, ArchiveLevel& level) { LevelClosing(p, level); });
}

void ItemOpener::Shutdown() {
    m_watchers.StopAll();
    // Nothing sets this back to true: from here on LevelClosing returns before it asks anything,
    // so closing the window raises no write-back questions.
    m_active = false;
}

bool ItemOpener::NameIsSafe(UStringView name) {
    // On a refused name the reason is shown here, so callers just return E_ABORT without a second
    // message. That code also ends the loop in OpenSelected, so the remaining marked files are not
    // started.
    const NameScreen screen = ScreenName(name);
    if (!screen.dangerous)
        return true;
    m_ui.Box(DangerousNameText(screen, name), kVelmora, kMbIconError);
    return false;
}

bool ItemOpener::StartOutside(const UString& workDir, const UString& path, LaunchedProcess* keep) {
    LaunchedProcess process;
    if (!m_launcher.Start(SystemOpenArgv(path), UToUtf8(workDir), process)) {
        m_ui.Box(SystemErrorText(uint32_t(LastErrorAsResult())), kVelmora, kMbIconError);
        return false;
    }
    // With keep the caller takes over the process and must release it or pass it to a watcher;
    // without it the process is released at once and runs on its own.
    if (keep)
        *keep = process;
    else
        m_launcher.Release(process);
    return true;
}

bool ItemOpener::StartProgram(int kind, const std::vector<UString>& paths, LaunchedProcess* keep) {
    // Stays empty without a settings object. Any kind other than 0 reads the editor command.
    UString setting;
    if (m_settings)
        setting = kind == 0 ? m_settings->ReadViewer() : m_settings->ReadEditor();
    LaunchedProcess process;
    if (!m_launcher.Start(ProgramArgv(SplitCommandSetting(setting), paths), std::string(),
                          process)) {
        m_ui.Box(kCannotStartEditor, kTarnel, kMbIconError);
        return false;
    }
    if (keep)
        *keep = process;
    else
        m_launcher.Release(process);
    return true;
}

HRESULT ItemOpener::OpenSelected(Panel& panel, bool outside) {
    std::vector<int32_t> items;
    for (uint32_t i : panel.List().OperatedIndices()) items.push_back(int32_t(i));
    const int32_t focused = panel.FocusedItem();
    if (items.empty()) {
        // A focus of -1 is the ".." row and can be opened; anything lower means there is no item
        // at all.
        if (focused < -1)
            return S_FALSE;
        items.push_back(focused);
    }
    if (items.size() > kMaxItemsToOpen) {
        m_ui.Box(Texts().Text(kTxtTooManyItems), kVelmora, kMbIconError);
        return S_FALSE;
    }
    // A folder changes what the panel shows: the focused item goes first when it is one of
    // the operated ones, and opening stops once the folder changed.
    if (focused >= 0 && !outside) {
        // The rotation brings the focused item to the front and keeps the order of the rest: items
        // 2, 5, 9 with the focus on 9 become 9, 2, 5.
        const auto it = std::find(items.begin(), items.end(), focused);
        if (it != items.end())
            std::rotate(items.begin(), it, it + 1);
    }
    // Only a single file may be tried as an archive, because entering it replaces the folder that
    // the remaining indexes belong to. With several files each one goes straight to its outside
    // program.
    const bool one = items.size() == 1;
    // Used just for comparing addresses after each item, to notice that the panel moved to another
    // folder.
    const IPanelFolder* before = panel.Folder();
    HRESULT last = S_FALSE;
    for (int32_t item : items) {
        const bool isFolder = item < 0 || panel.List().IsFolderItem(uint32_t(item));
        if (isFolder) {
            // Entering a folder ends the loop, so items after it are not opened.
            if (!outside)
                return panel.OpenChildFolder(item);
            // Outside the disk there is no real path to hand to the desktop, so the folder is
            // skipped and the result of the previous item stands.
            if (!IsDiskPanel(panel))
                continue;
            const UString rel =
                item < 0 ? UString() : panel.List().ItemRelativeName(uint32_t(item));
            const UString path = OutsideFolderPath(panel.CurrentPath(), rel, item < 0);
            last = StartOutside(UString(), path, nullptr) ? S_OK : E_FAIL;
            continue;
        }
        // Failures other than E_ABORT do not stop the loop; the caller gets the result of the last
        // item handled.
        last = OpenItem(panel, item, !outside && one, true, UStringView());
        if (panel.Folder() != before || last == E_ABORT)
            break;
    }
    return last;
}

HRESULT ItemOpener::OpenItem(Panel& panel, int32_t index, bool tryInside, bool tryOutside,
                             UStringView hint) {
    // S_FALSE means the item has no location of its own to go to and the normal opening continues;
    // any other result is final. This comes first so that listings of items from elsewhere lead to
    // the real place.
    if (const HRESULT located = panel.GoToItemLocation(index); located != S_FALSE)
        return located;
    if (index < 0 || panel.List().IsFolderItem(uint32_t(index)))
        return panel.OpenChildFolder(index);
    // IsFolderItem answers false for an index past the end, so a stale index gets as far as this
    // check and is stopped before its name is read.
    if (uint32_t(index) >= panel.List().ItemCount())
        return S_FALSE;
    const uint32_t item = uint32_t(index);
    const UString rel = panel.List().ItemRelativeName(item);
    if (!panel.Levels().empty())
        return OpenInArchive(panel, item, tryInside, tryOutside, false, false, hint);
    if (!IsDiskPanel(panel))
        return panel.OpenItem(index, tryOutside, hint);
    if (tryOutside && !NameIsSafe(rel))
        return E_ABORT;
    const UString folder = panel.CurrentPath();
    const UString full = folder + rel;
    if (tryInside) {
        // Extensions in the external-first list skip the archive attempt, but only when an outside
        // start is allowed. With tryInside alone the file is tried as an archive whatever its
        // extension.
        if (!(tryOutside && HasExtensionIn(rel, kExternalFirstExtensions))) {
            const HRESULT hr = panel.OpenItem(index, false, hint);
            // S_FALSE says the file was not taken as an archive, which is the one case that goes
            // on to the outside program. Success and real errors are returned as they are.
            if (hr != S_FALSE || !tryOutside)
                return hr;
        }
    }
    if (!tryOutside)
        return S_FALSE;
    return StartOutside(folder, full, nullptr) ? S_OK : E_FAIL;
}

bool ItemOpener::ChainReadOnly(const Panel& panel) const {
    if (panel.IsReadOnly())
        return true;
    // A nested archive read straight from its outer archive's data has no copy that a
    // change could go to.
    for (size_t i = 1; i < panel.Levels().size(); i++) {
        auto* state = dynamic_cast<ArchiveLevelState*>(panel.Levels()[i].state.get());
        if (!state || state->tempFile.empty())
            return true;
    }
    return false;
}

HRESULT ItemOpener::OpenInArchive(Panel& panel, uint32_t index, bool tryInside, bool tryOutside,
                                  bool editMode, bool useEditor, UStringView hint) {
    // A checksum listing names files elsewhere: its entries have nothing to open.
    if (panel.IsHashFolder())
        return S_OK;
    // The plain name is screened and names the extracted file. The relative name identifies the
    // item later: in flat view a/x.txt and b/x.txt share the name x.txt, and only the prefix tells
    // them apart.
    const UString name = panel.List().ItemName(index);
    const UString rel = panel.List().ItemRelativeName(index);
    if (tryOutside && !NameIsSafe(name))
        return E_ABORT;
    const bool tryAsArchive =
        tryInside && (!tryOutside || !HasExtensionIn(name, kExternalFirstExtensions));
    if (tryAsArchive) {
        const HRESULT hr = panel.OpenItem(int32_t(index), false, hint);
        if (hr != S_FALSE || !tryOutside)
            return hr;
    }
    // Edit mode goes on to the extraction even without tryOutside, since a viewer or editor needs
    // a file on disk too.
    if (!tryOutside && !editMode)
        return S_FALSE;

    // Owns the folder and the copy in it. Until it is moved into the watch, each early return
    // below removes both.
    auto folder = std::make_unique<TempFolder>();
    if (!folder->Create(u"tnO")) {
        m_ui.Box(SystemErrorText(uint32_t(LastErrorAsResult())), kVelmora, kMbIconError);
        return E_FAIL;
    }
    // Must be built with the same MakeValidFileName call as in ExtractPanelItems: ExtractItem
    // ignores this path, yet the mode change, the launch and the watch all use it.
    const UString tempFile = folder->GetPath() + u"/" + MakeValidFileName(name);
    const UString pathAtLaunch = panel.CurrentPath();
    HRESULT hr = ExtractItem(panel, index, folder->GetPath(), tempFile);
    if (hr != S_OK) {
        // E_ABORT comes from the user's own cancel and needs no message.
        if (hr != E_ABORT)
            m_ui.Box(ErrorTextForResult(hr), kVelmora, kMbIconError);
        return hr;
    }
    // Nothing from an archive may run by a double click: the copy is private and has no
    // executable bit, whatever the archive stored.
    if (chmod(UToUtf8(tempFile).c_str(), 0600) != 0)
        return LastErrorAsResult();

    // Gathers what a later write-back needs. UpdateFromWatch compares the path at launch with the
    // panel's current one, trusts itemIndex only while the name there still equals itemPath, and
    // reads the new data from tempFile.
    auto watch = std::make_unique<OpenedFileWatch>();
    watch->info.itemIndex = index;
    watch->info.itemPath = rel;
    watch->info.tempFile = tempFile;
    watch->info.panelPathAtLaunch = pathAtLaunch;
    watch->info.readOnly = ChainReadOnly(panel);
    watch->info.panelIndex = int(panel.Index());
    // The last level is the archive that holds the item, so its password is the one that goes with
    // the copy.
    if (auto* state = dynamic_cast<ArchiveLevelState*>(panel.Levels().back().state.get())) {
        watch->info.passwordKnown = state->passwordDefined;
        watch->info.password = state->password;
    }
    // Read before the launch, so that a change the program makes right at its start still differs
    // from this state.
    watch->launchState = ReadWatchedFileState(tempFile);
    if (!watch->launchState.exists)
        return S_FALSE;
    LaunchedProcess process;
    const bool started = editMode ? StartProgram(useEditor ? 1 : 0, {tempFile}, &process)
                                  : StartOutside(folder->GetPath(), tempFile, &process);
    if (!started)
        return E_FAIL;  // the copy goes with its folder
    watch->process = process;
    // Moved only after the launch, which still reads the folder's path. From here the watch
    // decides how long the copy lives.
    watch->tempFolder = std::move(folder);
    if (!m_watchUi) {
        // Nobody to ask: the copy stays for the temporary-files browser.
        watch->tempFolder->Release();
        m_launcher.Release(watch->process);
        return S_OK;
    }
    if (!m_watchers.Start(std::move(watch), *m_watchUi))
        return E_FAIL;
    return S_OK;
}

HRESULT ExtractPanelItems(IOperationUi& ui, IOperationSettings* questions, Panel& panel,
                          const std::vector<uint32_t>& items, const UString& folder,
                          uint32_t zoneMode, std::vector<UString>* messages) {
    // Holds a reference to the folder for the whole run. Either interface may be missing: copy-out
    // is tried first, streams second.
    ComPtr<IPanelFolder> f(panel.Folder());
    ComPtr<IPanelFolderOps> ops = f.As<IPanelFolderOps>();
    ComPtr<ItemStreamGetter> getter = f.As<ItemStreamGetter>();
    const ItemList& list = panel.List();
    uint64_t total = 0;
    for (uint32_t i : items) {
        uint64_t size = 0;
        // Items without a known size add nothing, so the total may be lower than the bytes really
        // copied.
        if (list.ItemSize(i, size))
            total += size;
    }
    const UString title = items.size() == 1 ? list.ItemName(items[0]) : Texts().Text(6004);
    // Names and folder flags are copied before the run, so the task below works from these vectors
    // and not from the list.
    std::vector<UString> names;
    std::vector<bool> dirs;
    for (uint32_t i : items) {
        names.push_back(MakeValidFileName(list.ItemName(i)));
        dirs.push_back(list.IsFolderItem(i));
    }
    SetCopyOutZone(panel, zoneMode);
    // The password goes in three steps: Give hands the known one to the callback, Keep takes back
    // what the callback ended with, and Commit makes it count only after S_OK. A password from a
    // failed run is thus not committed.
    LevelPassword password(panel);
    Panel::OperationScope scope(panel);
    auto work = [&](ProgressWorker& worker) -> HRESULT {
        worker.Sync().SetTitleFileName(title);
        // Starts as E_NOTIMPL so that a folder without copy-out and one whose CopyOut declines
        // both reach the stream path. Any other result, success or error, is final.
        HRESULT hr = E_NOTIMPL;
        if (ops) {
            auto callback = MakeCom<ExtractCallbackUi>(worker, questions);
            password.Give(*callback);
            hr = ops->CopyOut(0, items.data(), uint32_t(items.size()), 1, 0, folder.c_str(),
                              callback.Get());
            password.Keep(callback->Password());
        }
        if (hr != E_NOTIMPL)
            return hr;
        // Folders that cannot copy out hand out the data of their files as streams.
        if (!getter)
            return E_NOTIMPL;
        worker.Sync().SetTotalBytes(total);
        for (size_t k = 0; k < items.size(); k++) {
            // Streams carry file data only, so a folder ends the run here. Files before it in the
            // list have already been written.
            if (dirs[k])
                return E_NOTIMPL;
            ComPtr<ISequentialInStream> stream;
            TN_RINOK(getter->GetStream(items[k], stream.Out()));
            if (!stream)
                return E_FAIL;
            TN_RINOK(CopyStreamToFile(stream.Get(), folder + names[k], worker.Sync()));
        }
        return S_OK;
    };
    const HRESULT done = RunTask(ui, title, [&](ProgressWorker& worker) -> HRESULT {
        const HRESULT hr = work(worker);
        // Taken inside the task, before the run ends, so the dialog has none left to list. This
        // happens after a failure as well, when the messages matter most.
        if (messages)
            *messages = worker.Sync().TakeMessages();
        return hr;
    });
    if (done == S_OK)
        password.Commit();
    return done;
}

HRESULT ItemOpener::ExtractItem(Panel& panel, uint32_t index, const UString& folder,
                                const UString& file) {
    (void)file;  // the item keeps its valid name in the folder
    // A file opened from an archive always carries the archive's mark, whatever the
    // setting: the program that opens it must know where it came from.
    return ExtractPanelItems(m_ui, m_questions, panel, {index}, folder + u"/", 1);
}

void ItemOpener::ComputeTotals(Panel& panel, const std::vector<uint32_t>& folders) {
    // The list of folders must not be empty, as its first entry names the dialog; ViewOrEdit
    // checks that before the call.
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IFolderItemTotals> totals = folder.As<IFolderItemTotals>();
    if (!totals)
        return;
    {
        // The inner block ends the operation scope before the view is told to redraw. The result
        // is ignored and the redraw follows even a cancelled run, since folders handled before the
        // cancel may have new totals.
        Panel::OperationScope scope(panel);
        (void)RunTask(
            m_ui, panel.List().ItemName(folders[0]), [&](ProgressWorker& worker) -> HRESULT {
                auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
                for (uint32_t i : folders) {
                    worker.Sync().SetFilePath(panel.List().ItemName(i).c_str(), true);
                    TN_RINOK(
                        totals->ComputeItemTotals(i, static_cast<ICopyOutSink*>(callback.Get())));
                }
                return S_OK;
            });
    }
    if (panel.Host())
        panel.Host()->CellsChanged();
}

void ItemOpener::ViewOrEdit(Panel& panel, bool edit) {
    if (!edit) {
        // View with folders selected: their totals in the list instead.
        std::vector<uint32_t> folders;
        // Looks at marked items, not at the focus. One marked folder is enough to switch to
        // totals, and marked files are then left out.
        for (uint32_t i : panel.List().SelectedIndices())
            if (panel.List().IsFolderItem(i))
                folders.push_back(i);
        if (!folders.empty()) {
            ComputeTotals(panel, folders);
            return;
        }
    }
    const int32_t item = panel.FocusedItem();
    if (item < 0 || panel.List().IsFolderItem(uint32_t(item)))
        return;
    // Passes tryInside as false, so a nested archive is shown in the program and not entered, and
    // edit mode as true, so the configured command is used and not the desktop's choice.
    if (!panel.Levels().empty()) {
        (void)OpenInArchive(panel, uint32_t(item), false, true, true, edit, UStringView());
        return;
    }
    // A file on disk is opened itself and not watched, also when a listing of items from
    // elsewhere (search results) shows it.
    UString path;
    if (auto located = ComPtr<IPanelFolder>(panel.Folder()).As<IFolderItemLocation>()) {
        // Both strings belong to this code once returned, so they are copied first and then freed
        // on success and failure alike; SysFreeString accepts null. The two are joined without a
        // separator, so the folder part has to end in one.
        BSTR folder = nullptr, name = nullptr;
        if (located->ItemLocation(uint32_t(item), &folder, &name) == S_OK && folder && name)
            path = UString(folder, SysStringLen(folder)) + UString(name, SysStringLen(name));
        SysFreeString(folder);
        SysFreeString(name);
        // Such a listing can name a file that has gone since, and then nothing is started.
        if (path.empty() || !PathExists(path))
            return;
    } else if (IsDiskPanel(panel)) {
        path = panel.CurrentPath() + panel.List().ItemRelativeName(uint32_t(item));
    } else {
        return;
    }
    (void)StartProgram(edit ? 1 : 0, {path}, nullptr);
}

void ItemOpener::Diff(Panel& panel, Panel* other) {
    // Wider than IsDiskPanel: drives and alternate streams are accepted too, as long as no archive
    // level is open.
    auto diskKind = [](const Panel& p) {
        const FolderKind k = p.List().Kind();
        return p.Levels().empty() &&
               (k == FolderKind::FS || k == FolderKind::Drives || k == FolderKind::AltStreams);
    };
    if (!diskKind(panel)) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kVelmora, kMbIconError);
        return;
    }
    // Folders are dropped before counting, so two files and a folder marked together still compare
    // the two files.
    auto files = [](const Panel& p) {
        std::vector<uint32_t> out;
        for (uint32_t i : p.List().OperatedIndices())
            if (!p.List().IsFolderItem(i))
                out.push_back(i);
        return out;
    };
    const std::vector<uint32_t> mine = files(panel);
    std::vector<UString> paths;
    if (mine.size() == 2) {
        for (uint32_t i : mine)
            paths.push_back(panel.CurrentPath() + panel.List().ItemRelativeName(i));
    } else if (mine.size() == 1 && other && other != &panel) {
        if (!diskKind(*other)) {
            m_ui.Box(Texts().Text(kTxtNotSupported), kVelmora, kMbIconError);
            return;
        }
        paths.push_back(panel.CurrentPath() + panel.List().ItemRelativeName(mine[0]));
        // Exactly one marked file in the other panel is taken whatever its name. With none,
        // several or a folder marked, the file of the same name is used.
        const std::vector<uint32_t> theirs = other->List().SelectedIndices();
        if (theirs.size() == 1 && !other->List().IsFolderItem(theirs[0])) {
            paths.push_back(other->CurrentPath() + other->List().ItemRelativeName(theirs[0]));
        } else {
            // A flat panel gives names with a prefix. For sub/a.txt, a normal other panel is asked
            // for a.txt directly in its folder, while a flat one is asked for sub/a.txt.
            const UString rel = panel.FlatView() && !other->FlatView()
                                    ? panel.List().ItemName(mine[0])
                                    : panel.List().ItemRelativeName(mine[0]);
            paths.push_back(other->CurrentPath() + rel);
        }
    } else {
        return;
    }
    const UString setting = m_settings ? m_settings->ReadDiff() : UString();
    const CommandSetting command = SplitCommandSetting(setting);
    // Without a configured command the comparison ends quietly.
    if (command.program.empty())
        return;
    LaunchedProcess process;
    if (!m_launcher.Start(ProgramArgv(command, paths), std::string(), process)) {
        m_ui.Box(kCannotStartEditor, kTarnel, kMbIconError);
        return;
    }
    m_launcher.Release(process);
}

HRESULT ItemOpener::Replace(Panel& panel, IPanelFolder* folder, uint32_t index, const UString& file,
                            const UString& title) {
    // Keeps the folder alive during the run; for a closing level it is the parent's folder, not
    // the one the panel shows.
    ComPtr<IPanelFolder> keep(folder);
    ComPtr<IPanelFolderOps> ops = keep.As<IPanelFolderOps>();
    if (!ops)
        return E_NOTIMPL;
    LevelPassword password(panel);
    Panel::OperationScope scope(panel);
    const HRESULT hr = RunTask(m_ui, title, [&](ProgressWorker& worker) -> HRESULT {
        worker.Sync().SetTitleFileName(title);
        auto callback = MakeCom<UpdateCallbackUi>(worker);
        password.Give(*callback);
        const HRESULT r = ops->ReplaceItemFromFile(index, file.c_str(), callback.Get());
        // Kept whatever the outcome, but committed below only when the replacement worked.
        password.Keep(callback->Password());
        return r;
    });
    if (hr == S_OK)
        password.Commit();
    return hr;
}

int ItemOpener::UpdateFromWatch(Panel& panel, const WatchInfo& info) {
    // Returns 0, not updated, once the panel shows another path, because item indexes and relative
    // names have a meaning only within that listing.
    if (panel.CurrentPath() != info.panelPathAtLaunch || !panel.Folder())
        return 0;
    const ItemList& list = panel.List();
    int64_t found = -1;
    // The old index is tried first and must still carry the same name. If the archive was reloaded
    // and docs/a.txt moved from 4 to 6, the name at 4 differs and the loop below finds 6.
    if (info.itemIndex < list.ItemCount() && list.ItemRelativeName(info.itemIndex) == info.itemPath)
        found = info.itemIndex;
    for (uint32_t i = 0; found < 0 && i < list.ItemCount(); i++)
        if (list.ItemRelativeName(i) == info.itemPath)
            found = i;
    if (found < 0)
        return 0;
    // Saved before the replacement, which can change the items, so that the refresh restores focus
    // and selection by name. The refresh also runs after a failure, as the folder may have changed
    // by then.
    const ListSelectionState state = list.SaveState();
    const HRESULT hr = Replace(panel, panel.Folder(), uint32_t(found), info.tempFile,
                               PosixPath::NamePart(info.itemPath));
    (void)panel.RefreshList(state, true);
    return hr == S_OK ? 1 : 0;
}

void ItemOpener::LevelClosing(Panel& panel, ArchiveLevel& level) {
    if (!m_active)
        return;
    auto* state = dynamic_cast<ArchiveLevelState*>(level.state.get());
    // An empty tempFile marks a nested archive read directly from its outer one, which has no copy
    // to write back. An unchanged copy raises no question.
    if (!state || state->tempFile.empty() || !state->TempFileChanged())
        return;
    const int answer = m_ui.Box(ReplaceArg0(Texts().Text(kTxtFileModified), level.virtualPath),
                                kTarnel, kMbYesNoCancel | kMbIconQuestion);
    // Only Yes writes back. No and Cancel both let the level close without touching the parent, as
    // the hook returns nothing that could stop it.
    if (answer != kIdYes)
        return;
    // The item is looked up by name in the parent, since no index is kept from the time of
    // opening. A missing item becomes E_FAIL and is reported like a failed replacement.
    const int64_t index = FindFileItem(level.parentFolder.Get(), level.archiveName);
    const HRESULT hr = index < 0 ? HRESULT(E_FAIL)
                                 : Replace(panel, level.parentFolder.Get(), uint32_t(index),
                                           state->tempFile, level.archiveName);
    if (hr != S_OK) {
        if (hr != E_ABORT)
            m_ui.Box(CannotUpdateText(state->tempFile), kTarnel, kMbIconError);
        // After a failure or a cancel this copy holds the only version of the user's changes, so
        // it is kept. The message names its path so that it can be found.
        state->KeepTemporaryCopy();
    }
}
