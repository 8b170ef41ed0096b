/*
 * Carries out the commands given on a file panel, from copying, moving and deleting to splitting
 * files, making links and showing properties. The commands that change a folder through its own
 * interface share one path: CheckChain refuses what cannot be changed, OpsOf fetches the
 * interface, the call runs inside a Panel::OperationScope, and Rebuild refreshes the list with a
 * selection state. Long work goes through RunTask, which puts a callback-driven task on a progress
 * worker and returns the task's result. CopyTo picks between copying to disk, into an archive, and
 * from one archive to another by way of a temporary folder. Split and combine work on disk paths
 * instead and share RunFileTool.
 */
#include "panel/PanelOperations.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "agent/ArchiveOpener.h"
#include "agent/ArchiveUpdate.h"
#include "base/PropIds.h"
#include "folders/IFolderItemLocation.h"
#include "fs/FileInfo.h"
#include "fs/FileNames.h"
#include "fs/FsOps.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "fs/TempFiles.h"
#include "integration/FmSettings.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/LevelPassword.h"
#include "panel/MoveRules.h"
#include "panel/PanelZone.h"
#include "tools/LinkTool.h"
#include "tools/PropertiesList.h"
#include "tools/SplitCombine.h"
#include "ui/DialogModels.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/ProgressFormat.h"
#include "ui/UiSeams.h"
#include "ui/UpdateCallbackUi.h"

namespace {

// Texts of the file operations.
enum : uint32_t {
    kTxtCopy = 6000,
    kTxtMove = 6001,
    kTxtCopyTo = 6002,
    kTxtMoveTo = 6003,
    kTxtCopying = 6004,
    kTxtMoving = 6005,
    kTxtRenaming = 6006,
    kTxtNotSupported = 6008,
    kTxtConfirmFileDelete = 6100,
    kTxtConfirmFolderDelete = 6101,
    kTxtConfirmMultiDelete = 6102,
    kTxtAskDeleteFile = 6103,
    kTxtAskDeleteFolder = 6104,
    kTxtAskDeleteItems = 6105,
    kTxtReadOnly = 124,
    kTxtOntoItself = 6200,
    kTxtDeleting = 6201,
    kTxtCreateFolder = 6202,
    kTxtFolderName = 6203,
    kTxtNewFolder = 6204,
    kTxtErrorDeleting = 6205,
    kTxtErrorRenaming = 6206,
    kTxtErrorCreatingFolder = 6207,
    kTxtComment = 6208,
    kTxtCommentLabel = 6209,
    kTxtSetCommentError = 6210,
    kTxtNoTempFolder = 6211,
    kTxtNoUpdate = 6212,
    kTxtCreateFile = 6300,
    kTxtFileName = 6301,
    kTxtNewFile = 6302,
    kTxtErrorCreatingFile = 6303,
    kTxtSelect = 6304,
    kTxtDeselect = 6305,
    kTxtMask = 6306,
    kTxtLongPathTrash = 6307,
    kTxtNoTrashFile = 6308,
    kTxtNoTrashItems = 6309,
};

// Paths this long are refused by the trash, as the desktop's own trash refuses them.
constexpr size_t kMaxTrashPath = 260;

// Title of a message box that has no caption of its own, and the main title of the progress
// worker.
const char16_t kCaption[] = u"Velmora";

// Runs one task; an operation the folder does not support ends with `notImplText`.
class TaskWorker final : public ProgressWorker {
  public:
    TaskWorker(std::function<HRESULT(ProgressWorker&)> task, UString notImplText)
        : m_task(std::move(task)), m_notImplText(std::move(notImplText)) {}
    HRESULT TaskResult() const { return m_taskResult; }

