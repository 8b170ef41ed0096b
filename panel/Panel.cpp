/*
 * Moves a panel between folders on disk and folders inside archives, and rebuilds its list. The
 * current place is one folder object plus a stack of open archive levels, each remembering the
 * folder it was opened from; the shown path is put together from both. Binding goes along a path
 * as far as it exists and only sets the folder, so a refresh of the list has to follow it. Timer,
 * notification and status processing are switched off through three shared flags while a bind or a
 * refresh runs.
 */
#include "panel/Panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "folders/FSDrives.h"
#include "folders/IFolderItemLocation.h"
#include "folders/RootFolder.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/ArchiveOpenText.h"
#include "panel/ExtensionRules.h"
#include "panel/PanelPaths.h"

// Clears the three processing flags for a scope and then puts back the values it found instead of
// setting them to true. Pauses therefore nest: a refresh inside a longer operation leaves the
// flags off when it ends.
class Panel::ProcessingPause {
  public:
    explicit ProcessingPause(Panel& panel)
        : m_panel(panel),
          m_timer(panel.m_timerProcessing),
          m_notify(panel.m_notificationProcessing),
          m_status(panel.m_statusUpdates) {
        panel.m_timerProcessing = panel.m_notificationProcessing = panel.m_statusUpdates = false;
    }
    ~ProcessingPause() {
        m_panel.m_timerProcessing = m_timer;
        m_panel.m_notificationProcessing = m_notify;
        m_panel.m_statusUpdates = m_status;
    }

  private:
    Panel& m_panel;
    bool m_timer, m_notify, m_status;
};

// Saves and clears the same flags as ProcessingPause and also tells the host. The flags go off
// first, so whatever the host does in that call already runs with processing stopped.
Panel::OperationScope::OperationScope(Panel& panel)
    : m_panel(panel),
      m_timer(panel.m_timerProcessing),
      m_notify(panel.m_notificationProcessing),
      m_status(panel.m_statusUpdates) {
    panel.m_timerProcessing = panel.m_notificationProcessing = panel.m_statusUpdates = false;
    if (panel.m_services.host)
        panel.m_services.host->OperationRunning(true);
}

// The flags come back before the host hears that the operation ended, so a host that reacts at
// once finds the panel in its earlier state.
Panel::OperationScope::~OperationScope() {
    m_panel.m_timerProcessing = m_timer;
    m_panel.m_notificationProcessing = m_notify;
    m_panel.m_statusUpdates = m_status;
    if (m_panel.m_services.host)
        m_panel.m_services.host->OperationRunning(false);
}

namespace {

// substr clamps the count, so an s shorter than p compares unequal instead of throwing. An empty p
// matches any s.
bool StartsWith(UStringView s, UStringView p) {
    return s.substr(0, p.size()) == p;
}

struct PathKind {
    bool exists = false;
    bool folder = false;
    bool special = false;
};

// lstat comes first so that a link with a missing target still counts as existing. When the target
// can be read its mode replaces that of the link, so a link to a folder is reported as a folder.
PathKind LookUp(const UString& path) {
    PathKind k;
    struct stat st;
    const AString native = UToUtf8(path);
    if (lstat(native.c_str(), &st) != 0)
        return k;
    k.exists = true;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(native.c_str(), &target) == 0)
            st = target;
    }
    k.folder = S_ISDIR(st.st_mode);
    k.special =
        S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    return k;
}

