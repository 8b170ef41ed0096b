/*
 * Presents one directory, or in flat mode the tree below it, as a panel folder. Create opens and
 * watches the path, and Reload scans it into m_items, with the names packed into m_namePool and
 * the subfolder paths in m_prefixes. The other methods work by index on these, so indexes and the
 * pointers handed out last until the next Reload. Creating, renaming, deleting and copying act on
 * the disk alone and leave the list as it was. Item comments come from a file in the folder, which
 * is read when first needed and rewritten on each change.
 */
#include "folders/FSFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "folders/FSCopy.h"
#include "folders/FSDrives.h"
#include "folders/IconKeys.h"
#include "folders/NameCompare.h"
#include "folders/PosixCalls.h"
#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"

using namespace folder_disk;

namespace {

// The order is the column index. The prefix must stay last, because it is offered in flat mode
// alone and kColumnsNormal counts the 13 entries before it.
constexpr PROPID kColumns[] = {
    kpidName,     kpidSize,  kpidMTime, kpidCTime,   kpidATime,      kpidChangeTime,  kpidAttrib,
    kpidPackSize, kpidINode, kpidLinks, kpidComment, kpidNumSubDirs, kpidNumSubFiles, kpidPrefix};
constexpr uint32_t kColumnsNormal = 13;

// A text of nothing but blanks gives an empty string, which SetItemProp treats as a removal.
UString TrimBlanks(UStringView s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) b++;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) e--;
    return UString(s.substr(b, e - b));
}