  protected:
    // Two results come out of one run: the returned one decides what the dialog reports, while
    // m_taskResult keeps the task's real code for TaskResult. A task that failed with its own text
    // therefore returns S_OK here, yet RunTask still hands the failure to its caller.
    HRESULT DoWork() override {
        m_taskResult = m_task(*this);
        // A task that wrote its own message ends with it alone.
        if (m_taskResult != S_OK && m_taskResult != E_ABORT && !WorkerFinal.errorText.empty())
            return S_OK;
        // Reached only when the task wrote no text itself. With an empty m_notImplText the plain
        // E_NOTIMPL goes on to the dialog.
        if (m_taskResult == E_NOTIMPL && !m_notImplText.empty()) {
            WorkerFinal.errorText = m_notImplText;
            return S_OK;  // the text above is the whole message
        }
        return m_taskResult;
    }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
    UString m_notImplText;
    // Starts as a failure, so a worker whose task never ran cannot be read as a success.
    HRESULT m_taskResult = E_FAIL;
};

// Alternate streams count as disk here, so they get a path prefix and disk callbacks like ordinary
// files; kinds such as Drives and Archive do not.
bool IsDiskKind(FolderKind k) {
    return k == FolderKind::FS || k == FolderKind::AltStreams;
}

// The panel's file system path: the folder prefix for disk folders, else empty.
UString FsPath(const Panel& p) {
    return IsDiskKind(p.List().Kind()) ? FolderPathOf(p.Folder()) : UString();
}

// Looks at the item part of the name and not at the whole text, so a longer path that ends in a
// dot name is caught as well.
bool IsDotName(UStringView name) {
    UString last = PosixPath::ItemName(name);
    return last == u"." || last == u"..";
}

// The suggestion with one panel: the path cut back to its nearest existing folder.
UString NearestExistingFolder(UString path) {
    // For "/a/b/c" where only "/a" exists: the first round cuts after the last slash to "/a/b/",
    // the second drops the trailing slash and cuts to "/a/", which exists and ends the loop.
    while (!path.empty() && !FolderExists(path, true)) {
        while (!path.empty() && path.back() == u'/' && path.size() > 1) path.pop_back();
        const size_t slash = path.rfind(u'/');
        // Text without any slash has no parent to fall back on, so the suggestion becomes empty.
        if (slash == UString::npos) {
            path.clear();
            break;
        }
        path.resize(slash + 1);
        // The root must end the loop even if it is reported as missing: "/" keeps its slash above
        // and would be cut to "/" again forever.
        if (slash == 0)
            break;
    }
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path;
}

// The progress sink of a disk operation.
IProgressSink* DiskSink(const ComPtr<ExtractCallbackUi>& callback) {
    // The pointer carries no reference of its own, so the caller has to keep `callback` alive
    // until the operation returns.
    return static_cast<ICopyOutSink*>(callback.Get());
}

// What an archive says when it cannot be changed; disk folders use the general text.
UString NotImplText(bool archive) {
    return Texts().Text(archive ? kTxtNoUpdate : kTxtNotSupported);
}

// The displayed path of the archive file a panel shows (its innermost level).
UString ArchivePathOf(const Panel& p) {
    return p.Levels().empty() ? p.CurrentPath() : p.Levels().back().virtualPath;
}

// Whether the two panels' archives start from the same file on disk (the outermost
// level's file: an archive inside it is written back into it).
bool SameArchiveFile(const Panel& a, const Panel& b) {
    if (a.Levels().empty() || b.Levels().empty())
        return false;
    // Levels run from the outermost archive to the innermost, so the front one names the file that
    // really lies on disk.
    auto outer = [](const Panel& p) {
        const ArchiveLevel& l = p.Levels().front();
        return l.parentFolderPath + l.archiveName;
    };
    const UString pa = outer(a), pb = outer(b);
    struct stat sa {
    }, sb{};
    // Device and inode numbers identify the file itself, so two different paths that lead to it,
    // through a symbolic link for example, still count as one. The paths are compared as text only
    // when one of the files cannot be examined.
    if (stat(UToUtf8(pa).c_str(), &sa) == 0 && stat(UToUtf8(pb).c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return pa == pb;
}

// The returned pointer is borrowed from `keep`, which has to live as long as the pointer is used.
// It is null when the folder does not offer the interface, and each caller tests for that before
// use.
IPanelFolderOps* OpsOf(IPanelFolder* f, ComPtr<IPanelFolderOps>& keep) {
    keep = QueryAs<IPanelFolderOps>(f);
    return keep.Get();
}

}  // namespace

// The trash and the settings may be null, and the code tests both before use: without a trash
// Delete goes straight to the question about deleting for good, and without settings CopyTo runs
// with no history.
PanelOperations::PanelOperations(IOperationUi& ui, ITrash* trash, FmSettings* settings,
                                 IOperationSettings* questions)
    : m_ui(ui), m_trash(trash), m_settings(settings), m_questions(questions) {}

// Success and a cancel by the user stay silent, so callers can pass on whatever result they have.
// E_NOTIMPL gets the panel's own wording in place of the system's.
void PanelOperations::ShowError(HRESULT hr, const UString& caption) {
    if (hr == S_OK || hr == E_ABORT)
        return;
    m_ui.Box(hr == E_NOTIMPL ? Texts().Text(kTxtNotSupported) : ErrorTextForResult(hr),
             caption.empty() ? UString(kCaption) : caption, kMbIconError);
}

// Tells whether a change in the shown folder can reach the disk through every archive around it.
// It walks from the shown folder outward and stops at the first obstacle. When it returns false
// the reason has already been shown, so callers just return.
bool PanelOperations::CheckChain(Panel& panel, const UString& errorTitle) {
    if (!panel.Folder()) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return false;
    }
    // Only a boolean property that is true counts as read-only. A folder that does not answer, or
    // answers with another type, passes.
    auto readOnly = [](IPanelFolder* f) {
        PropVariant v;
        return f && f->FolderProp(kpidReadOnly, &v) == S_OK && v.vt == VT_BOOL && v.boolVal != 0;
    };
    auto refuse = [&](const UString& path, const UString& why) {
        UString text =
            errorTitle + u"\n" + Texts().Text(kTxtNotSupported) + u"\n" + path + u"\n" + why;
        m_ui.Box(text, kCaption, kMbIconError);
        return false;
    };
    const auto& levels = panel.Levels();
    if (readOnly(panel.Folder()))
        return refuse(levels.empty() ? FolderPathOf(panel.Folder()) : levels.back().virtualPath,
                      Texts().Text(kTxtReadOnly));
    // Counts down on an unsigned index: with two levels it visits 1 and then 0, and with none the
    // body never runs.
    for (size_t i = levels.size(); i-- > 0;) {
        // The archive of this level lies inside an outer archive. A change goes to its
        // temporary copy, which is written back into the outer archive when the panel
        // leaves the level; an archive read straight from the outer one's data has no copy.
        if (FolderKindOf(FolderTypeIdOf(levels[i].parentFolder.Get())) == FolderKind::Archive) {
            // The temporary file is what takes the change, so without a state of this type or with
            // an empty tempFile there is nowhere to write.
            auto* state = dynamic_cast<ArchiveLevelState*>(levels[i].state.get());
            if (!state || state->tempFile.empty())
                return refuse(levels[i].virtualPath, ErrorTextForResult(kNestedArchiveChange));
        }
        // The parent folder of level i is what level i - 1 shows, so the message names that
        // level's path. For level 0 the parent lies outside all archives and its own folder path
        // is used.
        if (readOnly(levels[i].parentFolder.Get()))
            return refuse(i == 0 ? levels[i].parentFolderPath : levels[i - 1].virtualPath,
                          Texts().Text(kTxtReadOnly));
    }
    return true;
}

// Runs one task under the progress dialog and gives back its result. Failures inside the task are
// reported by the dialog, so callers do not show them again; only a failure to start is shown
// here. `notImplText` replaces the message for E_NOTIMPL.
HRESULT PanelOperations::RunTask(const UString& title, const UString& errorTitle, const Task& task,
                                 const UString& notImplText) {
    TaskWorker worker(task, notImplText);
    worker.MainTitle = kCaption;
    worker.WorkerFinal.errorTitle = errorTitle;
    // The result is read right after this call and the callers' tasks capture local variables by
    // reference, so the code relies on Start returning only when the work is over.
    const HRESULT started = worker.Start(title, m_ui.ProgressHost());
    if (started != S_OK) {
        ShowError(started, errorTitle);
        return started;
    }
    // After a normal end the task's own code is returned, even where DoWork reported S_OK because
    // a text was already set. Otherwise the worker's result stands.
    return worker.finishedNormally ? worker.TaskResult() : worker.result;
}

void PanelOperations::Rebuild(Panel& panel, const ListSelectionState& state) {
    (void)panel.RefreshList(state, true);
}

// Copies or moves items out of a panel's folder to a disk path. `whole` may be null; when given,
// it is set only once the task has run, so the caller must start it as false.
HRESULT PanelOperations::CopyOutOf(Panel& source, const std::vector<uint32_t>& items, bool move,
                                   const UString& destination, bool* whole) {
    ComPtr<IPanelFolder> folder(source.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return E_FAIL;
    }
    const UString title = Texts().Text(move ? kTxtMoving : kTxtCopying);
    SetCopyOutZone(source, ZoneModeFromSettings(m_settings));
    // The password is handed to the callback before the copy, taken back from it afterwards, and
    // committed only if the run ends with S_OK, so one that led to a failure is not committed.
    LevelPassword password(source);
    Panel::OperationScope scope(source);
    const HRESULT hr = RunTask(title, UString(), [&](ProgressWorker& worker) -> HRESULT {
        auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
        password.Give(*callback);
        // With a single item the dialog title can name it; for several there is no one name to
        // show.
        if (items.size() == 1)
            worker.Sync().SetTitleFileName(source.List().ItemRelativeName(items[0]));
        const HRESULT r = ops->CopyOut(move ? 1 : 0, items.data(), uint32_t(items.size()), 1, 0,
                                       destination.c_str(), callback.Get());
        password.Keep(callback->Password());
        // Stricter than the result code: S_OK can still come with failed items or added messages.
        // CopyBetweenArchives needs this before it may delete the originals.
        if (whole)
            *whole = r == S_OK && callback->FailedItems() == 0 && !callback->MessagesWereAdded();
        return r;
    });
    if (hr == S_OK)
        password.Commit();
    return hr;
}

// Sends files into the folder shown by `dest`. The names are relative to `prefix`, so "/a/" with
// "b/c.txt" stands for "/a/b/c.txt".
HRESULT PanelOperations::CopyInto(Panel& dest, bool move, const UString& prefix,
                                  const std::vector<UString>& names) {
    ComPtr<IPanelFolder> folder(dest.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops)
        return E_NOTIMPL;
    // These pointers look into the strings of `names`, which must neither change nor go away until
    // the task has ended.
    std::vector<const char16_t*> ptrs;
    for (const UString& n : names) ptrs.push_back(n.c_str());
    LevelPassword password(dest);
    Panel::OperationScope scope(dest);
    const HRESULT hr = RunTask(
        Texts().Text(kTxtCopying), UString(),
        [&](ProgressWorker& worker) -> HRESULT {
            auto callback = MakeCom<UpdateCallbackUi>(worker);
            password.Give(*callback);
            const HRESULT r = ops->CopyIn(move ? 1 : 0, prefix.c_str(), ptrs.data(),
                                          uint32_t(ptrs.size()), callback.Get());
            password.Keep(callback->Password());
            return r;
        },
        Texts().Text(kTxtNoUpdate));
    if (hr == S_OK)
        password.Commit();
    return hr;
}

// Unpacks the items to a temporary folder, adds them to the destination and, for a move, deletes
// them from the source last. The order matters: a failure in the first two steps returns before
// the source is touched, so the items are still there.
HRESULT PanelOperations::CopyBetweenArchives(Panel& source, Panel& dest,
                                             const std::vector<uint32_t>& items, bool move) {
    const UString sourceArchive = ArchivePathOf(source);
    if (move) {
        // Refused before anything happens: a move needs a source that can lose items and a
        // destination that really takes them. Two panels on one archive file would each
        // rewrite it from their own copy, and the second rewrite would undo the first.
        UString refusal;
        // A hash folder is a view that takes no files, so nothing could arrive there and the move
        // would only remove the originals.
        if (!CanMoveFrom(source) || dest.IsHashFolder())
            refusal = Texts().Text(kTxtNoUpdate);
        else if (SameArchiveFile(source, dest))
            refusal = Texts().Text(TextId::MoveWithinOneArchive);
        if (!refusal.empty()) {
            m_ui.Box(refusal, kCaption, kMbIconError);
            return E_ABORT;
        }
    }
    // Out to a private temporary folder first.
    TempFolder temp;
    if (!temp.Create(u"tnE")) {
        m_ui.Box(Texts().Text(kTxtNoTempFolder), kCaption, kMbIconError);
        return E_ABORT;
    }
    const UString tempPath = temp.GetPath() + u"/";
    bool whole = false;
    // Asked for as a copy even in a move, because the source may lose its items only after the
    // destination has them.
    HRESULT hr = CopyOutOf(source, items, false, tempPath, &whole);
    if (hr != S_OK)
        return hr;
    // A plain copy goes on with what came out. A move must not, since the later delete covers all
    // `items` and would also remove those that failed to unpack.
    if (move && !whole) {
        // The faults are in the progress dialog's list; nothing goes anywhere.
        m_ui.Box(ReplaceArg0(Texts().Text(TextId::MoveNotWhole), sourceArchive), kCaption,
                 kMbIconError);
        return E_ABORT;
    }
    std::vector<UString> names;
    for (uint32_t i : items) names.push_back(source.List().ItemName(i));
    // The copies stay in the temporary folder until the end: the source is the original.
    hr = CopyInto(dest, false, tempPath, names);
    if (hr != S_OK || !move)
        return hr;
    // The destination archive was written, read back and put in place: now the source
    // archive loses the items, in one update of its own.
    ComPtr<IPanelFolder> folder(source.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    // The password object inside CopyOutOf is gone by now, so the delete takes the source's
    // password through one of its own.
    LevelPassword password(source);
    // Stands when the source offers no operations interface, so that case also ends in the message
    // below about items left in both archives.
    hr = E_NOTIMPL;
    if (ops) {
        Panel::OperationScope scope(source);
        hr = RunTask(
            Texts().Text(kTxtMoving), Texts().Text(kTxtErrorDeleting),
            [&](ProgressWorker& worker) -> HRESULT {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                password.Give(*callback);
                return ops->DeleteItems(items.data(), uint32_t(items.size()), callback.Get());
            },
            Texts().Text(kTxtNoUpdate));
    }
    if (hr != S_OK && hr != E_ABORT) {
        // At this point the destination has the items and the source was not relieved of them, so
        // the text names both archives. ReplaceArg0 fills in the destination; the second
        // placeholder is replaced by hand, and 3 is the length of "{1}".
        UString text = ReplaceArg0(Texts().Text(TextId::MoveLeftInBoth), ArchivePathOf(dest));
        const size_t arg = text.find(u"{1}");
        if (arg != UString::npos)
            text.replace(arg, 3, sourceArchive);
        m_ui.Box(text, kCaption, kMbIconError);
    }
    return hr;
}

// Asks for a destination and picks the route from the answer. If it equals the path shown in
// `dest` and that panel is not on disk, the items go into the archive there: CopyInto from disk,
// CopyBetweenArchives otherwise. Any other destination is a disk path, whose folders are created
// before CopyOutOf runs. With `toSamePanel` only the focused item is taken and its own name is
// suggested, ready to be changed.
void PanelOperations::CopyTo(Panel& source, Panel& dest, bool move, bool toSamePanel) {
    if (!source.Folder()) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    // Only a move changes the source, so a copy out of a read-only folder or archive is let
    // through.
    if (move && !CheckChain(source, Texts().Text(kTxtMove)))
        return;
    const bool onePanel = &source == &dest;
    const UString sourcePath = FsPath(source);
    std::vector<uint32_t> items;
    UString suggestion;
    if (toSamePanel) {
        const int32_t focused = source.FocusedItem();
        // A negative index is no item of the list, as with the parent entry.
        if (focused < 0)
            return;
        items.push_back(uint32_t(focused));
        suggestion = source.List().ItemName(uint32_t(focused));
    } else {
        items = source.List().AllOrOperatedIndices();
        if (items.empty())
            return;
        // With two panels the other one's path is offered. With one, the current path may lead
        // into an archive, so it is cut back to a folder that exists on disk.
        suggestion = onePanel ? NearestExistingFolder(source.CurrentPath()) : dest.CurrentPath();
    }

    CopyDestinationRequest request;
    request.title = Texts().Text(move ? kTxtMove : kTxtCopy);
    request.label = Texts().Text(move ? kTxtMoveTo : kTxtCopyTo);
    request.startPath = suggestion;
    if (m_settings)
        request.history = m_settings->ReadCopyHistory();
    std::vector<CopyInfoItem> info;
    uint64_t files = 0, folders = 0;
    for (uint32_t i : items) {
        bool isFolder = source.List().IsFolderItem(i);
        (isFolder ? folders : files)++;
        // Only the first five items are named in the dialog, while the counts above cover them
        // all.
        if (info.size() < 5)
            info.push_back({source.List().ItemRelativeName(i), isFolder});
    }
    request.info =
        CopyDialogInfoText(folders, files, std::nullopt, std::nullopt, source.CurrentPath(), info);
    UString typed;
    if (!m_ui.AskCopyDestination(request, typed))
        return;

    if (typed.empty()) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    UString destination = CorrectTypedPath(sourcePath, typed);
    if (!PosixPath::IsAbsolute(destination)) {
        // A relative path is completed with the source folder. A source that is not on disk has an
        // empty sourcePath, so there is nothing to complete it with.
        if (sourcePath.empty()) {
            m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
            return;
        }
        destination = sourcePath + destination;
    }
    // Both states are taken before the operation, because the lists may no longer match afterwards
    // and Rebuild needs the old focus and selection.
    const ListSelectionState sourceState = source.List().SaveState();
    const ListSelectionState destState = dest.List().SaveState();
    const UString destPath = dest.CurrentPath();
    // Comparing needs one form: a typed "/home/x" gets its slash here and so matches a panel that
    // shows "/home/x/".
    UString destWithSep = destination;
    if (!destWithSep.empty() && destWithSep.back() != u'/')
        destWithSep += u'/';

    HRESULT hr = S_OK;
    bool intoFolder = destWithSep == destPath;
    // Refuses copying items into the folder they already lie in, which also covers two panels that
    // show the same path.
    if (intoFolder && (onePanel || destPath == source.CurrentPath())) {
        m_ui.Box(Texts().Text(kTxtOntoItself), kCaption, kMbIconError);
        return;
    }
    const FolderKind destKind = dest.List().Kind();
    if (intoFolder && !IsDiskKind(destKind)) {
        // Into the archive (or other folder) shown in the other panel.
        if (destKind != FolderKind::Archive) {
            m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
            return;
        }
        // The source was checked above for a move; here the destination is the one that gets
        // changed, so it is checked for a copy too.
        if (!CheckChain(dest, Texts().Text(move ? kTxtMove : kTxtCopy)))
            return;
        std::vector<UString> names;
        if (IsDiskKind(source.List().Kind())) {
            for (uint32_t i : items) names.push_back(source.List().ItemRelativeName(i));
            hr = CopyInto(dest, move, sourcePath, names);
        } else {
            hr = CopyBetweenArchives(source, dest, items, move);
        }
    } else {
        if (!intoFolder) {
            // A path with a stream colon that also ends in a colon gives no name after it. The
            // call to back() needs text, which holds because the path is absolute by now.
            if (PosixPath::FindStreamColon(destination) >= 0 && destination.back() == u':') {
                m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
                return;
            }
            UString folderToMake;
            // A single item without a trailing slash may be given a new name: "/d/b" creates only
            // the folder "/d" and copies the item as "b". Two items, or a typed "/d/b/", make
            // "/d/b/" itself the folder to create and copy into.
            if (items.size() > 1 || destination.back() == u'/') {
                destination = destWithSep;
                folderToMake = destination;
            } else {
                folderToMake = PosixPath::FolderPart(destination);
            }
            if (!CreateFolderTree(folderToMake)) {
                m_ui.Box(folderToMake + u"\n" + SystemErrorText(uint32_t(errno)), kCaption,
                         kMbIconError);
                return;
            }
        } else {
            destination = destWithSep;
        }
        // The completed path is stored and not the typed text, and this happens before the copy,
        // so it is remembered whatever the outcome. A failure to store it does not stop the copy.
        if (m_settings)
            (void)m_settings->AddToCopyHistory(destination);
        hr = CopyOutOf(source, items, move, destination);
    }
    // A copy leaves the source as it was, so its list is read again only for a move or when it is
    // also the destination.
    if (move || onePanel)
        Rebuild(source, sourceState);
    if (!onePanel) {
        Rebuild(dest, destState);
        source.List().SelectAll(false);
        // The selection was changed directly on the list, so the host, if there is one, is told
        // here.
        if (source.Host())
            source.Host()->SelectionChanged();
    }
    (void)hr;
}

// Deletes the operated items, by way of the trash when asked and possible. What the trash does not
// take stays in `items` and goes on to the question about deleting for good, so one call may put
// some items in the trash and delete others.
void PanelOperations::Delete(Panel& panel, bool toTrash) {
    std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (items.empty())
        return;
    const ListSelectionState state = panel.List().SaveState();
    bool trashRefused = false;
    // Items of a folder that lists items living elsewhere (search results) go to the
    // trash from where they are on disk.
    ComPtr<IFolderItemLocation> located;
    // An ordinary disk folder needs no such lookup, because its items lie directly under the
    // panel's path.
    if (panel.List().Kind() != FolderKind::FS && panel.Folder())
        located = ComPtr<IPanelFolder>(panel.Folder()).As<IFolderItemLocation>();
    // Archives have no disk paths to hand to the trash, so for them, as for a folder without item
    // locations, this whole part is skipped and the delete is for good.
    if (toTrash && m_trash && (panel.List().Kind() == FolderKind::FS || located)) {
        const UString base = FsPath(panel);
        auto diskPath = [&](uint32_t i) {
            if (!located)
                return base + panel.List().ItemRelativeName(i);
            // The folder part and the name are joined as they are, with no separator added. Both
            // strings are released on each way through, which works for null as well. A location
            // that cannot be had gives an empty path.
            BSTR folderPath = nullptr, name = nullptr;
            UString path;
            if (located->ItemLocation(i, &folderPath, &name) == S_OK && folderPath && name)
                path = UString(folderPath, SysStringLen(folderPath)) +
                       UString(name, SysStringLen(name));
            SysFreeString(folderPath);
            SysFreeString(name);
            return path;
        };
        // All lengths are checked before the first item moves, so a path that is too long stops
        // the command with nothing trashed. The limit itself is refused: 259 characters pass, 260
        // do not.
        size_t longest = 0;
        for (uint32_t i : items) longest = std::max(longest, diskPath(i).size());
        if (longest >= kMaxTrashPath) {
            m_ui.Box(Texts().Text(kTxtLongPathTrash), kCaption, kMbIconError);
            return;
        }
        // Items the trash cannot take (a file system without a usable trash, a read-only
        // trash folder, a located item that is not a disk path) are offered for deleting
        // for good below.
        std::vector<uint32_t> left;
        for (uint32_t i : items) {
            UString path = diskPath(i);
            // For a plain disk item a failed move still counts as done if the item is gone. A
            // located item must exist first: its path can be empty or no disk path at all, and
            // taking "not there" for "gone" would drop it silently.
            const bool trashed = located ? PathExists(path) && m_trash->MoveToTrash(path)
                                         : m_trash->MoveToTrash(path) || !PathExists(path);
            if (!trashed)
                left.push_back(i);
        }
        if (left.empty()) {
            Rebuild(panel, state);
            return;
        }
        // The list has not been refreshed since, so the remaining indices still point at the same
        // items.
        items = std::move(left);
        trashRefused = true;
    }
    const UString title = Texts().Text(kTxtErrorDeleting);
    if (!CheckChain(panel, title))
        return;
    UString caption, text;
    if (items.size() == 1) {
        const bool folder = panel.List().IsFolderItem(items[0]);
        const UString name = panel.List().ItemRelativeName(items[0]);
        caption = Texts().Text(folder ? kTxtConfirmFolderDelete : kTxtConfirmFileDelete);
        text = ReplaceArg0(Texts().Text(folder ? kTxtAskDeleteFolder : kTxtAskDeleteFile), name);
        // The user asked for the trash: the question must say that this delete is for good.
        if (trashRefused)
            text = ReplaceArg0(Texts().Text(kTxtNoTrashFile), name) + u"\n\n" + text;
    } else {
        const UString count = UFromU64(items.size());
        caption = Texts().Text(kTxtConfirmMultiDelete);
        text = ReplaceArg0(Texts().Text(kTxtAskDeleteItems), count);
        if (trashRefused)
            text = ReplaceArg0(Texts().Text(kTxtNoTrashItems), count) + u"\n\n" + text;
    }
    // Only Yes goes on; No and Cancel both leave the remaining items alone.
    if (m_ui.Box(text, caption, kMbYesNoCancel | kMbIconQuestion) != kIdYes)
        return;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    const bool isArchive = panel.List().Kind() == FolderKind::Archive;
    // Held in an optional so that it can be ended by hand before Rebuild, while still covering the
    // whole task.
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        Texts().Text(kTxtDeleting), title,
        [&](ProgressWorker& worker) -> HRESULT {
            // Deleting from an archive rewrites it and so needs the update callback. On disk the
            // extract callback serves as the progress sink and brings m_questions with it.
            if (isArchive) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                return ops->DeleteItems(items.data(), uint32_t(items.size()), callback.Get());
            }
            auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
            return ops->DeleteItems(items.data(), uint32_t(items.size()), DiskSink(callback));
        },
        NotImplText(isArchive));
    (void)hr;
    scope.reset();
    Rebuild(panel, state);
}