// Opens the folder for real, so one without read permission fails just as a missing one does.
// O_DIRECTORY makes the open fail on anything that is not a directory.
bool CanList(const UString& folder) {
    const int fd = open(UToUtf8(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

/// True when the folder lists a file (not a folder) of that exact name.
bool HasFileItem(IPanelFolder* folder, const UString& name) {
    uint32_t count = 0;
    if (folder->Reload() != S_OK || folder->ItemCount(&count) != S_OK)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        PropVariant v;
        UString itemName;
        if (folder->ItemProp(i, kpidName, &v) != S_OK || !v.GetText(itemName) || itemName != name)
            continue;
        PropVariant dir;
        bool isDir = false;
        (void)folder->ItemProp(i, kpidIsDir, &dir);
        (void)dir.GetBool(isDir);
        // A folder of that name does not end the search, since a later item with the same name may
        // be a file.
        if (!isDir)
            return true;
    }
    return false;
}

}  // namespace

// Only a path that begins with a dot is joined to the working directory: with "/tmp" current,
// "./a" goes to CollapsePath as "/tmp/./a", while "a/b" comes back unchanged. The path also comes
// back unchanged when getcwd fails, for example because the directory does not fit the buffer.
UString MakeStartPathAbsolute(UStringView path) {
    if (path.empty() || path[0] != u'.')
        return UString(path);
    char buf[4096];
    if (!getcwd(buf, sizeof(buf)))
        return UString(path);
    return CollapsePath(Utf8ToU(buf) + u"/" + UString(path));
}

Panel::Panel(unsigned index, const PanelServices& services)
    : m_index(index), m_services(services), m_list(services.columns, services.texts) {}

// The columns are saved first, while the list still has its folder; closing the levels ends by
// taking the folder away.
Panel::~Panel() {
    m_list.SaveColumns();
    CloseAllLevels();
}

// Only a failed bind fails the creation. When the folder is bound but cannot be listed, the panel
// still counts as created.
HRESULT Panel::Create(UStringView startPath, UStringView archiveType, OpenArchiveResult& result) {
    const UString path = MakeStartPathAbsolute(startPath);
    TN_RINOK(BindToPath(path, archiveType, result));
    (void)RefreshList(ListSelectionState());
    return S_OK;
}

// Every change of m_folder goes through here, so the stream and operation interfaces are queried
// again each time and cannot belong to an earlier folder. They are null when the new folder lacks
// them, and callers test for that. The folder may be null too.
void Panel::SetNewFolder(const ComPtr<IPanelFolder>& folder) {
    m_folder = folder;
    m_streams = m_folder.As<IFolderStreams>();
    m_ops = m_folder.As<IPanelFolderOps>();
    m_list.SetFolder(m_folder);
}

// The level is moved out before the pop, so its archive state lives until the end of this method.
// The callback runs last: the panel then shows the parent folder already, and the closed level can
// still be read.
void Panel::CloseOneLevel() {
    if (m_levels.empty())
        return;
    ArchiveLevel level = std::move(m_levels.back());
    m_levels.pop_back();
    SetNewFolder(level.parentFolder);
    // Leaving the outermost archive brings back the flat view setting of the disk folders.
    if (m_levels.empty())
        m_flat = m_flatOnDisk;
    if (m_levelClosing)
        m_levelClosing(*this, level);
}

// Levels close from the innermost outwards, each with its own callback. Afterwards the panel has
// no folder at all, so a caller that goes on must hold a reference to the new folder beforehand
// and set it next.
void Panel::CloseAllLevels() {
    while (!m_levels.empty()) CloseOneLevel();
    m_flat = m_flatOnDisk;
    SetNewFolder(nullptr);
}

// Disk folders and archives each remember their own setting, and the one for the current place is
// updated here. PushLevel and CloseOneLevel switch m_flat between the two.
void Panel::SetFlatView(bool on) {
    m_flat = on;
    if (m_levels.empty())
        m_flatOnDisk = on;
    else
        m_flatInArchives = on;
}

UString Panel::CurrentPath() const {
    UString path;
    for (const ArchiveLevel& l : m_levels) path += l.parentFolderPath + l.archiveName + u"/";
    return path + FolderPathOf(m_folder.Get());
}

// Inside archives this is the folder that holds the outermost archive file: at "/u/a.zip/docs/" it
// gives "/u/". Going back to the saved path thus needs no archive to be opened.
UString Panel::PathToSave() const {
    if (!m_levels.empty())
        return m_levels.front().parentFolderPath;
    return CurrentPath();
}

// A folder without the operations interface counts as read-only. Otherwise one read-only folder on
// the way is enough, because the archive of each level lies in that level's parent folder.
bool Panel::IsReadOnly() const {
    if (!m_ops)
        return true;
    auto readOnly = [](IPanelFolder* f) {
        PropVariant v;
        return f && f->FolderProp(kpidReadOnly, &v) == S_OK && v.vt == VT_BOOL && v.boolVal != 0;
    };
    if (readOnly(m_folder.Get()))
        return true;
    for (const ArchiveLevel& l : m_levels) {
        if (readOnly(l.parentFolder.Get()))
            return true;
    }
    return false;
}

bool Panel::IsHashFolder() const {
    PropVariant v;
    return m_folder && m_folder->FolderProp(kpidIsHash, &v) == S_OK && v.vt == VT_BOOL &&
           v.boolVal != 0;
}

// The result is cleared first, so callers can take a filled archivePath as the sign that opening
// an archive was tried. Only running out of memory is turned into a code here; other exceptions
// pass through.
HRESULT Panel::BindToPath(UStringView pathIn, UStringView archiveType, OpenArchiveResult& result) {
    result = OpenArchiveResult();
    ProcessingPause pause(*this);
    try {
        const UString path(pathIn);
        // A stale archive is never reused: it closes and the path opens it again.
        const size_t changed = FirstChangedLevel();
        while (m_levels.size() > changed) CloseOneLevel();
        // The innermost level whose path starts the typed one is kept with the levels
        // outside it. With none, all levels stay open until the new place is bound, so
        // that a failing bind leaves the panel where it was.
        size_t keep = m_levels.size();
        for (; keep > 0; keep--) {
            const UString& vp = m_levels[keep - 1].virtualPath;
            // The character after the prefix must be a slash or the end, or an open "/u/a.zip"
            // would also claim "/u/a.zipped/x".
            if (StartsWith(path, vp) && (path.size() == vp.size() || path[vp.size()] == u'/'))
                break;
        }
        if (keep == 0)
            return BindOutsideArchives(path, archiveType, result);
        while (m_levels.size() > keep) CloseOneLevel();
        const UString& vp = m_levels.back().virtualPath;
        // Skips the slash after the archive name: for "/u/a.zip/docs" the archive path has 8
        // characters and the rest starts at 9. The min is for a path that ends with the archive
        // name, where 9 would lie past the end and substr would throw.
        return BindInsideArchive(path.substr(std::min(path.size(), vp.size() + 1)));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Climbs from the current folder until its path is a prefix of the target, then descends from
// there. From "docs/old/" to "docs/new/x", one step up reaches "docs/" and Descend gets "new/x/".
HRESULT Panel::BindInsideArchive(const UString& remainderIn) {
    UString remainder = remainderIn;
    while (!remainder.empty() && remainder.back() == u'/') remainder.pop_back();
    // Folder paths end with a slash, so the target gets one as well. It also makes the prefix test
    // work on whole names: "doc/" is no prefix of "docs/".
    const UString target = remainder.empty() ? UString() : remainder + u"/";
    // Each step goes one level up, so the depth of the target bounds the loop.
    for (;;) {
        if (!m_folder)
            return E_FAIL;
        const UString f = FolderPathOf(m_folder.Get());
        if (f == target)
            return S_OK;
        if (StartsWith(target, f)) {
            OpenArchiveResult unused;
            return Descend(target.substr(f.size()), unused);
        }
        ComPtr<IPanelFolder> parent;
        if (m_folder->OpenParent(parent.Out()) != S_OK || !parent)
            return E_FAIL;
        // A parent with the same path would bring the loop no nearer to the target, and it might
        // never end.
        if (FolderPathOf(parent.Get()) == f)
            return E_FAIL;
        SetNewFolder(parent);
    }
}

// Shortens the path from the right until something exists. For "/u/a.zip/docs" the probe becomes
// "/u/a.zip/", which cannot be listed, and then "/u/a.zip", which is a file; that is opened as an
// archive and "docs" is left for Descend.
HRESULT Panel::BindOutsideArchives(const UString& path, UStringView archiveType,
                                   OpenArchiveResult& result) {
    const size_t rootLen = (!path.empty() && path[0] == u'/') ? 1 : 0;
    UString whole = path;
    // An empty probe means that the root folder gets the whole path as a name. This covers paths
    // without a leading slash and "/" itself.
    UString probe = (rootLen == 0 || path.size() <= rootLen) ? UString() : path;
    // "file:" names the streams of an existing file (a colon is an ordinary character, so
    // only when nothing has that very name); the root folder resolves it.
    if (!probe.empty() && probe.back() == u':' && !LookUp(probe).exists &&
        LookUp(probe.substr(0, probe.size() - 1)).exists)
        probe.clear();

    PathKind kind;
    while (!probe.empty()) {
        // Nothing on the way exists: "/nosuch" has shrunk to "/", so the top directory is bound
        // instead of failing.
        if (probe.size() <= rootLen) {
            whole = path.substr(0, rootLen);
            probe.clear();
            break;
        }
        // A probe with a closing slash is accepted only if it can be listed. Otherwise the slash
        // goes and the bare name is looked up next, which is how an archive file in the middle of
        // a path is found.
        if (probe.back() == u'/') {
            if (CanList(probe)) {
                kind.exists = kind.folder = true;
                break;
            }
            probe.pop_back();
            continue;
        }
        kind = LookUp(probe);
        if (kind.exists)
            break;
        const size_t slash = probe.rfind(u'/');
        if (slash == UString::npos)
            probe.clear();
        else
            probe.resize(slash + 1);
    }

    ComPtr<RootFolder> root = RootFolder::Create();
    // Opens the folder before closing any level. Success without a folder leaves the panel where
    // it is and still returns S_OK.
    auto bindByName = [&](const UString& name) -> HRESULT {
        ComPtr<IPanelFolder> folder;
        TN_RINOK(root->OpenChildByName(name.c_str(), folder.Out()));
        if (!folder)
            return S_OK;
        CloseAllLevels();
        SetNewFolder(folder);
        return S_OK;
    };

    if (probe.empty())
        return bindByName(whole);
    if (kind.folder) {
        if (probe.back() != u'/')
            probe += u'/';
        return bindByName(probe);
    }
    const UString folderPart = PosixPath::FolderPart(probe);
    const UString fileName = PosixPath::NamePart(probe);
    // Pipes, sockets and devices are not opened, and without an archive opener no file is; the
    // panel then shows the folder that holds the file.
    if (fileName.empty() || kind.special || !m_services.archiveOpener)
        return bindByName(folderPart);

    ComPtr<IPanelFolder> parent;
    TN_RINOK(root->OpenChildByName(folderPart.c_str(), parent.Out()));
    if (!parent)
        return S_OK;
    // The archive opens into locals while the old levels are still in place. They close only once
    // the outcome is known, so an error returns with the panel unmoved.
    ArchiveLevel level;
    ComPtr<IPanelFolder> arcRoot;
    const HRESULT hr = OpenArchiveIn(parent, FolderPathOf(parent.Get()), fileName, archiveType,
                                     level, arcRoot, result);
    // S_FALSE alone does not settle that the file is no archive. When the details call for a
    // report, the code is returned below for the caller to show.
    if (hr == S_FALSE &&
        !ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage)) {
        // Not an archive: the panel shows the folder that holds the file.
        CloseAllLevels();
        SetNewFolder(parent);
        return S_OK;
    }
    TN_RINOK(hr);
    CloseAllLevels();
    SetNewFolder(parent);
    PushLevel(std::move(level), arcRoot);
    UString rest = path.substr(std::min(path.size(), probe.size()));
    while (!rest.empty() && rest[0] == u'/') rest.erase(0, 1);
    return Descend(rest, result);
}

// Fills level and root without changing the panel; the caller pushes them on success.
// shownFolderPath leads through the enclosing archives and is what messages and virtualPath use,
// while the request also carries the parent folder's own path. For a file at the top of "/u/a.zip"
// the first is "/u/a.zip/" and the second is empty.
HRESULT Panel::OpenArchiveIn(const ComPtr<IPanelFolder>& parent, const UString& shownFolderPath,
                             const UString& name, UStringView archiveType, ArchiveLevel& level,
                             ComPtr<IPanelFolder>& root, OpenArchiveResult& result) {
    if (!m_services.archiveOpener)
        return S_FALSE;
    ArchiveOpenRequest request;
    request.parentFolder = parent;
    request.parentFolderPath = FolderPathOf(parent.Get());
    request.archiveName = name;
    request.filePath = shownFolderPath + name;
    request.forcedType = UString(archiveType);

    // Only a file in a disk folder can be examined with stat. For a nested archive fileKnown stays
    // as it was, and FirstChangedLevel passes over levels without it. A failing stat is no error
    // here: the opener is still asked.
    if (FolderKindOf(FolderTypeIdOf(parent.Get())) == FolderKind::FS) {
        struct stat st;
        const AString native = UToUtf8(request.parentFolderPath + name);
        if (stat(native.c_str(), &st) == 0) {
            // Folders, pipes and devices are never read as archives (a pipe would block).
            if (!S_ISREG(st.st_mode))
                return S_FALSE;
            // Size and time are taken before the opener reads the file, so a write that happens
            // during the opening shows up later as a change.
            level.fileKnown = true;
            level.size = uint64_t(st.st_size);
            level.mTime = FileTime::FromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
            // The Unix mode goes into the upper 16 bits: a regular file with permissions 0644 has
            // mode 0x81A4 and gives 0x81A48000.
            level.attrib = 0x8000u | (uint32_t(st.st_mode) << 16);
        }
    }

    result.archivePath = request.filePath;
    ArchiveOpenResult opening;
    const HRESULT hr = m_services.archiveOpener->OpenAsArchive(request, opening);
    // These are copied before hr is checked, because the decision whether a failure is reported
    // depends on them.
    result.encrypted = opening.encrypted;
    result.recognised = opening.recognised;
    result.errorMessage = opening.errorMessage;
    if (hr != S_OK)
        return hr;
    if (!opening.rootFolder)
        return E_FAIL;
    level.parentFolder = parent;
    level.parentFolderPath = request.parentFolderPath;
    level.archiveName = name;
    level.virtualPath = request.filePath;
    level.state = std::move(opening.state);
    root = opening.rootFolder;
    result.archiveIsOpened = true;
    // An archive can open and still come with an error text. The text is kept under the path of
    // its file, on a new line if there is a message already.
    if (!opening.errorMessage.empty())
        result.openedMessage += (result.openedMessage.empty() ? UString() : UString(u"\n")) +
                                request.filePath + u"\n" + opening.errorMessage;
    return S_OK;
}

// The flat view setting of archives takes over at the first level only; a nested archive keeps the
// current one.
void Panel::PushLevel(ArchiveLevel level, const ComPtr<IPanelFolder>& root) {
    if (m_levels.empty())
        m_flat = m_flatInArchives;
    m_levels.push_back(std::move(level));
    SetNewFolder(root);
}

// Gives the outermost level whose file vanished or has another size or time, or the number of
// levels when there is none. Everything inside a changed archive is stale with it, so BindToPath
// closes from this index inwards: 0 with two levels open closes both.
size_t Panel::FirstChangedLevel() const {
    for (size_t i = 0; i < m_levels.size(); i++) {
        const ArchiveLevel& l = m_levels[i];
        if (!l.fileKnown)
            continue;
        struct stat st;
        const AString native = UToUtf8(l.parentFolderPath + l.archiveName);
        if (stat(native.c_str(), &st) != 0 || uint64_t(st.st_size) != l.size ||
            !(FileTime::FromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec)) == l.mTime))
            return i;
    }
    return m_levels.size();
}

