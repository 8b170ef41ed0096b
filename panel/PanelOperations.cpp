#include "panel/PanelOperations.h"

#include <algorithm>
#include <optional>

#include "agent/ArchiveOpener.h"
#include "agent/ArchiveUpdate.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/FileNames.h"
#include "fs/FsOps.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "fs/TempFiles.h"
#include "integration/FmSettings.h"
#include "ui/DialogModels.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/ProgressFormat.h"
#include "ui/UiSeams.h"
#include "ui/UiTexts.h"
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
};

const char16_t kCaption[] = u"Velmora";

// Runs one task; an operation the folder does not support ends with `notImplText`.
class TaskWorker final : public ProgressWorker {
  public:
    TaskWorker(std::function<HRESULT(ProgressWorker&)> task, UString notImplText)
        : m_task(std::move(task)), m_notImplText(std::move(notImplText)) {}
    HRESULT TaskResult() const { return m_taskResult; }

  protected:
    HRESULT DoWork() override {
        m_taskResult = m_task(*this);
        if (m_taskResult == E_NOTIMPL && !m_notImplText.empty()) {
            WorkerFinal.errorText = m_notImplText;
            return S_OK;  // the text above is the whole message
        }
        return m_taskResult;
    }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
    UString m_notImplText;
    HRESULT m_taskResult = E_FAIL;
};

bool IsDiskKind(FolderKind k) {
    return k == FolderKind::FS || k == FolderKind::AltStreams;
}

// The panel's file system path: the folder prefix for disk folders, else empty.
UString FsPath(const Panel& p) {
    return IsDiskKind(p.List().Kind()) ? FolderPathOf(p.Folder()) : UString();
}

UString LastComponent(UStringView path) {
    while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
    const size_t slash = path.rfind(u'/');
    return UString(slash == UStringView::npos ? path : path.substr(slash + 1));
}

bool IsDotName(UStringView name) {
    UString last = LastComponent(name);
    return last == u"." || last == u"..";
}

// The suggestion with one panel: the path cut back to its nearest existing folder.
UString NearestExistingFolder(UString path) {
    while (!path.empty() && !FolderExists(path, true)) {
        while (!path.empty() && path.back() == u'/' && path.size() > 1) path.pop_back();
        const size_t slash = path.rfind(u'/');
        if (slash == UString::npos) {
            path.clear();
            break;
        }
        path.resize(slash + 1);
        if (slash == 0)
            break;
    }
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    return path;
}

// The progress sink of a disk operation.
IProgressSink* DiskSink(const ComPtr<ExtractCallbackUi>& callback) {
    return static_cast<ICopyOutSink*>(callback.Get());
}

// What an archive says when it cannot be changed; disk folders use the general text.
UString NotImplText(bool archive) {
    return UiText(archive ? kTxtNoUpdate : kTxtNotSupported);
}

IPanelFolderOps* OpsOf(IPanelFolder* f, ComPtr<IPanelFolderOps>& keep) {
    keep = QueryAs<IPanelFolderOps>(f);
    return keep.Get();
}

}  // namespace

PanelOperations::PanelOperations(IOperationUi& ui, ITrash* trash, FmSettings* settings,
                                 IOperationSettings* questions)
    : m_ui(ui), m_trash(trash), m_settings(settings), m_questions(questions) {}

void PanelOperations::ShowError(HRESULT hr, const UString& caption) {
    if (hr == S_OK || hr == E_ABORT)
        return;
    m_ui.Box(hr == E_NOTIMPL ? UiText(kTxtNotSupported) : ErrorTextForResult(hr),
             caption.empty() ? UString(kCaption) : caption, kMbIconError);
}