// Asks for a name and creates the folder through the panel's folder. On disk the typed name is
// first corrected against the panel's path; in an archive it is used as typed.
void PanelOperations::CreateFolder(Panel& panel) {
    if (panel.IsHashFolder())
        return;
    const UString title = Texts().Text(kTxtErrorCreatingFolder);
    if (!CheckChain(panel, title))
        return;
    UString name;
    if (!m_ui.AskText(Texts().Text(kTxtCreateFolder), Texts().Text(kTxtFolderName),
                      Texts().Text(kTxtNewFolder), name))
        return;
    // "." and ".." name folders that already exist by definition, so they cannot be created.
    if (IsDotName(name)) {
        ShowError(E_INVALIDARG, title);
        return;
    }
    const bool isDisk = IsDiskKind(panel.List().Kind());
    if (isDisk)
        name = CorrectTypedPath(FsPath(panel), name);
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        Texts().Text(kTxtCreateFolder), title,
        [&](ProgressWorker& worker) -> HRESULT {
            if (!isDisk) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                return ops->MakeFolder(name.c_str(), callback.Get());
            }
            auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
            return ops->MakeFolder(name.c_str(), DiskSink(callback));
        },
        NotImplText(!isDisk));
    scope.reset();
    // Taken after the task, unlike in Delete, because its focus and selection are about to be
    // pointed at the new folder.
    ListSelectionState state = panel.List().SaveState();
    if (hr == S_OK) {
        // A typed "a/b" creates nested folders, but the panel lists only the first of them, so "a"
        // gets the focus.
        const size_t slash = name.find(u'/');
        state.focusedName = slash == UString::npos ? name : name.substr(0, slash);
        state.selectedNames = {state.focusedName};
    }
    Rebuild(panel, state);
}