bool Panel::ArchiveChangedOnDisk() const {
    return FirstChangedLevel() < m_levels.size();
}

// The level is pushed only after the archive opened, so a failure leaves the panel as it was.
// Refreshing the list and showing messages are up to the caller.
HRESULT Panel::OpenItemAsArchive(UStringView name, UStringView archiveType,
                                 OpenArchiveResult& result) {
    result = OpenArchiveResult();
    if (!m_folder)
        return S_FALSE;
    ProcessingPause pause(*this);
    try {
        ArchiveLevel level;
        ComPtr<IPanelFolder> root;
        TN_RINOK(OpenArchiveIn(m_folder, CurrentPath(), UString(name), archiveType, level, root,
                               result));
        PushLevel(std::move(level), root);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Goes to the folder an item really lies in and puts the focus on that item. S_FALSE without a
// bind means that the list offers no such location, or that the index is the negative one of "..";
// OpenItem then tries its other ways.
HRESULT Panel::GoToItemLocation(int32_t index) {
    auto located = m_folder.As<IFolderItemLocation>();
    if (!located || index < 0 || uint32_t(index) >= m_list.ItemCount())
        return S_FALSE;
    BSTR folder = nullptr, name = nullptr;
    // Either string may be set when the other is not. SysFreeString accepts null, so both are
    // freed without a test.
    if (located->ItemLocation(uint32_t(index), &folder, &name) != S_OK || !folder || !name) {
        SysFreeString(folder);
        SysFreeString(name);
        return S_FALSE;
    }
    ListSelectionState state;
    const UString path(folder, SysStringLen(folder));
    state.focusedName.assign(name, SysStringLen(name));
    SysFreeString(folder);
    SysFreeString(name);
    OpenArchiveResult result;
    const HRESULT hr = BindToPath(path, UStringView(), result);
    // On a failure the panel stays on the results.
    if (!Failed(hr))
        (void)RefreshList(state);
    if (!result.archivePath.empty() &&
        ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage))
        ReportOpenFailure(hr, result);
    else if (Failed(hr) && hr != E_ABORT && m_services.host)
        m_services.host->ShowError(hr);
    return hr;
}

// Tries the item's own location, then a folder or "..", then an archive. S_FALSE tells the caller
// that the panel did not open the item and has reported nothing, so another program may take it.
HRESULT Panel::OpenItem(int32_t index, bool tryOutside, UStringView archiveType) {
    if (const HRESULT located = GoToItemLocation(index); located != S_FALSE)
        return located;
    if (index < 0 || (uint32_t(index) < m_list.ItemCount() && m_list.IsFolderItem(uint32_t(index))))
        return OpenChildFolder(index);
    if (uint32_t(index) >= m_list.ItemCount())
        return S_FALSE;
    const UString name = m_list.ItemRelativeName(uint32_t(index));
    // Documents and programs go to their own program, which the panel cannot start.
    if (tryOutside && HasExtensionIn(name, kExternalFirstExtensions))
        return S_FALSE;
    OpenArchiveResult result;
    const HRESULT hr = OpenItemAsArchive(name, archiveType, result);
    if (hr == S_OK) {
        (void)RefreshList(ListSelectionState());
        ReportOpenedMessage(result);
        return S_OK;
    }
    if (ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage)) {
        ReportOpenFailure(hr, result);
        // The failure has been shown already. S_FALSE would make the caller treat the item as one
        // the panel left alone, so it becomes E_FAIL.
        return hr == S_FALSE ? E_FAIL : hr;
    }
    return hr == E_ABORT ? E_ABORT : S_FALSE;
}