bool PanelOperations::CheckChain(Panel& panel, const UString& errorTitle) {
    if (!panel.Folder()) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return false;
    }
    auto readOnly = [](IPanelFolder* f) {
        PropVariant v;
        return f && f->FolderProp(kpidReadOnly, &v) == S_OK && v.vt == VT_BOOL && v.boolVal != 0;
    };
    auto refuse = [&](const UString& path, const UString& why) {
        UString text = errorTitle + u"\n" + UiText(kTxtNotSupported) + u"\n" + path + u"\n" + why;
        m_ui.Box(text, kCaption, kMbIconError);
        return false;
    };
    const auto& levels = panel.Levels();
    if (readOnly(panel.Folder()))
        return refuse(levels.empty() ? FolderPathOf(panel.Folder()) : levels.back().virtualPath,
                      UiText(kTxtReadOnly));
    for (size_t i = levels.size(); i-- > 0;) {
        // The archive of this level lies inside an outer archive. A change goes to its
        // temporary copy, which is written back into the outer archive when the panel
        // leaves the level; an archive read straight from the outer one's data has no copy.
        if (FolderKindOf(FolderTypeIdOf(levels[i].parentFolder.Get())) == FolderKind::Archive) {
            auto* state = dynamic_cast<ArchiveLevelState*>(levels[i].state.get());
            if (!state || state->tempFile.empty())
                return refuse(levels[i].virtualPath, ErrorTextForResult(kNestedArchiveChange));
        }
        if (readOnly(levels[i].parentFolder.Get()))
            return refuse(i == 0 ? levels[i].parentFolderPath : levels[i - 1].virtualPath,
                          UiText(kTxtReadOnly));
    }
    return true;
}

HRESULT PanelOperations::RunTask(const UString& title, const UString& errorTitle, const Task& task,
                                 const UString& notImplText) {
    TaskWorker worker(task, notImplText);
    worker.MainTitle = kCaption;
    worker.WorkerFinal.errorTitle = errorTitle;
    const HRESULT started = worker.Start(title, m_ui.ProgressHost());
    if (started != S_OK) {
        ShowError(started, errorTitle);
        return started;
    }
    return worker.finishedNormally ? worker.TaskResult() : worker.result;
}

void PanelOperations::Rebuild(Panel& panel, const ListSelectionState& state) {
    (void)panel.RefreshList(state, true);
}

HRESULT PanelOperations::CopyOutOf(Panel& source, const std::vector<uint32_t>& items, bool move,
                                   const UString& destination) {
    ComPtr<IPanelFolder> folder(source.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return E_FAIL;
    }
    const UString title = UiText(move ? kTxtMoving : kTxtCopying);
    Panel::OperationScope scope(source);
    return RunTask(title, UString(), [&](ProgressWorker& worker) -> HRESULT {
        auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
        if (items.size() == 1)
            worker.Sync().SetTitleFileName(source.List().ItemRelativeName(items[0]));
        return ops->CopyOut(move ? 1 : 0, items.data(), uint32_t(items.size()), 1, 0,
                            destination.c_str(), callback.Get());
    });
}

HRESULT PanelOperations::CopyInto(Panel& dest, bool move, const UString& prefix,
                                  const std::vector<UString>& names) {
    ComPtr<IPanelFolder> folder(dest.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops)
        return E_NOTIMPL;
    std::vector<const char16_t*> ptrs;
    for (const UString& n : names) ptrs.push_back(n.c_str());
    Panel::OperationScope scope(dest);
    return RunTask(
        UiText(kTxtCopying), UString(),
        [&](ProgressWorker& worker) -> HRESULT {
            auto callback = MakeCom<UpdateCallbackUi>(worker);
            return ops->CopyIn(move ? 1 : 0, prefix.c_str(), ptrs.data(), uint32_t(ptrs.size()),
                               callback.Get());
        },
        UiText(kTxtNoUpdate));
}