// Lets a caller find out, before any new name is typed, whether a rename can work at all. Rename
// repeats the check, as it does not rely on this having been called.
bool PanelOperations::CanRename(Panel& panel) {
    return panel.FocusedItem() >= 0 && CheckChain(panel, Texts().Text(kTxtErrorRenaming));
}

// Returns true once the rename was attempted and the list refreshed, even if the operation itself
// failed. False means that nothing was attempted.
bool PanelOperations::Rename(Panel& panel, int32_t item, const UString& newName) {
    const UString title = Texts().Text(kTxtErrorRenaming);
    if (item < 0 || uint32_t(item) >= panel.List().ItemCount() || !CheckChain(panel, title))
        return false;
    const bool isDisk = IsDiskKind(panel.List().Kind());
    // A new name names the item in its own folder: a separator would move it elsewhere.
    if (IsDotName(newName) || newName.empty() || (isDisk && newName.find(u'/') != UString::npos)) {
        ShowError(E_INVALIDARG, title);
        return false;
    }
    UString name = isDisk ? CorrectTypedPath(FsPath(panel), newName) : newName;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops)
        return false;
    ListSelectionState state = panel.List().SaveState();
    const UString oldName = panel.List().ItemName(uint32_t(item));
    const UString relative = panel.List().ItemRelativeName(uint32_t(item));
    // Keeps the folder part of an item that is listed with one: for "sub/a.txt" and the name
    // "a.txt", 9 - 5 leaves the 4 characters "sub/". This relies on the relative name ending with
    // the item name, since the subtraction would wrap otherwise.
    const UString prefix = relative.substr(0, relative.size() - oldName.size());
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        Texts().Text(kTxtRenaming), title,
        [&](ProgressWorker& worker) -> HRESULT {
            if (!isDisk) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                return ops->RenameItem(uint32_t(item), name.c_str(), callback.Get());
            }
            auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
            return ops->RenameItem(uint32_t(item), name.c_str(), DiskSink(callback));
        },
        NotImplText(!isDisk));
    scope.reset();
    // After success the focus follows the item to its new name; after a failure it stays on the
    // old one, which is still in the list.
    state.focusedName = hr == S_OK ? prefix + name : relative;
    state.selectedNames = {state.focusedName};
    Rebuild(panel, state);
    return true;
}

