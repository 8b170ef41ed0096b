/*
 * Carries out file drops on a panel: copies or moves the files into the disk folder shown, puts
 * them into the archive shown, or hands them to a tool as a compress request. In DropFiles the
 * path from TargetFolder picks the route: a non-empty one means a copy-out from each source
 * folder, an empty one a copy-in through the shown folder's operations. Either way the work runs
 * as a task under a progress window while an OperationScope pauses the panel, and afterwards the
 * list is refreshed with the selection saved at the start. CompressFiles and AddToArchiveItem
 * leave the panel unchanged and only build the tool's request.
 */
#include "panel/PanelDrop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "archive/FormatRegistry.h"
#include "base/PropIds.h"
#include "folders/FSFolder.h"
#include "fs/TempFiles.h"
#include "integration/ArchiveNames.h"
#include "integration/FmSettings.h"
#include "integration/SharedSettings.h"
#include "integration/Texts.h"
#include "integration/ToolRequest.h"
#include "panel/ItemOpener.h"
#include "panel/LevelPassword.h"
#include "panel/PanelZone.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/ProgressFormat.h"
#include "ui/UiSeams.h"
#include "ui/UpdateCallbackUi.h"

namespace {

const char16_t kVelmora[] = u"Velmora";
/// A dropped file no longer exists (ENOENT as a result).
const HRESULT kDroppedFileGone = HRESULT(0x80070002);
constexpr uint32_t kTxtCopyTo = 6002, kTxtMoveTo = 6003, kTxtCopying = 6004, kTxtMoving = 6005,
                   kTxtNotSupported = 6008;

class DropTask final : public ProgressWorker {
  public:
    explicit DropTask(std::function<HRESULT(ProgressWorker&)> task) : m_task(std::move(task)) {}

  protected:
    HRESULT DoWork() override { return m_task(*this); }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
};

// Runs the task under the progress window and gives one result: a failure to start wins, otherwise
// what the task returned. The tasks capture their caller's locals by reference, so the work has to
// be over before this returns.
HRESULT Run(IOperationUi& ui, const UString& title,
            const std::function<HRESULT(ProgressWorker&)>& task) {
    DropTask run(task);
    run.MainTitle = u"Tarnel";
    const HRESULT started = run.Start(title, ui.ProgressHost());
    return started != S_OK ? started : run.result;
}

/// The positions of `names` among the items of `folder`; false when one is missing.
bool FindItems(IPanelFolder* folder, const std::vector<UString>& names,
               std::vector<uint32_t>& out) {
    uint32_t count = 0;
    if (folder->ItemCount(&count) != S_OK)
        return false;
    std::vector<std::pair<UString, uint32_t>> byName;
    for (uint32_t i = 0; i < count; i++) {
        // Items whose name cannot be read as text are left out, so a position in byName is not an
        // item index; the index travels in the pair.
        PropVariant v;
        UString name;
        if (folder->ItemProp(i, kpidName, &v) == S_OK && v.GetText(name))
            byName.emplace_back(std::move(name), i);
    }
    std::sort(byName.begin(), byName.end());
    for (const UString& n : names) {
        // Searching for the name paired with 0 lands on the lowest index when several items share
        // that name. The comparison after it is needed because lower_bound stops at the next
        // greater name when there is no match. On false, `out` may already hold the names found
        // before.
        auto it = std::lower_bound(byName.begin(), byName.end(), std::make_pair(n, 0u));
        if (it == byName.end() || it->first != n)
            return false;
        out.push_back(it->second);
    }
    return true;
}

// Ends in "/" whatever HOME holds: "/home/a" gives "/home/a/", and an unset or empty HOME gives
// "/".
UString HomeFolder() {
    const char* home = std::getenv("HOME");
    UString folder = home && *home ? Utf8ToU(home) : UString(u"/");
    if (folder.back() != u'/')
        folder += u'/';
    return folder;
}

/// The extension of `name` names a format the library can write.
bool IsUpdatableArchiveName(const UString& name) {
    // The last dot counts, so "a.tar.gz" is judged by "gz". Names such as ".7z" (nothing before
    // the dot) and "a." (nothing after it) have no extension here.
    const size_t dot = name.rfind(u'.');
    if (dot == UString::npos || dot == 0 || dot + 1 == name.size())
        return false;
    ComPtr<FormatRegistry> registry;
    // Without a registry no name counts as an archive, so AddToArchiveItem then answers S_FALSE.
    if (StartFormatRegistry(registry) != S_OK || !registry)
        return false;
    const UStringView ext = UStringView(name).substr(dot + 1);
    for (const FormatInfo& f : registry->Formats())
        if (f.canUpdate && f.FindExtension(ext) >= 0)
            return true;
    return false;
}

/// Why the files cannot go into `target`: some of them are there already (they would be
/// copied onto themselves), or it lies in a dropped folder; empty when they can.
UString OntoItself(const std::vector<PathGroup>& groups, const std::vector<UString>& paths,
                   const UString& target, bool move) {
    for (const PathGroup& g : groups)
        if (g.folder == target)
            return u"Cannot copy files onto itself";
    for (UString p : paths) {
        while (p.size() > 1 && p.back() == u'/') p.pop_back();
        // The slash keeps the prefix test on whole path components: dropping "/a/b" is refused for
        // the targets "/a/b/" and "/a/b/c/", but not for "/a/bc/".
        p += u'/';
        if (target.compare(0, p.size(), p) == 0)
            return UString(move ? u"Cannot move folder onto itself"
                                : u"Cannot copy folder onto itself") +
                   u" : " + target.substr(0, target.size() - 1);
    }
    return UString();
}

}  // namespace