void Panel::ReportOpenedMessage(const OpenArchiveResult& result) {
    if (m_services.host && !result.openedMessage.empty())
        m_services.host->ShowErrorText(result.openedMessage);
}

void Panel::ReportOpenFailure(HRESULT hr, const OpenArchiveResult& result) {
    if (!m_services.host)
        return;
    m_services.host->ShowErrorText(
        ArchiveOpenFailureText(hr, result.archivePath, result.encrypted, result.errorMessage,
                               m_services.texts ? *m_services.texts : Texts()));
}

// Enters the path one component at a time: as a child folder, as the streams of a file, and inside
// archives also as a nested archive. It stops with S_OK at the first component that is none of
// these, so the panel ends up as deep as the path exists.
HRESULT Panel::Descend(const UString& rest, OpenArchiveResult& result) {
    size_t pos = 0;
    while (pos < rest.size() && m_folder) {
        size_t end = rest.find(u'/', pos);
        if (end == UString::npos)
            end = rest.size();
        const UString component = rest.substr(pos, end - pos);
        size_t next = end + 1;
        if (component.empty()) {
            pos = next;
            continue;
        }
        ComPtr<IPanelFolder> child;
        if (m_folder->OpenChildByName(component.c_str(), child.Out()) != S_OK)
            child = nullptr;
        const size_t colon = component.find(u':');
        // Opens the streams of the part before the colon and continues right after it. For
        // "a.txt:info" the streams of "a.txt" are entered first, and "info" is looked up in them
        // in the next round.
        if (!child && m_streams && colon != UString::npos) {
            const UString host = component.substr(0, colon);
            if (m_streams->OpenStreamsByName(host.c_str(), child.Out()) != S_OK)
                child = nullptr;
            next = pos + colon + 1;
        }
        if (!child && !m_levels.empty() && HasFileItem(m_folder.Get(), component)) {
            // A file inside an archive on the way: an archive nested in this one.
            ArchiveLevel level;
            ComPtr<IPanelFolder> root;
            OpenArchiveResult nested;
            const HRESULT hr = OpenArchiveIn(m_folder, CurrentPath(), component, UStringView(),
                                             level, root, nested);
            if (hr == S_OK) {
                PushLevel(std::move(level), root);
                if (!nested.openedMessage.empty())
                    result.openedMessage +=
                        (result.openedMessage.empty() ? UString() : UString(u"\n")) +
                        nested.openedMessage;
                // Counted from end, not taken from next, because the stream attempt above may have
                // set next to the middle of this component.
                pos = end + 1;
                continue;
            }
            // Not an archive: bound as deep as the path exists.
            if (!ArchiveOpenNeedsReport(hr, nested.encrypted, nested.recognised,
                                        nested.errorMessage))
                return S_OK;
            // The caller is to report the nested archive, so its result replaces the outer one.
            // That an outer archive did open is carried over.
            nested.archiveIsOpened = result.archiveIsOpened;
            result = nested;
            return hr;
        }
        if (!child)
            return S_OK;
        SetNewFolder(child);
        pos = next;
    }
    return S_OK;
}