// Reads the focused item's comment, lets the user edit it and writes it back as a property. It
// ends without a message if the comment cannot be read.
void PanelOperations::EditComment(Panel& panel) {
    if (panel.IsHashFolder())
        return;
    const UString title = Texts().Text(kTxtComment);
    if (!CheckChain(panel, title))
        return;
    const int32_t item = panel.FocusedItem();
    if (item < 0)
        return;
    PropVariant v;
    if (panel.Folder()->ItemProp(uint32_t(item), kpidComment, &v) != S_OK)
        return;
    UString comment;
    // A missing comment arrives as an empty value and is edited from blank text. A value of
    // another type is not text that could be edited, so the command ends.
    if (v.vt == VT_BSTR)
        v.GetText(comment);
    else if (v.vt != VT_EMPTY)
        return;
    UString edited;
    if (!m_ui.AskText(panel.List().ItemRelativeName(uint32_t(item)) + u" : " + title,
                      Texts().Text(kTxtCommentLabel), comment, edited))
        return;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    const ListSelectionState state = panel.List().SaveState();
    // Declared outside the branches because the task below refers to it and it has to live until
    // the task ends.
    PropVariant value;
    value = edited;
    HRESULT hr;
    if (panel.List().Kind() == FolderKind::Archive) {
        // Inside an archive the comment rewrites the archive: under the progress dialog.
        Panel::OperationScope scope(panel);
        // No ShowError follows here, unlike in the other branch, because the progress dialog
        // reports the failure.
        hr = RunTask(
            title, Texts().Text(kTxtSetCommentError),
            [&](ProgressWorker& worker) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                return ops->SetItemProp(uint32_t(item), kpidComment, &value, callback.Get());
            },
            Texts().Text(kTxtNotSupported));
    } else {
        hr = ops->SetItemProp(uint32_t(item), kpidComment, &value, nullptr);
        // Both codes mean that the folder cannot do this, and ShowError has its wording only for
        // E_NOTIMPL.
        if (hr == E_NOINTERFACE)
            hr = E_NOTIMPL;
        ShowError(hr, Texts().Text(kTxtSetCommentError));
    }
    Rebuild(panel, state);
}