void PanelOperations::CopyTo(Panel& source, Panel& dest, bool move, bool toSamePanel) {
    if (!source.Folder()) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    if (move && !CheckChain(source, UiText(kTxtMove)))
        return;
    const bool onePanel = &source == &dest;
    const UString sourcePath = FsPath(source);
    std::vector<uint32_t> items;
    UString suggestion;
    if (toSamePanel) {
        const int32_t focused = source.FocusedItem();
        if (focused < 0)
            return;
        items.push_back(uint32_t(focused));
        suggestion = source.List().ItemName(uint32_t(focused));
    } else {
        items = source.List().AllOrOperatedIndices();
        if (items.empty())
            return;
        suggestion = onePanel ? NearestExistingFolder(source.CurrentPath()) : dest.CurrentPath();
    }

    CopyDestinationRequest request;
    request.title = UiText(move ? kTxtMove : kTxtCopy);
    request.label = UiText(move ? kTxtMoveTo : kTxtCopyTo);
    request.startPath = suggestion;
    if (m_settings)
        request.history = m_settings->ReadCopyHistory();
    std::vector<CopyInfoItem> info;
    uint64_t files = 0, folders = 0;
    for (uint32_t i : items) {
        bool isFolder = source.List().IsFolderItem(i);
        (isFolder ? folders : files)++;
        if (info.size() < 5)
            info.push_back({source.List().ItemRelativeName(i), isFolder});
    }
    request.info =
        CopyDialogInfoText(folders, files, std::nullopt, std::nullopt, source.CurrentPath(), info);
    UString typed;
    if (!m_ui.AskCopyDestination(request, typed))
        return;

    if (typed.empty()) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    UString destination = CorrectTypedPath(sourcePath, typed);
    if (!PosixPath::IsAbsolute(destination)) {
        if (sourcePath.empty()) {
            m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
            return;
        }
        destination = sourcePath + destination;
    }
    const ListSelectionState sourceState = source.List().SaveState();
    const ListSelectionState destState = dest.List().SaveState();
    const UString destPath = dest.CurrentPath();
    UString destWithSep = destination;
    if (!destWithSep.empty() && destWithSep.back() != u'/')
        destWithSep += u'/';

    HRESULT hr = S_OK;
    bool intoFolder = destWithSep == destPath;
    if (intoFolder && (onePanel || destPath == source.CurrentPath())) {
        m_ui.Box(UiText(kTxtOntoItself), kCaption, kMbIconError);
        return;
    }
    const FolderKind destKind = dest.List().Kind();
    if (intoFolder && !IsDiskKind(destKind)) {
        // Into the archive (or other folder) shown in the other panel.
        if (destKind != FolderKind::Archive) {
            m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
            return;
        }
        if (!CheckChain(dest, UiText(move ? kTxtMove : kTxtCopy)))
            return;
        std::vector<UString> names;
        if (IsDiskKind(source.List().Kind())) {
            for (uint32_t i : items) names.push_back(source.List().ItemRelativeName(i));
            hr = CopyInto(dest, move, sourcePath, names);
        } else {
            // From one archive into another: out to a private temporary folder first.
            TempFolder temp;
            if (!temp.Create(u"tnE")) {
                m_ui.Box(UiText(kTxtNoTempFolder), kCaption, kMbIconError);
                return;
            }
            UString tempPath = temp.GetPath() + u"/";
            hr = CopyOutOf(source, items, false, tempPath);
            if (hr == S_OK) {
                for (uint32_t i : items) names.push_back(source.List().ItemName(i));
                hr = CopyInto(dest, move, tempPath, names);
            }
        }
    } else {
        if (!intoFolder) {
            if (PosixPath::FindStreamColon(destination) >= 0 && destination.back() == u':') {
                m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
                return;
            }
            UString folderToMake;
            if (items.size() > 1 || destination.back() == u'/') {
                destination = destWithSep;
                folderToMake = destination;
            } else {
                const size_t slash = destination.rfind(u'/');
                folderToMake = destination.substr(0, slash + 1);
            }
            if (!CreateFolderTree(folderToMake)) {
                m_ui.Box(folderToMake + u"\n" + SystemErrorText(uint32_t(errno)), kCaption,
                         kMbIconError);
                return;
            }
        } else {
            destination = destWithSep;
        }
        if (m_settings)
            (void)m_settings->AddToCopyHistory(destination);
        hr = CopyOutOf(source, items, move, destination);
    }
    if (move || onePanel)
        Rebuild(source, sourceState);
    if (!onePanel) {
        Rebuild(dest, destState);
        source.List().SelectAll(false);
        if (source.Host())
            source.Host()->SelectionChanged();
    }
    (void)hr;
}