// Takes one pair of enclosing double quotes off the path. The list is refreshed even when the bind
// failed, since a nested archive that does not open leaves the panel part of the way down.
HRESULT Panel::BindToPathAndRefresh(UStringView pathIn) {
    UString path(pathIn);
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"')
        path = path.substr(1, path.size() - 2);
    OpenArchiveResult result;
    const HRESULT hr = BindToPath(path, UStringView(), result);
    (void)RefreshList(ListSelectionState());
    ReportOpenedMessage(result);
    if (!result.archivePath.empty() &&
        ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage))
        ReportOpenFailure(hr, result);
    return hr;
}

HRESULT Panel::BindToTypedPath(UStringView text) {
    UStringView bare = text;
    if (bare.size() >= 2 && bare.front() == u'"' && bare.back() == u'"')
        bare = bare.substr(1, bare.size() - 2);
    // A name ending in ":" is a relative file's streams, never one of the root's names.
    if (!bare.empty() && bare.front() != u'/' && bare.front() != u'~' && bare.back() != u':') {
        ComPtr<IPanelFolder> folder;
        const HRESULT hr =
            RootFolder::Create()->OpenChildByName(UString(bare).c_str(), folder.Out());
        // E_INVALIDARG is how the root folder says that the text is none of its names; the text is
        // then resolved as a path below. Any other answer is final, failures included.
        if (hr != E_INVALIDARG) {
            if (hr == S_OK && folder) {
                CloseAllLevels();
                SetNewFolder(folder);
            }
            (void)RefreshList(ListSelectionState());
            if (Failed(hr) && m_services.host)
                m_services.host->ShowErrorText(
                    ReplaceArg0(Text(TextId::CannotFind), UString(bare)) + u"\n" +
                    ErrorTextForResult(hr));
            return hr;
        }
    }
    const UString home = m_services.homeFolder.empty() ? HomeFolder() : m_services.homeFolder;
    const UString path = ResolveTypedPath(text, CurrentPath(), home);
    if (path.empty()) {
        if (m_services.host)
            m_services.host->ShowErrorText(ReplaceArg0(Text(TextId::CannotFind), UString(text)));
        return S_FALSE;
    }
    OpenArchiveResult result;
    const HRESULT hr = BindToPath(path, UStringView(), result);
    (void)RefreshList(ListSelectionState());
    ReportOpenedMessage(result);
    if (!result.archivePath.empty() &&
        ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage)) {
        ReportOpenFailure(hr, result);
    } else if (Failed(hr) && hr != E_ABORT && m_services.host) {
        // Nothing could be bound: say so rather than leave the panel silently as it was.
        m_services.host->ShowErrorText(ReplaceArg0(Text(TextId::CannotFind), path) + u"\n" +
                                       ErrorTextForResult(hr));
    }
    return hr;
}