namespace {

// "a/b.txt" gives "a", and a name without a slash comes back whole. CreateFile uses it to focus
// the entry that the panel really lists.
UString FirstComponent(const UString& name) {
    const size_t slash = name.find(u'/');
    return slash == UString::npos ? name : name.substr(0, slash);
}

}  // namespace

// Follows the same steps as CreateFolder, except that on disk the file is made by a direct call
// without a progress worker. That is why errors are shown here for disk folders and by the dialog
// for the others.
void PanelOperations::CreateFile(Panel& panel) {
    if (panel.IsHashFolder())
        return;
    const UString title = Texts().Text(kTxtErrorCreatingFile);
    if (!CheckChain(panel, title))
        return;
    UString name;
    if (!m_ui.AskText(Texts().Text(kTxtCreateFile), Texts().Text(kTxtFileName),
                      Texts().Text(kTxtNewFile), name))
        return;
    const bool isDisk = IsDiskKind(panel.List().Kind());
    if (isDisk)
        name = CorrectTypedPath(FsPath(panel), name);
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    HRESULT hr;
    {
        Panel::OperationScope scope(panel);
        if (isDisk) {
            hr = ops->MakeFile(name.c_str(), nullptr);
        } else {
            // Inside an archive a new item rewrites the archive: under the progress dialog.
            hr = RunTask(
                Texts().Text(kTxtCreateFile), title,
                [&](ProgressWorker& worker) -> HRESULT {
                    auto callback = MakeCom<UpdateCallbackUi>(worker);
                    return ops->MakeFile(name.c_str(), callback.Get());
                },
                NotImplText(true));
            // ShowError passes over E_ABORT, so no second message appears, and as it is still not
            // S_OK the focus is left where it was.
            if (hr != S_OK)
                hr = E_ABORT;  // the progress dialog has shown it
        }
    }
    if (hr == E_NOINTERFACE)
        hr = E_NOTIMPL;
    ShowError(hr, title);
    ListSelectionState state = panel.List().SaveState();
    if (hr == S_OK) {
        state.focusedName = FirstComponent(name);
        state.selectedNames = {state.focusedName};
    }
    Rebuild(panel, state);
}

// Applies the mask to files and folders alike. Items that do not match keep their state, so
// repeated calls add up: selecting "*.txt" and then "*.md" leaves both groups selected.
void PanelOperations::SelectByMask(Panel& panel, bool select) {
    UString mask;
    if (!m_ui.AskText(Texts().Text(select ? kTxtSelect : kTxtDeselect), Texts().Text(kTxtMask),
                      u"*", mask))
        return;
    ItemList& list = panel.List();
    for (uint32_t i = 0; i < list.ItemCount(); i++)
        if (MatchWildcard(mask, list.ItemName(i)))
            list.SetSelected(i, select);
    if (panel.Host())
        panel.Host()->SelectionChanged();
}

// Selects or deselects what is of the same type as the focused item: all folders, files with the
// same extension, or files without one. As in SelectByMask, items that do not match are left as
// they are.
void PanelOperations::SelectByType(Panel& panel, bool select) {
    const int32_t focused = panel.FocusedItem();
    // -1 goes on and is treated as the parent entry; lower values mean that there is no focus to
    // take a type from.
    if (focused < -1)
        return;
    ItemList& list = panel.List();
    // The parent entry counts as a folder.
    const bool folders = focused < 0 || list.IsFolderItem(uint32_t(focused));
    UString mask;
    bool noDot = false;
    if (!folders) {
        const UString name = list.ItemName(uint32_t(focused));
        // The last dot counts, so "a.tar.gz" gives the mask "*.gz" and also matches "b.gz". A name
        // that begins with its only dot, such as ".profile", gives "*.profile".
        const size_t dot = name.rfind(u'.');
        // Without a dot there is no extension to build a mask from, and "*" would match
        // everything, so the loop looks for names that have no dot either.
        if (dot == UString::npos)
            noDot = true;
        else
            mask = u"*" + name.substr(dot);
    }
    for (uint32_t i = 0; i < list.ItemCount(); i++) {
        const bool isFolder = list.IsFolderItem(i);
        bool match;
        if (folders)
            match = isFolder;
        else if (isFolder)
            match = false;
        else if (noDot)
            match = list.ItemName(i).find(u'.') == UString::npos;
        else
            match = MatchWildcard(mask, list.ItemName(i));
        if (match)
            list.SetSelected(i, select);
    }
    if (panel.Host())
        panel.Host()->SelectionChanged();
}

namespace {

enum : uint32_t {
    kTxtSplitFile = 6310,
    kTxtSplitTo = 6311,
    kTxtSplitSizes = 6312,
    kTxtSplitting = 6313,
    kTxtBadVolumeSize = 6314,
    kTxtCannotFindFile = 6315,
    kTxtVolumeTooBig = 6316,
    kTxtAskSplitVolumes = 6317,
    kTxtConfirmSplitting = 6318,
    kTxtCannotCreateFolder = 6319,
    kTxtSelectOneFile = 6320,
    kTxtFileWriteError = 6321,
    kTxtCombineFiles = 6322,
    kTxtCombineTo = 6323,
    kTxtCombining = 6324,
    kTxtSelectFirstPart = 6325,
    kTxtNotSplitFile = 6326,
    kTxtOnlyOnePart = 6327,
    kTxtNoData = 6328,
    kTxtAlreadyExists = 6329,
    kTxtFiles = 6330,
    kTxtIncorrectLinkType = 6340,
    kTxtHidesData = 6341,
    kTxtIncorrectLink = 6342,
    kTxtConversionError = 6343,
    kTxtBytes = 3504,
    kTxtProperties = 6600,
    // Not a text id but a count of volumes: SplitFile asks for confirmation from 100 volumes on,
    // while 99 go ahead without a question.
    kSplitQuestionVolumes = 100,
};

// The task's progress on the progress dialog.
class WorkerToolProgress final : public IToolProgress {
  public:
    // Keeps a reference only, so it must not outlive the worker; RunFileTool creates it inside the
    // task for that reason.
    explicit WorkerToolProgress(ProgressWorker& worker) : m_worker(worker) {}
    void SetTotal(uint64_t bytes) override { m_worker.Sync().SetTotalBytes(bytes); }
    // The result goes back to the running tool, which is how the dialog's side can answer it in
    // the middle of the work.
    HRESULT SetCompleted(uint64_t bytes) override {
        return m_worker.Sync().SetCompletedBytes(bytes);
    }
    void SetCurrentFile(const UString& path) override {
        m_worker.Sync().SetFilePath(path.c_str(), false);
    }
    void SetVolumes(uint64_t count) override { m_worker.Sync().SetCurrentFiles(count); }