// True for a file row of a disk folder outside any archive level. The range checks come before the
// list is asked about the item, so -1 (the ".." row) and stale indices are turned away first.
bool PanelDrop::IsArchiveFileItem(const Panel& panel, int32_t item) {
    if (!panel.Levels().empty() || panel.List().Kind() != FolderKind::FS || !panel.Folder() ||
        item < 0 || uint32_t(item) >= panel.List().ItemCount() ||
        panel.List().IsFolderItem(uint32_t(item)))
        return false;
    return IsUpdatableArchiveName(panel.List().ItemName(uint32_t(item)));
}

// S_FALSE means nothing was started: no tool hook or no paths. S_OK says that the request was
// handed over, not that an archive was made.
HRESULT PanelDrop::CompressFiles(const std::vector<UString>& paths, const UString& folder,
                                 const UString& archiveName, bool temporary) {
    if (!m_startTool || paths.empty())
        return S_FALSE;
    const UString temp = GetTempPath();
    const UString place = CompressFolder(paths, folder, temp, HomeFolder());
    UString name = archiveName;
    if (name.empty()) {
        std::vector<NameSource> items;
        for (const UString& p : paths) {
            struct stat st;
            // A path that cannot be examined is treated as a file; this affects the proposed name
            // and does not stop the request.
            const bool dir = stat(UToUtf8(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            UString path = p;
            while (path.size() > 1 && path.back() == u'/') path.pop_back();
            items.push_back({path, dir});
        }
        name = ProposedArchiveName(items, false);
    }
    // One path inside the temporary folder is enough to set the wait flag, even when the caller
    // did not call the files temporary.
    const bool wait = temporary || AnyPathInside(paths, temp);
    bool largePages = false;
    if (FmSettings* settings = m_operations.Settings())
        largePages = SharedSettings(settings->Store()).ReadLargePages();
    m_startTool(ToolRequest::Add(place, name, UString(), true, false, true, wait, largePages),
                paths);
    return S_OK;
}

HRESULT PanelDrop::AddToArchiveItem(const Panel& panel, int32_t item,
                                    const std::vector<UString>& paths, bool temporary) {
    if (!IsArchiveFileItem(panel, item))
        return S_FALSE;
    UString folder = panel.CurrentPath();
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    // Passing the item's own name bypasses the proposed name, so the request names the archive
    // that was dropped on.
    return CompressFiles(paths, folder, panel.List().ItemRelativeName(uint32_t(item)), temporary);
}

// Empty means that the panel does not show a plain disk folder, which DropFiles takes as the sign
// to copy into the shown folder instead. A `subFolder` that is out of range or not a folder falls
// back to the folder shown.
UString PanelDrop::TargetFolder(const Panel& panel, int32_t subFolder) {
    if (!panel.Levels().empty() || panel.List().Kind() != FolderKind::FS || !panel.Folder())
        return UString();
    UString folder = panel.CurrentPath();
    if (subFolder >= 0 && uint32_t(subFolder) < panel.List().ItemCount() &&
        panel.List().IsFolderItem(uint32_t(subFolder)))
        folder += panel.List().ItemRelativeName(uint32_t(subFolder)) + u"/";
    return folder;
}

void PanelDrop::RefuseNonLocal() {
    m_ui.Box(Texts().Text(kTxtNotSupported) + u"\nOnly local files can be dropped here.", kVelmora,
             kMbIconError);
}

HRESULT PanelDrop::DropFiles(Panel& panel, int32_t subFolder, const std::vector<UString>& paths,
                             DropOp op, bool confirmed) {
    if (paths.empty() || op == DropOp::None)
        return S_FALSE;
    const bool move = op == DropOp::Move;
    // Copy-out and copy-in each work from a single source folder, so paths from several folders
    // become one call per group.
    const std::vector<PathGroup> groups = GroupByFolder(paths);
    const ListSelectionState state = panel.List().SaveState();
    HRESULT hr = S_OK;
    const UString target = TargetFolder(panel, subFolder);
    if (!target.empty()) {
        if (UString why = OntoItself(groups, paths, target, move); !why.empty()) {
            m_ui.Box(why, kVelmora, kMbIconError);
            return E_ABORT;
        }
        // Into a disk folder: the copy-out of the folder that holds each group, all under
        // one progress window.
        std::vector<std::pair<ComPtr<FSFolder>, std::vector<uint32_t>>> sources;
        // All groups are resolved before anything is copied, so a missing file in the last group
        // stops the drop while the target is still untouched.
        for (const PathGroup& g : groups) {
            ComPtr<FSFolder> source;
            hr = FSFolder::Create(g.folder, source);
            if (hr == S_OK)
                hr = source->Reload();
            std::vector<uint32_t> indices;
            if (hr == S_OK && !FindItems(source.Get(), g.names, indices))
                hr = kDroppedFileGone;
            if (hr != S_OK)
                break;
            sources.emplace_back(std::move(source), std::move(indices));
        }
        if (hr == S_OK) {
            Panel::OperationScope scope(panel);
            hr = Run(
                m_ui, Texts().Text(move ? kTxtMoving : kTxtCopying), [&](ProgressWorker& worker) {
                    // The first group that fails ends the loop; groups finished before it stay
                    // copied or moved.
                    for (auto& [source, indices] : sources) {
                        auto callback = MakeCom<ExtractCallbackUi>(worker, m_questions);
                        const HRESULT r =
                            source->CopyOut(move ? 1 : 0, indices.data(), uint32_t(indices.size()),
                                            1, 0, target.c_str(), callback.Get());
                        if (r != S_OK)
                            return r;
                    }
                    return S_OK;
                });
        }
    } else {
        // Into the archive (or other folder) shown: its copy-in, after asking.
        if (!confirmed) {
            const UString text = Texts().Text(move ? kTxtMoveTo : kTxtCopyTo) + u"\n" +
                                 panel.CurrentPath() +
                                 u"\nAre you sure you want to copy files to archive ?";
            // No, Cancel and closing the box all end the drop here, before the list is refreshed.
            if (m_ui.Box(text, u"Confirm File Copy", kMbYesNoCancel | kMbIconQuestion) != kIdYes)
                return E_ABORT;
        }
        // Also reached when `confirmed` is set: that skips the question, not this check.
        if (!m_operations.CheckChain(panel, Texts().Text(move ? 6001 : 6000)))
            return E_ABORT;
        ComPtr<IPanelFolder> folder(panel.Folder());
        ComPtr<IPanelFolderOps> ops = folder.As<IPanelFolderOps>();
        // The error makes the loop below stop at its first test, and control goes on to the
        // message and the refresh.
        if (!ops)
            hr = E_NOTIMPL;
        for (const PathGroup& g : groups) {
            if (hr != S_OK)
                break;
            std::vector<const char16_t*> names;
            for (const UString& n : g.names) names.push_back(n.c_str());
            // Each group has its own password holder, declared outside the task so that it
            // outlives the worker. Give hands the password to the callback before the copy, Keep
            // takes back what the callback ended with, and Commit follows only a group that
            // succeeded.
            LevelPassword password(panel);
            Panel::OperationScope scope(panel);
            hr = Run(m_ui, Texts().Text(kTxtCopying), [&](ProgressWorker& worker) {
                auto callback = MakeCom<UpdateCallbackUi>(worker);
                password.Give(*callback);
                const HRESULT r = ops->CopyIn(move ? 1 : 0, g.folder.c_str(), names.data(),
                                              uint32_t(names.size()), callback.Get());
                password.Keep(callback->Password());
                return r;
            });
            if (hr == S_OK)
                password.Commit();
        }
    }
    // Failures come through here too and still reach the refresh, because earlier groups may
    // already have changed the folder.
    if (hr == E_NOTIMPL)
        m_ui.Box(Texts().Text(kTxtNotSupported), kVelmora, kMbIconError);
    else if (hr == kDroppedFileGone)  // other failures were shown by the progress dialog
        m_ui.Box(ErrorTextForResult(hr), kVelmora, kMbIconError);
    (void)panel.RefreshList(state, true);
    return hr;
}

// The zone mode is taken from the settings on each call, not kept in this class.
HRESULT PanelDrop::ExtractItems(Panel& panel, const std::vector<uint32_t>& items,
                                const UString& folder, std::vector<UString>* messages) {
    return ExtractPanelItems(m_ui, m_questions, panel, items, folder,
                             ZoneModeFromSettings(m_operations.Settings()), messages);
}