// Applies to disk folders outside archives only. True means that the panel has moved and its list
// is refreshed, so callers stop there.
bool Panel::LeaveVanishedFolder() {
    if (!m_levels.empty() || m_list.Kind() != FolderKind::FS)
        return false;
    const UString path = CurrentPath();
    if (path.empty() || path.front() != u'/')
        return false;
    struct stat st;
    // Only a missing path or a file in its place counts as vanished. Other errors, such as denied
    // access, leave the panel where it is.
    const bool vanished = stat(UToUtf8(path).c_str(), &st) != 0
                              ? (errno == ENOENT || errno == ENOTDIR)
                              : !S_ISDIR(st.st_mode);
    if (!vanished)
        return false;
    // The folder was deleted (or replaced by a file) from outside: go to the nearest
    // parent that can still be listed, as a vanished archive does, and say why.
    UString parent = path;
    // From "/u/a/b/" the loop tries "/u/a/", then "/u/", and ends at "/" at the latest, even if
    // that cannot be listed.
    while (parent.size() > 1) {
        parent.pop_back();
        parent = PosixPath::FolderPart(parent);
        if (CanList(parent))
            break;
    }
    OpenArchiveResult unused;
    if (Failed(BindToPath(parent, UStringView(), unused)))
        return false;
    (void)RefreshList(ListSelectionState());
    if (m_services.host)
        m_services.host->StatusNote(ReplaceArg0(Text(TextId::FolderGone), path));
    return true;
}

// Takes the fallback path and the name to focus from the shown path before the folder changes. For
// "/u/docs/" these are "/u/" and "docs", so the focus lands on the folder just left; a path such
// as "/u/a.txt:" gives "a.txt" in the same way.
void Panel::OpenParentFolder() {
    const UString path = CurrentPath();
    UString parentPath = path;
    UString focus;
    if (!path.empty() && (path.back() == u'/' || path.back() == u':')) {
        // Above "/" there is only the root list, which has no path; its entry to focus is "/"
        // itself.
        if (path == u"/") {
            focus = path;
            parentPath.clear();
        } else {
            const UString s = path.substr(0, path.size() - 1);
            const size_t slash = s.rfind(u'/');
            if (slash == UString::npos) {
                parentPath.clear();
                focus = s;
            } else {
                parentPath = s.substr(0, slash + 1);
                focus = s.substr(slash + 1);
            }
        }
    }
    ComPtr<IPanelFolder> parent;
    if (m_folder && m_folder->OpenParent(parent.Out()) == S_OK && parent) {
        SetNewFolder(parent);
    } else if (!m_levels.empty()) {
        // A folder without a parent inside an archive is the archive's top. Closing the level
        // brings back the folder it was opened from, with the focus on the archive file.
        focus = m_levels.back().archiveName;
        CloseOneLevel();
    } else {
        OpenArchiveResult unused;
        (void)BindToPath(parentPath, UStringView(), unused);
    }
    ListSelectionState state;
    state.focusedName = focus;
    (void)RefreshList(state);
}

void Panel::OpenDrivesFolder() {
    CloseAllLevels();
    ComPtr<FSDrives> drives = FSDrives::Create();
    SetNewFolder(ComPtr<IPanelFolder>(drives.Get()));
    (void)RefreshList(ListSelectionState());
}

// A negative index stands for the ".." entry. Success without a child leaves the panel unchanged.
HRESULT Panel::OpenChildFolder(int32_t index) {
    if (index < 0) {
        OpenParentFolder();
        return S_OK;
    }
    if (!m_folder)
        return S_OK;
    ComPtr<IPanelFolder> child;
    const HRESULT hr = m_folder->OpenChild(uint32_t(index), child.Out());
    if (hr != S_OK) {
        if (m_services.host && hr != E_ABORT)
            m_services.host->ShowError(hr);
        return hr;
    }
    if (!child)
        return S_OK;
    SetNewFolder(child);
    (void)RefreshList(ListSelectionState());
    return S_OK;
}