  private:
    ProgressWorker& m_worker;
};

// The result of a split or combine task as the progress dialog shows it.
HRESULT ToolTaskEnd(ProgressWorker& worker, HRESULT hr, const UString& errorPath) {
    if (hr == S_OK || hr == E_ABORT)
        return hr;
    // With this text set, DoWork reports the text alone and not the code as well. Other failures
    // carry no text and are shown by their code.
    if (hr == kFileWriteError)
        worker.WorkerFinal.errorText = Texts().Text(kTxtFileWriteError);
    // Names the file the tool failed on, next to the message. A tool that leaves the path empty
    // adds nothing.
    if (!errorPath.empty())
        worker.ErrorPaths.push_back(errorPath);
    return hr;
}

}  // namespace

// Shared frame of split and combine: saves the selection, runs the task with its progress adapter
// and then refreshes. The other panel is refreshed too, because ToolDestination may have suggested
// its folder for the output. `other` may be null.
void PanelOperations::RunFileTool(Panel& panel, Panel* other, uint32_t titleText,
                                  const UString& relative, const FileToolTask& task) {
    const ListSelectionState state = panel.List().SaveState();
    const std::optional<ListSelectionState> otherState =
        other ? std::optional(other->List().SaveState()) : std::nullopt;
    {
        // The inner block ends this scope before the lists are rebuilt.
        Panel::OperationScope scope(panel);
        (void)RunTask(Texts().Text(titleText), UString(), [&](ProgressWorker& worker) {
            worker.Sync().SetTitleFileName(relative);
            WorkerToolProgress progress(worker);
            UString errorPath;
            return ToolTaskEnd(worker, task(progress, errorPath), errorPath);
        });
    }
    Rebuild(panel, state);
    if (other)
        Rebuild(*other, *otherState);
}

namespace {

// Thousands in groups of three, as the list shows sizes.
UString Grouped(uint64_t value) {
    UString digits = UFromU64(value), out;
    for (size_t i = 0; i < digits.size(); i++) {
        // A space goes in wherever the number of digits still to come is a multiple of three: for
        // 1234567 that is at 6 and at 3 digits left, giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += u' ';
        out += digits[i];
    }
    return out;
}

// Adds the trailing slash to `dest` itself, so after success the caller can append a file name
// directly. On failure the message has already been shown.
bool EnsureFolder(IOperationUi& ui, UString& dest) {
    if (dest.empty() || dest.back() != u'/')
        dest += u'/';
    if (CreateFolderTree(dest))
        return true;
    // Saved at once, because building the message makes further calls that may overwrite errno.
    const int err = errno;
    ui.Box(ReplaceArg0(Texts().Text(kTxtCannotCreateFolder), dest) + u"\n" +
               SystemErrorText(uint32_t(err)),
           kCaption, kMbIconError);
    return false;
}

}  // namespace

// Fetches the single item a tool works on. Nothing to work on ends quietly; several items, or a
// folder where none is allowed, bring the text `whenNotOne`. `item` is written only when the
// result is true.
bool PanelOperations::OneOperatedItem(Panel& panel, bool folderAllowed, uint32_t whenNotOne,
                                      uint32_t& item) {
    const std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (items.empty())
        return false;
    if (items.size() != 1 || (!folderAllowed && panel.List().IsFolderItem(items[0]))) {
        m_ui.Box(Texts().Text(whenNotOne), kCaption, kMbIconError);
        return false;
    }
    item = items[0];
    return true;
}

// Suggests the other panel's folder only if it is an ordinary disk folder, since a tool writes
// plain files; otherwise the output goes beside the source.
UString PanelOperations::ToolDestination(Panel& panel, Panel* other, const UString& sourceFolder) {
    (void)panel;
    if (other && other->List().Kind() == FolderKind::FS)
        return FsPath(*other);
    return sourceFolder;
}

// Checks everything that can be refused before any folder or file is created: kind of folder,
// single file, volume sizes, the file itself and the number of volumes. Only then does RunFileTool
// start the split.
void PanelOperations::SplitFile(Panel& panel, Panel* other) {
    // Streams are read whole by their folder, never as files: splitting one is refused.
    const FolderKind kind = panel.List().Kind();
    if (kind != FolderKind::FS && kind != FolderKind::Drives) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    uint32_t item = 0;
    if (!OneOperatedItem(panel, false, kTxtSelectOneFile, item))
        return;
    const UString relative = panel.List().ItemRelativeName(item);
    const UString name = panel.List().ItemName(item);
    // An item may be listed with a folder part, so that part is added to the panel's path: "/d/"
    // with "sub/a.bin" gives "/d/sub/".
    const UString sourceFolder =
        FolderPathOf(panel.Folder()) + relative.substr(0, relative.size() - name.size());
    UString outName = name;
    {
        PropVariant v;
        UString text;
        // The comma expression first loads the text and then tests it, so an empty property leaves
        // the item's own name as the base for the volumes.
        if (panel.Folder()->ItemProp(item, kpidOutName, &v) == S_OK && v.vt == VT_BSTR &&
            (v.GetText(text), !text.empty()))
            outName = text;
    }

    SplitRequest request;
    request.title = Texts().Text(kTxtSplitFile) + u" " + relative;
    request.path = ToolDestination(panel, other, sourceFolder);
    request.presets = VolumeSizePresets();
    // Lets the dialog test the text while it is still open; the parsed list is dropped, which is
    // why the text is parsed again after the dialog.
    request.sizesValid = [](const UString& text) {
        VolumeSizeList sizes;
        return ParseVolumeSizes(text, sizes);
    };
    request.badSizesText = Texts().Text(kTxtBadVolumeSize);
    UString dest, sizesText;
    if (!m_ui.AskSplit(request, dest, sizesText))
        return;
    VolumeSizeList sizes;
    if (!ParseVolumeSizes(sizesText, sizes)) {
        m_ui.Box(request.badSizesText, kCaption, kMbIconError);
        return;
    }
    const UString source = sourceFolder + name;
    FileInfo fi;
    // The size is read from disk now and not taken from the list, which may be out of date.
    if (!fi.Find(source, true) || fi.IsDir()) {
        m_ui.Box(Texts().Text(kTxtCannotFindFile), kCaption, kMbIconError);
        return;
    }
    // If the first volume can hold the whole file there is nothing to split: a file of 1000 bytes
    // is refused at 1000 and accepted at 999. Reading sizes[0] relies on a successful parse giving
    // at least one size.
    if (sizes[0] >= fi.size) {
        m_ui.Box(Texts().Text(kTxtVolumeTooBig), kCaption, kMbIconError);
        return;
    }
    const uint64_t count = VolumeCount(fi.size, sizes);
    if (count >= kSplitQuestionVolumes &&
        m_ui.Box(ReplaceArg0(Texts().Text(kTxtAskSplitVolumes), UFromU64(count)),
                 Texts().Text(kTxtConfirmSplitting), kMbYesNoCancel | kMbIconQuestion) != kIdYes)
        return;
    // A relative destination is taken from the source folder, and an empty one therefore means
    // that folder itself. This has to come before EnsureFolder, which would turn an empty text
    // into "/".
    if (!PosixPath::IsAbsolute(dest))
        dest = sourceFolder + dest;
    if (!EnsureFolder(m_ui, dest))
        return;
    RunFileTool(panel, other, kTxtSplitting, relative,
                [&](IToolProgress& progress, UString& errorPath) {
                    return SplitFileTask(source, dest + outName, sizes, progress, errorPath);
                });
}