void PanelOperations::Delete(Panel& panel, bool toTrash) {
    std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (items.empty())
        return;
    const ListSelectionState state = panel.List().SaveState();
    if (toTrash && m_trash && panel.List().Kind() == FolderKind::FS) {
        const UString base = FsPath(panel);
        for (uint32_t i : items) {
            UString path = base + panel.List().ItemRelativeName(i);
            if (!m_trash->MoveToTrash(path)) {
                const int err = errno;
                m_ui.Box(path + u"\n" + SystemErrorText(uint32_t(err)), kCaption, kMbIconError);
                break;
            }
        }
        Rebuild(panel, state);
        return;
    }
    const UString title = UiText(kTxtErrorDeleting);
    if (!CheckChain(panel, title))
        return;
    UString caption, text;
    if (items.size() == 1) {
        const bool folder = panel.List().IsFolderItem(items[0]);
        caption = UiText(folder ? kTxtConfirmFolderDelete : kTxtConfirmFileDelete);
        text = ReplaceArg0(UiText(folder ? kTxtAskDeleteFolder : kTxtAskDeleteFile),
                           panel.List().ItemRelativeName(items[0]));
    } else {
        caption = UiText(kTxtConfirmMultiDelete);
        text = ReplaceArg0(UiText(kTxtAskDeleteItems), UFromU64(items.size()));
    }
    if (m_ui.Box(text, caption, kMbYesNoCancel | kMbIconQuestion) != kIdYes)
        return;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    const bool isArchive = panel.List().Kind() == FolderKind::Archive;
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        UiText(kTxtDeleting), title,
        [&](ProgressWorker& worker) -> HRESULT {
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

void PanelOperations::CreateFolder(Panel& panel) {
    const UString title = UiText(kTxtErrorCreatingFolder);
    if (!CheckChain(panel, title))
        return;
    UString name;
    if (!m_ui.AskText(UiText(kTxtCreateFolder), UiText(kTxtFolderName), UiText(kTxtNewFolder),
                      name))
        return;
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
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        UiText(kTxtCreateFolder), title,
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
    ListSelectionState state = panel.List().SaveState();
    if (hr == S_OK) {
        const size_t slash = name.find(u'/');
        state.focusedName = slash == UString::npos ? name : name.substr(0, slash);
        state.selectedNames = {state.focusedName};
    }
    Rebuild(panel, state);
}

bool PanelOperations::CanRename(Panel& panel) {
    return panel.FocusedItem() >= 0 && CheckChain(panel, UiText(kTxtErrorRenaming));
}

bool PanelOperations::Rename(Panel& panel, int32_t item, const UString& newName) {
    const UString title = UiText(kTxtErrorRenaming);
    if (item < 0 || !CheckChain(panel, title))
        return false;
    if (IsDotName(newName)) {
        ShowError(E_INVALIDARG, title);
        return false;
    }
    const bool isDisk = IsDiskKind(panel.List().Kind());
    UString name = isDisk ? CorrectTypedPath(FsPath(panel), newName) : newName;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops)
        return false;
    ListSelectionState state = panel.List().SaveState();
    const UString oldName = panel.List().ItemName(uint32_t(item));
    const UString relative = panel.List().ItemRelativeName(uint32_t(item));
    const UString prefix = relative.substr(0, relative.size() - oldName.size());
    std::optional<Panel::OperationScope> scope(std::in_place, panel);
    HRESULT hr = RunTask(
        UiText(kTxtRenaming), title,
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
    state.focusedName = hr == S_OK ? prefix + name : relative;
    state.selectedNames = {state.focusedName};
    Rebuild(panel, state);
    return true;
}

void PanelOperations::EditComment(Panel& panel) {
    const UString title = UiText(kTxtComment);
    if (!CheckChain(panel, title))
        return;
    const int32_t item = panel.FocusedItem();
    if (item < 0)
        return;
    PropVariant v;
    if (panel.Folder()->ItemProp(uint32_t(item), kpidComment, &v) != S_OK)
        return;
    UString comment;
    if (v.vt == VT_BSTR)
        v.GetText(comment);
    else if (v.vt != VT_EMPTY)
        return;
    UString edited;
    if (!m_ui.AskText(panel.List().ItemRelativeName(uint32_t(item)) + u" : " + title,
                      UiText(kTxtCommentLabel), comment, edited))
        return;
    ComPtr<IPanelFolder> folder(panel.Folder());
    ComPtr<IPanelFolderOps> keep;
    IPanelFolderOps* ops = OpsOf(folder.Get(), keep);
    if (!ops) {
        m_ui.Box(UiText(kTxtNotSupported), kCaption, kMbIconError);
        return;
    }
    const ListSelectionState state = panel.List().SaveState();
    PropVariant value;
    value = edited;
    HRESULT hr;
    if (panel.List().Kind() == FolderKind::Archive) {
        // Inside an archive the comment rewrites the archive: under the progress dialog.
        Panel::OperationScope scope(panel);
        hr = RunTask(
            title, UiText(kTxtSetCommentError),
            [&](ProgressWorker& worker) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                return ops->SetItemProp(uint32_t(item), kpidComment, &value, callback.Get());
            },
            UiText(kTxtNotSupported));
    } else {
        hr = ops->SetItemProp(uint32_t(item), kpidComment, &value, nullptr);
        if (hr == E_NOINTERFACE)
            hr = E_NOTIMPL;
        ShowError(hr, UiText(kTxtSetCommentError));
    }
    Rebuild(panel, state);
}