void Panel::SetBookmark(size_t n) {
    if (m_services.lists)
        m_services.lists->SetBookmark(n, CurrentPath());
}

void Panel::OpenBookmark(size_t n) {
    const UString path = m_services.lists ? m_services.lists->Bookmark(n) : UString();
    (void)BindToPathAndRefresh(path);
}

// Works on one item at most, and on the shown folder itself when there is none. A folder without
// the streams interface is served by path: a.txt in "/u/" binds "/u/a.txt:", and the folder itself
// binds "/u:".
HRESULT Panel::OpenAltStreams() {
    const std::vector<uint32_t> items = m_list.OperatedIndices();
    if (items.size() > 1)
        return S_OK;
    if (m_streams) {
        ComPtr<IPanelFolder> streams;
        TN_RINOK(
            m_streams->OpenStreams(items.empty() ? kFolderSelfIndex : items[0], streams.Out()));
        if (!streams)
            return S_OK;
        SetNewFolder(streams);
        return RefreshList(ListSelectionState());
    }
    UString path = CurrentPath();
    if (items.empty()) {
        if (path.size() > 1 && path.back() == u'/')
            path.pop_back();
    } else {
        path += m_list.ItemRelativeName(items[0]);
    }
    return BindToPathAndRefresh(path + u":");
}

// The flag test comes first, so no automatic refresh can replace the items while a bind or an
// operation has processing switched off.
void Panel::Tick() {
    if (!m_timerProcessing || !m_autoRefresh || !m_folder)
        return;
    if (LeaveVanishedFolder())
        return;
    ComPtr<IFolderChangeWatch> watch = m_folder.As<IFolderChangeWatch>();
    if (!watch)
        return;
    int32_t changed = 0;
    if (watch->PollChanged(&changed) != S_OK || !changed)
        return;
    // True marks a refresh of the same place: it adds nothing to the history and skips the check
    // for a rewritten archive file.
    const HRESULT hr = RefreshKeepingSelection(true);
    if (Failed(hr) && m_services.host && hr != E_ABORT)
        m_services.host->ShowError(hr);
}

// The host is told that the list was rebuilt whatever the refresh returned, and also when there is
// no folder, so its view follows the list in each case.
HRESULT Panel::RefreshList(const ListSelectionState& state, bool afterChange) {
    if (!m_folder) {
        m_list.SetFolder(nullptr);
        if (m_services.host)
            m_services.host->ListRebuilt();
        return S_OK;
    }
    if (!afterChange) {
        const UString path = CurrentPath();
        // The root list has no path: it is no place to go back to.
        if (m_services.lists && !path.empty())
            m_services.lists->AddToHistory(path);
        if (m_services.host)
            m_services.host->PathShown(path);
    }
    HRESULT hr;
    {
        // The inner scope ends the pause before the host is told, so ListRebuilt runs with the
        // flags as the caller had them.
        ProcessingPause pause(*this);
        hr = m_list.Refresh(state, m_flat);
    }
    if (m_services.host)
        m_services.host->ListRebuilt();
    return hr;
}

// Leaving a vanished folder has already refreshed the list, and its old selection means nothing in
// the new place, so that ends the call.
HRESULT Panel::RefreshKeepingSelection(bool afterChange) {
    if (LeaveVanishedFolder())
        return S_OK;
    // Taken before anything is bound again, because a bind gives the list another folder.
    const ListSelectionState state = m_list.SaveState();
    if (!afterChange && ArchiveChangedOnDisk()) {
        // The archive file was rewritten: open it again rather than list stale items.
        OpenArchiveResult result;
        // CurrentPath is worked out before BindToPath closes the stale levels, so it still names
        // the place inside the archive, and the same place is opened again.
        const HRESULT hr = BindToPath(CurrentPath(), UStringView(), result);
        const HRESULT refreshed = RefreshList(state);
        if (!result.archivePath.empty() &&
            ArchiveOpenNeedsReport(hr, result.encrypted, result.recognised, result.errorMessage)) {
            // Said once, here; the caller has nothing more to show.
            ReportOpenFailure(hr, result);
            return refreshed;
        }
        return Failed(hr) ? hr : refreshed;
    }
    return RefreshList(state, afterChange);
}

void Panel::SetListMode(ListMode mode) {
    m_listMode = mode;
    if (m_services.host)
        m_services.host->ListModeChanged();
}

void Panel::SelectAll(bool on) {
    m_list.SelectAll(on);
    if (m_services.host)
        m_services.host->SelectionChanged();
}

void Panel::InvertSelection() {
    for (uint32_t i = 0; i < m_list.ItemCount(); i++) m_list.SetSelected(i, !m_list.IsSelected(i));
    if (m_services.host)
        m_services.host->SelectionChanged();
}

void Panel::InsertMark() {
    m_list.ToggleFocusedAndAdvance();
    if (m_services.host)
        m_services.host->SelectionChanged();
}

void Panel::SortBy(PROPID id) {
    m_list.SortBy(id);
    if (m_services.host)
        m_services.host->Resorted();
}

// The timestamp level belongs to this list, while the UTC setting is made on the ItemList class
// and so is shared by the lists.
void Panel::SetTimeDisplay(int level, bool utc) {
    m_list.SetTimestampLevel(level);
    ItemList::SetUtcDisplay(utc);
    if (m_services.host)
        m_services.host->CellsChanged();
}

void Panel::ToggleFlatView() {
    SetFlatView(!m_flat);
    const HRESULT hr = RefreshKeepingSelection();
    if (Failed(hr) && hr != E_ABORT && m_services.host)
        m_services.host->ShowError(hr);
}