// Compares with "<" instead of subtracting, since a difference of unsigned 64-bit values could
// wrap or be cut off in an int.
template <class T>
int Cmp(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Folder operations turn an out-of-memory exception into a result.
template <class F>
HRESULT Guarded(F&& f) {
    // Other exceptions pass through; the callable must return an HRESULT.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

HRESULT FSFolder::Create(UStringView path, ComPtr<FSFolder>& out) {
    out = nullptr;
    // Without this check Initialise would turn the empty path into "/" and open the root.
    if (path.empty())
        return E_INVALIDARG;
    return Guarded([&] {
        ComPtr<FSFolder> f = MakeCom<FSFolder>();
        const HRESULT hr = f->Initialise(path);
        if (hr != S_OK)
            return hr;
        // The folder is handed over after it has opened, so on failure out stays null.
        out = std::move(f);
        return S_OK;
    });
}

FSFolder::~FSFolder() = default;

HRESULT FSFolder::Initialise(UStringView path) {
    m_path = UString(path);
    if (m_path.empty() || m_path.back() != u'/')
        m_path += u'/';
    if (m_watch.Watch(m_path) && m_watch.IsWatched())
        return S_OK;
    // errno is saved at once because the listing test below may overwrite it, and the watch error
    // is the one to report.
    const int err = errno;
    // Not watchable (the watch limit, for example): still usable when it can be listed.
    if (!CanListFolder(UToUtf8(m_path)))
        return HResultFromErrno(err);
    return S_OK;
}

HRESULT FSFolder::PollChanged(int32_t* changed) {
    const bool c = m_watch.PollChanged();
    if (changed)
        *changed = c ? 1 : 0;
    return S_OK;
}

HRESULT FSFolder::Reload() {
    // The pending change notice is taken before the scan and dropped, as the scan will see that
    // change. Polling afterwards could swallow a change the scan had missed.
    return Guarded([&] {
        (void)m_watch.PollChanged();
        // These lists refer to each other by index and offset, so they must be emptied together.
        m_items.clear();
        m_names.clear();
        m_namePool.clear();
        m_prefixes.clear();
        // The next request for a comment reads the file again, which picks up edits made by other
        // programs.
        m_commentsLoaded = false;
        m_commentsError = 0;
        m_comments.Clear();
        // A parent index of -1 marks the items of the folder itself, which have no prefix.
        EnumerateLevel(-1, UString());
        return S_OK;
    });
}

void FSFolder::EnumerateLevel(int32_t parentIndex, const UString& prefix) {
    // The subfolders found by this call will occupy m_prefixes from here up to end.
    const size_t firstPrefix = m_prefixes.size();
    const AString dirPath = UToUtf8(m_path + prefix);
    ScanFolder(dirPath, [&](const ScannedEntry& e) {
        FSItem item;
        const UString name = Utf8ToU(e.name);
        // Offsets are stored instead of pointers because the pool may move in memory as it grows.
        // The offset has to be taken before the name is appended.
        m_names.push_back(NameSpan{uint32_t(m_namePool.size()), uint32_t(name.size())});
        m_namePool += name;
        item.parentIndex = parentIndex;
        item.attrib = AttribFromMode(e.mode, name, e.linkToFolder, e.compressed);
        // A folder shows no size of its own; ComputeItemTotals fills it in on request.
        item.size = item.IsFolder() ? 0 : e.size;
        item.packSize = e.packSize;
        item.cTime = e.cTime;
        item.cTimeDefined = e.cTimeDefined;
        item.aTime = e.aTime;
        item.mTime = e.mTime;
        item.changeTime = e.changeTime;
        item.fileIndex = e.inode;
        item.numLinks = e.numLinks;
        item.reparse = e.linkRecord;
        // Linked folders are not walked in flat view: a link may point back up the tree.
        if (m_flat && S_ISDIR(e.mode))
            m_prefixes.push_back(prefix + name + u"/");
        m_items.push_back(std::move(item));
    });
    if (!m_flat)
        return;
    // The end is fixed before descending, since deeper levels append to the same list. With
    // folders a and b, where a holds c, the prefixes are "a/", "b/" and then "a/c/". This call
    // walks the first two, and the call for "a/" walks the third.
    const size_t end = m_prefixes.size();
    for (size_t k = firstPrefix; k < end; k++) {
        // This has to be a copy: the recursive call appends to m_prefixes, which may reallocate
        // and leave a reference dangling.
        const UString p = m_prefixes[k];
        EnumerateLevel(int32_t(k), p);
    }
}

HRESULT FSFolder::ItemCount(uint32_t* count) {
    *count = uint32_t(m_items.size());
    return S_OK;
}

// In flat mode this is a path such as "a/c/x.txt", otherwise the bare name. It is also the key
// under which comments are looked up.
UString FSFolder::RelativePath(uint32_t index) const {
    const FSItem& item = m_items[index];
    if (item.parentIndex < 0)
        return UString(ItemName(index));
    return m_prefixes[size_t(item.parentIndex)] + UString(ItemName(index));
}

void FSFolder::LoadComments() {
    // Set before reading so that a failure is remembered too and the file is not read again for
    // every item shown.
    m_commentsLoaded = true;
    m_commentsError = 0;
    m_comments.Clear();
    const AString file = UToUtf8(m_path + kCommentFileName);
    std::string bytes;
    const ReadFileResult r = ReadWholeFile(file, CommentList::kMaxFileSize, bytes);
    // No comment file simply means no comments. The other failures set m_commentsError, which
    // makes SetItemProp refuse to write, so a file that could not be read or parsed is not
    // overwritten with a partial list.
    if (r == ReadFileResult::Missing)
        return;
    if (r == ReadFileResult::TooLarge)
        m_commentsError = EFBIG;
    else if (r != ReadFileResult::Ok)
        m_commentsError = EIO;
    else if (!m_comments.Parse(bytes))
        m_commentsError = EILSEQ;
}

HRESULT FSFolder::WriteComments() {
    const AString file = UToUtf8(m_path + kCommentFileName);
    const bool ok = WriteFileReplacing(file, m_comments.Serialize());
    // Saved right after the write, before another call can change errno.
    const int err = errno;
    // Read again either way: after a failure memory holds a change the file does not.
    m_commentsLoaded = false;
    return ok ? S_OK : HResultFromErrno(err);
}

HRESULT FSFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    return Guarded([&] {
        PropVariant v;
        if (index >= m_items.size()) {
            // Even a bad index leaves an initialised, empty value for the caller.
            v.Detach(value);
            return E_INVALIDARG;
        }
        const FSItem& it = m_items[index];
        switch (id) {
            case kpidName:
                v = ItemName(index);
                break;
            case kpidIsDir:
                v = it.IsFolder();
                break;
            case kpidSize:
                // A folder's size stays empty until ComputeItemTotals has run, so that "not
                // counted" differs from 0.
                if (!it.IsFolder() || it.folderStats)
                    v = it.size;
                break;
            case kpidPackSize:
                v = it.IsFolder() ? it.size : it.packSize;
                break;
            case kpidAttrib:
                v = it.attrib;
                break;
            case kpidCTime:
                if (it.cTimeDefined)
                    v = it.cTime;
                break;
            case kpidATime:
                v = it.aTime;
                break;
            case kpidMTime:
                v = it.mTime;
                break;
            case kpidChangeTime:
                v = it.changeTime;
                break;
            case kpidComment: {
                // Reading waits until a comment is asked for, so a listing without comments does
                // not touch the file.
                if (!m_commentsLoaded)
                    LoadComments();
                if (const UString* c = m_comments.Find(RelativePath(index)))
                    v = VisibleComment(*c);
                break;
            }
            case kpidPrefix:
                if (m_flat && it.parentIndex >= 0)
                    v = m_prefixes[size_t(it.parentIndex)];
                break;
            case kpidNumSubDirs:
                // The counts exist after ComputeItemTotals; before that the value stays empty.
                if (it.IsFolder() && it.folderStats)
                    v = it.numFolders;
                break;
            case kpidNumSubFiles:
                if (it.IsFolder() && it.folderStats)
                    v = it.numFiles;
                break;
            case kpidLinks:
                v = it.numLinks;
                break;
            case kpidINode:
                v = it.fileIndex;
                break;
            case kpidIsAltStream:
                v = false;
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    });
}

HRESULT FSFolder::OpenChildByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    ComPtr<FSFolder> f;
    // The child gets its own path, watch and list, and that list is empty until its own Reload.
    TN_RINOK(Create(m_path + name + u"/", f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSFolder::OpenChild(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    // Files are refused here, so callers should check kpidIsDir first.
    if (index >= m_items.size() || !m_items[index].IsFolder())
        return E_INVALIDARG;
    ComPtr<FSFolder> f;
    TN_RINOK(Create(FullPath(index) + u"/", f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    if (m_path.empty())
        return E_INVALIDARG;
    // Above the root comes the list of drives. It is returned without its items, so the caller has
    // to Reload it.
    if (m_path == u"/") {
        ComPtr<FSDrives> drives = FSDrives::Create();
        *out = drives.Detach();
        return S_OK;
    }
    if (m_path.back() != u'/')
        return E_FAIL;
    // The last slash is cut off to find the one before it: "/a/b/" becomes "/a/b", whose last
    // slash is at 2, which leaves "/a/". For "/a/" that slash is at 0 and the parent is "/".
    UString parent = m_path.substr(0, m_path.size() - 1);
    const size_t slash = parent.rfind(u'/');
    // A relative path of one part, such as "x/", has no parent to name; the result is success with
    // a null folder.
    if (slash == UString::npos)
        return S_OK;
    parent.resize(slash + 1);
    ComPtr<FSFolder> f;
    // A parent that cannot be opened is not an error either, so callers must test the returned
    // pointer and not just the result.
    if (Create(parent, f) == S_OK)
        *out = f.Detach();
    return S_OK;
}

HRESULT FSFolder::ColumnCount(uint32_t* count) {
    *count = m_flat ? kColumnsNormal + 1 : kColumnsNormal;
    return S_OK;
}

HRESULT FSFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    // Going through ColumnCount makes index 13, the prefix, valid in flat mode alone.
    uint32_t n = 0;
    ColumnCount(&n);
    if (index >= n)
        return E_INVALIDARG;
    if (name)
        *name = nullptr;
    *id = kColumns[index];
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT FSFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    return Guarded([&] {
        PropVariant v;
        if (id == kpidPath)
            v = m_path;
        else if (id == kpidType)
            v = FolderTypeId::kFS;
        v.Detach(value);
        return S_OK;
    });
}

// A name starting with "/" is a full path and is used unchanged; anything else is placed under
// this folder.
UString FSFolder::TargetPath(const char16_t* name) const {
    UStringView n(name);
    if (!n.empty() && n[0] == u'/')
        return UString(n);
    return m_path + UString(n);
}

HRESULT FSFolder::MakeFolder(const char16_t* name, IProgressSink*) {
    return Guarded([&] {
        const UString target = TargetPath(name);
        if (CreateFolder(target))
            return S_OK;
        // An existing target is reported at once. Other failures, such as a missing parent in
        // "a/b/c", go on to the attempt that creates the whole chain.
        if (errno == EEXIST)
            return HResultFromErrno(EEXIST);
        if (!CreateFolderTree(target))
            return LastErrnoAsResult();
        return S_OK;
    });
}

HRESULT FSFolder::MakeFile(const char16_t* name, IProgressSink*) {
    return Guarded([&] {
        OutputFile file;
        if (!file.Create(TargetPath(name), false))
            return LastErrnoAsResult();
        return S_OK;
    });
}

HRESULT FSFolder::RenameItem(uint32_t index, const char16_t* newName, IProgressSink*) {
    return Guarded([&] {
        if (index >= m_items.size())
            return E_NOTIMPL;
        const FSItem& it = m_items[index];
        // In flat mode the item may lie deeper, so its prefix is put before both names and a plain
        // new name keeps it in its own folder.
        const UString folder =
            it.parentIndex < 0 ? m_path : m_path + m_prefixes[size_t(it.parentIndex)];
        const UString name(ItemName(index));
        if (!MoveFile(folder + name, folder + newName))
            return LastErrnoAsResult();
        return S_OK;
    });
}

HRESULT FSFolder::DeleteItems(const uint32_t* indices, uint32_t count, IProgressSink* progress) {
    return Guarded([&] {
        // The total is a number of items, not of bytes.
        if (progress)
            TN_RINOK(progress->ReportTotal(count));
        for (uint32_t k = 0; k < count; k++) {
            // Each index is checked when its turn comes, and the first failure ends the loop. What
            // was deleted before that stays deleted.
            if (indices[k] >= m_items.size())
                return E_INVALIDARG;
            const FSItem& it = m_items[indices[k]];
            const UString full = FullPath(indices[k]);
            const bool ok = it.IsFolder() ? RemoveFolderTree(full) : DeleteFileForce(full);
            if (!ok)
                return LastErrnoAsResult();
            if (progress) {
                const uint64_t done = k;
                TN_RINOK(progress->ReportDone(&done));
            }
        }
        return S_OK;
    });
}

HRESULT FSFolder::CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count, int32_t,
                          int32_t, const char16_t* destPath, ICopyOutSink* sink) {
    return Guarded([&] {
        // Tested before the pointers, so an empty selection succeeds even with null arguments.
        if (count == 0)
            return S_OK;
        if (!destPath || !*destPath || !indices)
            return E_INVALIDARG;
        const UStringView dest(destPath);
        // Several items need a container to go into; one full file name could not hold them all.
        // The check above makes sure dest is not empty, which back() requires.
        if (count > 1 && dest.back() != u'/' && !IsStreamDestination(dest))
            return E_INVALIDARG;
        // The full paths are collected first, so the copy works on its own strings and does not
        // depend on m_items.
        std::vector<UString> sources;
        sources.reserve(count);
        for (uint32_t k = 0; k < count; k++)
            if (indices[k] < m_items.size())  // indexes beyond the list are skipped
                sources.push_back(FullPath(indices[k]));
        if (sources.empty())
            return S_OK;
        return CopyFsItems(sources, dest, moveMode != 0, sink);
    });
}

HRESULT FSFolder::CopyIn(int32_t, const char16_t*, const char16_t**, uint32_t, IProgressSink*) {
    return E_NOTIMPL;
}

HRESULT FSFolder::ReplaceItemFromFile(uint32_t, const char16_t*, IProgressSink*) {
    return E_NOTIMPL;
}

HRESULT FSFolder::SetItemProp(uint32_t index, PROPID id, const PROPVARIANT* value, IProgressSink*) {
    return Guarded([&] {
        if (index >= m_items.size())
            return E_INVALIDARG;
        const FSItem& it = m_items[index];
        // The comment file belongs to this folder and is keyed here by plain name, so items from
        // subfolders in flat mode cannot be changed through it.
        if (it.parentIndex >= 0 || id != kpidComment)
            return E_NOTIMPL;
        UString text;
        bool remove = false;
        // An empty value removes the comment, and so does a string that is blank after trimming.
        if (value->vt == VT_EMPTY) {
            remove = true;
        } else if (value->vt == VT_BSTR) {
            // The length comes from the BSTR and not from a terminator. A null BSTR counts as an
            // empty string, for which SysStringLen returns 0.
            text = TrimBlanks(
                UStringView(value->bstrVal ? value->bstrVal : u"", SysStringLen(value->bstrVal)));
            remove = text.empty();
        } else {
            return E_INVALIDARG;
        }
        // The whole list is written back, so it must be loaded before it is changed; otherwise the
        // comments of the other items would be lost.
        if (!m_commentsLoaded)
            LoadComments();
        if (m_commentsError)
            return HResultFromErrno(m_commentsError);
        // The key is the name itself: "a " and "a" are two items with their own comments.
        const UString key(ItemName(index));
        // The check comes before the list is touched, so a text that cannot be stored changes
        // nothing. A removal stores no text and needs no check.
        if (!remove)
            if (const int err = CommentList::CheckStorable(key, text))
                return HResultFromErrno(err);
        if (remove)
            m_comments.Remove(key);
        else
            m_comments.Set(key, text);
        return WriteComments();
    });
}

HRESULT FSFolder::IconIndex(uint32_t index, int32_t* iconIndex) {
    if (index >= m_items.size())
        return E_INVALIDARG;
    *iconIndex = IconIndexForKey(IconKeyForItem(ItemName(index), m_items[index].IsFolder()));
    return S_OK;
}

HRESULT FSFolder::Duplicate(IPanelFolder** out) {
    *out = nullptr;
    ComPtr<FSFolder> f;
    // The copy shares the path alone: its list is empty until its own Reload, and the flat setting
    // is not passed on.
    TN_RINOK(Create(m_path, f));
    *out = f.Detach();
    return S_OK;
}

HRESULT FSFolder::SetFlat(int32_t flat) {
    // The item list follows at the next Reload, while ColumnCount answers by the new mode at once.
    m_flat = flat != 0;
    return S_OK;
}

HRESULT FSFolder::ComputeItemTotals(uint32_t index, IProgressSink* progress) {
    return Guarded([&] {
        // Calling this for a file is allowed and does nothing.
        if (index >= m_items.size() || !m_items[index].IsFolder())
            return S_OK;
        FolderTotals totals;
        // The totals go into a local first, so a failed or cancelled walk leaves the item as it
        // was.
        TN_RINOK(WalkFolderTotals(UToUtf8(FullPath(index)), progress, totals));
        FSItem& it = m_items[index];
        it.size = totals.size;
        it.numFolders = totals.folders;
        it.numFiles = totals.files;
        // This flag makes ItemProp show the size and both counts. The next Reload builds new
        // items, and the totals must then be computed again.
        it.folderStats = true;
        return S_OK;
    });
}

int32_t FSFolder::OrderItems(uint32_t index1, uint32_t index2, PROPID id, int32_t) {
    // An index out of range compares as equal, since there is no way to return an error.
    if (index1 >= m_items.size() || index2 >= m_items.size())
        return 0;
    switch (id) {
        case kpidName:
            return CompareNamesNatural(ItemName(index1), ItemName(index2));
        case kpidExtension:
            return CompareNamesNatural(NameExtension(ItemName(index1)),
                                       NameExtension(ItemName(index2)));
        default:
            break;
    }
    const FSItem& a = m_items[index1];
    const FSItem& b = m_items[index2];
    switch (id) {
        case kpidIsDir:
            // Folders sort before files.
            return a.IsFolder() == b.IsFolder() ? 0 : (a.IsFolder() ? -1 : 1);
        case kpidSize:
            // A folder whose totals were not computed counts as 0 here.
            return Cmp(a.size, b.size);
        case kpidPackSize:
            return Cmp(a.packSize, b.packSize);
        case kpidAttrib:
            return Cmp(a.attrib, b.attrib);
        case kpidCTime:
            return CompareFileTimes(a.cTime, b.cTime);
        case kpidATime:
            return CompareFileTimes(a.aTime, b.aTime);
        case kpidMTime:
            return CompareFileTimes(a.mTime, b.mTime);
        case kpidChangeTime:
            return CompareFileTimes(a.changeTime, b.changeTime);
        case kpidComment: {
            if (!m_commentsLoaded)
                LoadComments();
            // The pointers may be null; an item without a comment then compares as empty text.
            const UString* ca = m_comments.Find(RelativePath(index1));
            const UString* cb = m_comments.Find(RelativePath(index2));
            return CompareNoCase(ca ? VisibleComment(*ca) : UStringView(),
                                 cb ? VisibleComment(*cb) : UStringView());
        }
        case kpidPrefix:
            // Items of one folder share a parent index, so no text needs comparing. Items of the
            // top level come before those of subfolders.
            if (a.parentIndex == b.parentIndex)
                return 0;
            if (a.parentIndex < 0)
                return -1;
            if (b.parentIndex < 0)
                return 1;
            return CompareNamesNatural(m_prefixes[size_t(a.parentIndex)],
                                       m_prefixes[size_t(b.parentIndex)]);
        case kpidLinks:
            return Cmp(a.numLinks, b.numLinks);
        case kpidINode:
            return Cmp(a.fileIndex, b.fileIndex);
        default:
            return 0;
    }
}

HRESULT FSFolder::ItemNameView(uint32_t index, const char16_t** name, uint32_t* length) {
    if (index >= m_items.size()) {
        *name = nullptr;
        return E_INVALIDARG;
    }
    *name = m_namePool.data() + m_names[index].offset;
    // The length is needed to find the end, because the names follow each other in the pool
    // without separators: after "ab" and "c" the first item points at "abc" with length 2.
    if (length)
        *length = m_names[index].length;
    return S_OK;
}

HRESULT FSFolder::ItemPrefixView(uint32_t index, const char16_t** prefix, uint32_t* length) {
    *prefix = nullptr;
    if (length)
        *length = 0;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const FSItem& it = m_items[index];
    // A top-level item keeps the null pointer and length 0 set above, and that is still success.
    if (it.parentIndex >= 0) {
        const UString& p = m_prefixes[size_t(it.parentIndex)];
        *prefix = p.c_str();
        if (length)
            *length = uint32_t(p.size());
    }
    return S_OK;
}

uint64_t FSFolder::ItemSizeFast(uint32_t index) {
    // Folders give 0 here even after their totals were computed; the computed size comes from
    // ItemProp.
    if (index >= m_items.size() || m_items[index].IsFolder())
        return 0;
    return m_items[index].size;
}

HRESULT FSFolder::GetParent(uint32_t, uint32_t* parent, uint32_t* parentKind) {
    if (parent)
        *parent = kFolderSelfIndex;
    if (parentKind)
        *parentKind = kParentDir;
    return E_FAIL;
}

HRESULT FSFolder::GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                             uint32_t* propType) {
    *data = nullptr;
    *size = 0;
    *propType = 0;
    // An unknown index or property is answered with success and null data, the same as an item
    // that has no such record.
    if (index >= m_items.size() || id != kpidNtReparse)
        return S_OK;
    const std::vector<uint8_t>& r = m_items[index].reparse;
    // The pointer leads into the item's own buffer, so the caller must not free it and must not
    // use it after the next Reload.
    if (!r.empty()) {
        *data = r.data();
        *size = uint32_t(r.size());
        *propType = kRawPropBinary;
    }
    return S_OK;
}

HRESULT FSFolder::GetNumRawProps(uint32_t* count) {
    *count = 1;
    return S_OK;
}

HRESULT FSFolder::GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) {
    if (name)
        *name = nullptr;
    // Index 0 is the one raw property that GetNumRawProps announces.
    if (index != 0)
        return E_INVALIDARG;
    *id = kpidNtReparse;
    return S_OK;
}