// Starts from the selected first part, finds the others beside it and joins them into one file.
// The parts are found before the dialog opens, so that it can show their number, total size and
// names.
void PanelOperations::CombineFiles(Panel& panel, Panel* other) {
    if (panel.List().Kind() != FolderKind::FS) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    uint32_t item = 0;
    if (!OneOperatedItem(panel, false, kTxtSelectFirstPart, item))
        return;
    const UString relative = panel.List().ItemRelativeName(item);
    const UString name = panel.List().ItemName(item);
    const UString sourceFolder = FsPath(panel) + relative.substr(0, relative.size() - name.size());
    SplitParts parts;
    switch (FindSplitParts(sourceFolder, name, parts)) {
        case FindPartsResult::NotFirstPart:
            m_ui.Box(Texts().Text(kTxtNotSplitFile), kCaption, kMbIconError);
            return;
        case FindPartsResult::OnlyOnePart:
            m_ui.Box(Texts().Text(kTxtOnlyOnePart), kCaption, kMbIconError);
            return;
        case FindPartsResult::NoData:
            m_ui.Box(Texts().Text(kTxtNoData), kCaption, kMbIconError);
            return;
        case FindPartsResult::Ok:
            break;
    }
    CopyDestinationRequest request;
    request.title = Texts().Text(kTxtCombineFiles) + u" " + relative;
    request.label = Texts().Text(kTxtCombineTo);
    request.startPath = ToolDestination(panel, other, sourceFolder);
    UString info = Texts().Text(kTxtFiles) + u": " + Grouped(parts.names.size()) + u"    ( " +
                   ReplaceArg0(Texts().Text(kTxtBytes), Grouped(parts.totalSize)) + u" )\n\n" +
                   sourceFolder;
    const size_t n = parts.names.size();
    // The list stays short but shows where it starts and ends: up to four parts are all named,
    // while for five or more the first two, "..." and the last appear.
    for (size_t i = 0; i < n && i < 2; i++) info += u"\n  " + parts.names[i];
    if (n > 2) {
        if (n > 4)
            info += u"\n  ...";
        else if (n == 4)
            info += u"\n  " + parts.names[2];
        info += u"\n  " + parts.names[n - 1];
    }
    request.info = info;
    UString dest;
    if (!m_ui.AskCopyDestination(request, dest))
        return;
    if (!PosixPath::IsAbsolute(dest))
        dest = sourceFolder + dest;
    if (!EnsureFolder(m_ui, dest))
        return;
    const UString output = dest + CombinedFileName(parts.base);
    // An existing file is not overwritten, and this is settled before the task starts.
    if (PathExists(output)) {
        m_ui.Box(ReplaceArg0(Texts().Text(kTxtAlreadyExists), output), kCaption, kMbIconError);
        return;
    }
    RunFileTool(panel, other, kTxtCombining, relative,
                [&](IToolProgress& progress, UString& errorPath) {
                    return CombineFilesTask(sourceFolder, parts.names, output, progress, errorPath);
                });
}

// Prepares the link dialog for one file or folder. The dialog calls `apply` for the actual work,
// and the panel is refreshed only if it reports success.
void PanelOperations::Link(Panel& panel, Panel* other) {
    if (panel.List().Kind() != FolderKind::FS) {
        m_ui.Box(Texts().Text(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    uint32_t item = 0;
    if (!OneOperatedItem(panel, true, kTxtSelectOneFile, item))
        return;
    const ListSelectionState state = panel.List().SaveState();
    const UString panelPath = FsPath(panel);
    const UString itemPath = panelPath + panel.List().ItemRelativeName(item);
    UString otherPath =
        other && other->List().Kind() == FolderKind::FS ? FsPath(*other) : UString();
    // Without another disk panel the link is suggested in the folder that holds the item.
    if (otherPath.empty()) {
        otherPath = PosixPath::FolderPart(itemPath);
    }
    const LinkDialogState start = StartLinkDialog(itemPath, otherPath);
    LinkRequest request;
    request.from = start.from;
    request.to = start.to;
    request.info = start.info;
    request.type = int(start.type);
    // Returns the message to show, while `done` tells whether the link was made. The two are
    // separate because Nothing gives neither a message nor success. The lambda refers to
    // panelPath, which lives until the dialog has closed.
    request.apply = [&panelPath](const UString& from, const UString& to, int type,
                                 bool& done) -> UString {
        const LinkResult r = ApplyLink(from, to, LinkType(type), panelPath);
        done = r.failure == LinkFailure::None;
        switch (r.failure) {
            case LinkFailure::None:
            case LinkFailure::Nothing:
                return UString();
            case LinkFailure::IncorrectType:
                return Texts().Text(kTxtIncorrectLinkType);
            case LinkFailure::HidesData:
                return Texts().Text(kTxtHidesData) + u"\n" + r.path;
            case LinkFailure::IncorrectLink:
                return Texts().Text(kTxtIncorrectLink);
            case LinkFailure::ConversionError:
                return Texts().Text(kTxtConversionError);
            case LinkFailure::System:
                // Leaves the switch for the system's own text, built from the error code in the
                // result.
                break;
        }
        return SystemErrorText(uint32_t(r.error));
    };
    if (!m_ui.ShowLinkDialog(request))
        return;
    Rebuild(panel, state);
}

// Archives show a list built from their own properties. Disk items go to the desktop's properties
// window first, and to a list built here if that cannot be shown.
void PanelOperations::ShowProperties(Panel& panel) {
    IPanelFolder* folder = panel.Folder();
    if (!folder)
        return;
    const std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (QueryAs<IFolderArchiveProps>(folder)) {
        m_ui.ShowList(Texts().Text(kTxtProperties), BuildPropertiesList(folder, items, Texts()));
        return;
    }
    const FolderKind kind = panel.List().Kind();
    // The tests below use rfind with position 0, which only finds a match at the very start, so
    // they ask whether the path begins with a device prefix.
    const UString base = FolderPathOf(folder);
    // The drives folder at the device form lists devices, which have no properties window.
    if (kind != FolderKind::FS && !(kind == FolderKind::Drives && base.rfind(u"\\\\.\\", 0) != 0 &&
                                    base.rfind(u"\\\\?\\", 0) != 0))
        return;
    std::vector<UString> paths;
    for (uint32_t i : items) {
        const UString rel = panel.List().ItemRelativeName(i);
        // An item whose listed name is already a full path must not get the folder's path in front
        // of it.
        paths.push_back(PosixPath::IsAbsolute(rel) ? rel : base + rel);
    }
    // With no item to show, the properties of the open folder itself are shown, for ordinary disk
    // folders only.
    if (paths.empty() && kind == FolderKind::FS)
        paths.push_back(base);
    if (paths.empty() || m_ui.ShowDesktopProperties(paths))
        return;
    std::vector<PropRow> rows;
    for (const UString& p : paths) {
        // Puts a line between two items; the first has none, as the rows are still empty then.
        if (!rows.empty())
            rows.emplace_back(u"------------------------", UString());
        for (auto& row : DiskItemProperties(p, Texts())) rows.push_back(std::move(row));
    }
    m_ui.ShowList(Texts().Text(kTxtProperties), rows);
}