// Gives the item index, -1 for the ".." row and -2 when no row has the focus. Callers therefore
// test for less than -1 to find that there is nothing to act on.
int32_t Panel::FocusedItem() const {
    const int32_t row = m_list.FocusedRow();
    return row >= 0 && size_t(row) < m_list.RowCount() ? m_list.RowItem(size_t(row)) : -2;
}

// Keeps the folder path and the name beside the index, so that the item can be found again after
// the list was rebuilt. The ".." entry has no identity.
PanelItemIdentity Panel::IdentityOf(int32_t item) const {
    if (item < 0 || uint32_t(item) >= m_list.ItemCount())
        return {};
    return {CurrentPath(), m_list.ItemRelativeName(uint32_t(item)), item};
}

// The remembered index is tried first, which also picks the right one among items of equal names.
// Only when another name is there are all items searched: if an earlier item was deleted, number 5
// is found as number 4. In another folder nothing matches.
int32_t Panel::FindItem(const PanelItemIdentity& identity) const {
    if (identity.item < 0 || identity.folderPath != CurrentPath())
        return -1;
    const uint32_t count = m_list.ItemCount();
    if (uint32_t(identity.item) < count &&
        m_list.ItemRelativeName(uint32_t(identity.item)) == identity.relativeName)
        return identity.item;
    for (uint32_t i = 0; i < count; i++)
        if (m_list.ItemRelativeName(i) == identity.relativeName)
            return int32_t(i);
    return -1;
}

HRESULT Panel::OpenOperated() {
    std::vector<uint32_t> items = m_list.OperatedIndices();
    const int32_t focused = FocusedItem();
    if (items.empty()) {
        if (focused < -1)
            return S_FALSE;
        // Nothing marked: the focused item, which may be "..".
        return OpenItem(focused, true, UStringView());
    }
    if (items.size() > kMaxItemsToOpen) {
        if (m_services.host)
            m_services.host->ShowErrorText(Text(TextId::TooManyItems));
        return S_FALSE;
    }
    // One folder or archive changes what the panel shows: the focused item goes first
    // when it is one of the operated ones, and opening stops once the folder changed.
    if (focused >= 0) {
        const auto it = std::find(items.begin(), items.end(), uint32_t(focused));
        // Brings the focused item to the front and keeps the order of the others: 2, 5, 7 with 5
        // focused becomes 5, 2, 7.
        if (it != items.end())
            std::rotate(items.begin(), it, it + 1);
    }
    // Used only to compare addresses. The indices in items belong to this folder and would name
    // other things in a different one.
    const IPanelFolder* before = m_folder.Get();
    HRESULT last = S_FALSE;
    for (uint32_t item : items) {
        last = OpenItem(int32_t(item), true, UStringView());
        if (m_folder.Get() != before || last == E_ABORT)
            break;
    }
    return last;
}

// Without the outside attempt, a file whose extension normally sends it to its own program is
// opened as an archive too. The hint is passed on as the archive type.
HRESULT Panel::OpenFocusedInside(UStringView hint) {
    const int32_t item = FocusedItem();
    if (item < -1)
        return S_FALSE;
    return OpenItem(item, false, hint);
}

// Picks its target as OpenAltStreams does. For a disk folder without the streams interface it
// opens the streams folder as a trial and drops it again, so the panel does not move.
bool Panel::CanOpenAltStreams() const {
    const std::vector<uint32_t> items = m_list.OperatedIndices();
    if (items.size() > 1 || !m_folder)
        return false;
    if (m_streams) {
        int32_t yes = 0;
        return m_streams->CanOpenStreams(items.empty() ? kFolderSelfIndex : items[0], &yes) ==
                   S_OK &&
               yes != 0;
    }
    if (m_list.Kind() != FolderKind::FS)
        return false;
    // The streams of a file on disk are the folder "file:" that the root folder resolves;
    // where that folder kind is missing the command has nothing to open.
    UString path = CurrentPath();
    if (items.empty()) {
        if (path.size() > 1 && path.back() == u'/')
            path.pop_back();
    } else {
        path += m_list.ItemRelativeName(items[0]);
    }
    ComPtr<RootFolder> root = RootFolder::Create();
    ComPtr<IPanelFolder> streams;
    return root->OpenChildByName((path + u":").c_str(), streams.Out()) == S_OK && streams;
}

// Empty when the focus is on a file, on ".." or nowhere; otherwise the path ends with a slash.
UString Panel::FocusedSubfolderPath() const {
    const int32_t item = FocusedItem();
    if (item < 0 || !m_list.IsFolderItem(uint32_t(item)))
        return {};
    UString path = CurrentPath();
    if (!path.empty() && path.back() != u'/')
        path.push_back(u'/');
    return path + m_list.ItemRelativeName(uint32_t(item)) + u"/";
}

PanelFacts Panel::Facts() const {
    PanelFacts f;
    const std::vector<uint32_t> operated = m_list.OperatedIndices();
    f.numOperated = int(operated.size());
    f.oneFile = operated.size() == 1 && !m_list.IsFolderItem(operated[0]);
    f.fsFolder = m_list.Kind() == FolderKind::FS;
    f.readOnly = IsReadOnly();
    f.hashFolder = IsHashFolder();
    f.canHaveStreams = f.fsFolder;
    return f;
}

// Without a texts service a default Texts answers. That object is gone on return, so the text is
// returned by value.
UString Panel::Text(uint32_t id) const {
    return (m_services.texts ? *m_services.texts : Texts()).Text(id);
}
