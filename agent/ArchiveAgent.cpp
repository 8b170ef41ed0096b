/*
 * Opens an archive file or stream as a chain of nested levels and presents it as folders and
 * per-level properties. Open fills m_chain and notes the file's size, time and write permission;
 * EnsureTree later builds one of two kinds of tree from the innermost level when the first root
 * folder is asked for. Reopen drops that tree and reads the chain and the file state again, so
 * folders must be opened anew after it. The Level methods need no tree: they combine what the
 * chain recorded with what each level's reader reports, and expect Open to have set the registry.
 */
#include "agent/ArchiveAgent.h"

#include <sys/stat.h>
#include <unistd.h>

#include "agent/ArchiveFolder.h"
#include "archive/FileOpenCallback.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/PosixPath.h"

namespace {

uint64_t DefaultBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot tell, and the result is then 0.
    if (pages <= 0 || size <= 0)
        return 0;
    // Three quarters of physical memory: 2097152 pages of 4096 bytes are 8 GiB and give 6 GiB.
    // Dividing first keeps the product from growing past the memory size itself.
    return uint64_t(pages) * uint64_t(size) / 4 * 3;
}

// One entry point for two lists: the properties of the archive as a whole, or those of its items.
HRESULT GetInfoFromReader(ArchiveReader* r, bool archiveProps, uint32_t index, BSTR* name,
                          PROPID* id, VARTYPE* type) {
    return archiveProps ? r->GetArchivePropertyInfo(index, name, id, type)
                        : r->GetPropertyInfo(index, name, id, type);
}

// Ids every level answers from the chain itself, before the reader's own list.
constexpr PROPID kChainProps[] = {kpidPath,       kpidType,         kpidErrorType, kpidOffset,
                                  kpidErrorFlags, kpidWarningFlags, kpidTailSize};

}  // namespace

ArchiveAgent::~ArchiveAgent() {
    Close();
}

// The trees were built from the innermost level, so they are let go before the chain closes its
// readers. A holder of a shared tree pointer keeps that tree in memory, but the levels behind it
// are gone. Calling this again, as the destructor may, finds nothing left to drop.
void ArchiveAgent::Close() {
    m_tree.reset();
    m_link.reset();
    m_chain.Close();
}

// Takes the snapshot that ArchiveFileChanged compares with, so it has to run at each open and
// reopen. m_fromStream must be set before, since a stream has no file to look at.
void ArchiveAgent::ReadState() {
    m_identity = FileIdentity();
    if (!m_fromStream)
        (void)m_identity.Read(m_path);
    FileInfo fi;
    if (!m_fromStream && fi.Find(m_path, true)) {
        m_fileSize = fi.size;
        m_mtime = fi.mTime;
        // Read-only means that no class of user has a write bit: 0444 & 0222 is 0, while 0644 &
        // 0222 leaves 0200.
        m_fileReadOnly = (fi.mode & 0222) == 0;
    }
}

bool ArchiveAgent::ArchiveFileChanged() const {
    if (m_fromStream)
        return false;
    FileInfo fi;
    // A file that can no longer be found counts as changed.
    if (!fi.Find(m_path, true))
        return true;
    // Both parts of the time are compared, so a change smaller than one tick is noticed too.
    return fi.size != m_fileSize || fi.mTime.ticks != m_mtime.ticks ||
           fi.mTime.ns100 != m_mtime.ns100;
}

namespace {

/// The callback for opening the file at path: the caller's own when it answers volume
/// requests, else one that opens the other volumes beside the file and passes progress
/// and password questions on to the caller's.
ComPtr<OpenCallback> FileCallback(const UString& path, ComPtr<OpenCallback> callback) {
    if (QueryAs<VolumeCallback>(callback.Get()))
        return callback;
    auto files = MakeCom<FileOpenCallback>(PosixPath::FolderPart(path), PosixPath::NamePart(path),
                                           nullptr, callback);
    // If the folder cannot be set up for volume lookup, the open goes on with the caller's own
    // callback.
    if (!files->Init())
        return callback;
    return ComPtr<OpenCallback>(files.Get());
}

}  // namespace

// Runs in a fixed order: drop the old state, check the file, take its snapshot, get the registry,
// parse the types, open the chain. The results describing the innermost level are filled in only
// after full success, but levels opened before a failure stay in the chain for the Level methods.
HRESULT ArchiveAgent::Open(ComPtr<IInStream> stream, const UString& filePath, const UString& types,
                           ComPtr<OpenCallback> callback, UString& typeName) {
    Close();
    typeName.clear();
    m_path = filePath;
    // Set before ReadState, which looks at the file only when there is no stream.
    m_fromStream = stream != nullptr;
    m_folder = PosixPath::FolderPart(filePath);
    if (!stream) {
        FileInfo fi;
        if (!fi.Find(filePath, true))
            return LastErrnoAsResult();
        if (S_ISDIR(fi.mode))
            return E_FAIL;
        if (!S_ISREG(fi.mode))
            return HResultFromErrno(ENOTSUP);  // fifos, sockets and devices are refused
    }
    ReadState();
    // A registry from SetRegistry or from an earlier Open is kept; otherwise it is started here,
    // and a failure ends the call.
    if (!m_registry)
        TN_RINOK(StartFormatRegistry(m_registry));
    OpenOptions o;
    o.registry = m_registry;
    if (!ParseOpenTypes(*m_registry, types, o.types))
        return S_FALSE;
    o.stream = stream;
    o.filePath = filePath;
    // A given stream goes with the caller's callback as it is; the lookup of sibling volumes is
    // added just for files opened by path.
    o.callback = stream ? callback : FileCallback(filePath, callback);
    const HRESULT res = m_chain.OpenChain(o);
    // Done before res is checked, because the levels opened ahead of a failure remain visible and
    // need their time too.
    if (!stream) {
        // Items without a time of their own show their level's time: a nested level has
        // the time of the item it was opened from, the others the archive file's time.
        FileTime fileTime = m_mtime;
        fileTime.prec = kTimePrec100ns;
        for (ArchiveRecord& level : m_chain.levels) {
            if (level.mtimeDefined)
                continue;
            level.mtime = fileTime;
            level.mtimeDefined = true;
        }
    }
    if (res != S_OK)
        return res;
    const ArchiveRecord& inner = m_chain.levels.back();
    const auto& formats = m_registry->Formats();
    // A negative format index marks a level found by the parser rather than by a registered
    // format, so there is no entry in formats to look up.
    m_typeName =
        inner.formatIndex < 0 ? UString(u"Parser") : formats[size_t(inner.formatIndex)].name;
    m_isHash =
        inner.formatIndex >= 0 && formats[size_t(inner.formatIndex)].Flag(kFormatHashHandler);
    m_listsPath = false;
    uint32_t n = 0;
    if (inner.reader->GetNumberOfProperties(&n) == S_OK)
        for (uint32_t i = 0; i < n; i++) {
            // Starts as null on each pass, so the SysFreeString below is harmless when the reader
            // gives no name or fails.
            BSTR name = nullptr;
            PROPID id = 0;
            VARTYPE vt = 0;
            if (inner.reader->GetPropertyInfo(i, &name, &id, &vt) == S_OK && id == kpidPath)
                m_listsPath = true;
            SysFreeString(name);
        }
    typeName = m_typeName;
    return S_OK;
}

// Uses the path and registry of the last Open. Both trees go first because they describe the old
// contents, and the next EnsureTree builds a new one.
HRESULT ArchiveAgent::Reopen(ComPtr<OpenCallback> callback) {
    if (m_fromStream)
        return E_NOTIMPL;  // the owner of the stream opens it again
    m_tree.reset();
    m_link.reset();
    OpenOptions o;
    o.registry = m_registry;
    o.filePath = m_path;
    o.callback = FileCallback(m_path, callback);
    const HRESULT res = m_chain.ReopenChain(o);
    // Runs even when the reopen failed, so that ArchiveFileChanged compares with the file as it is
    // now.
    ReadState();
    return res;
}

bool ArchiveAgent::IsReadOnly() const {
    // Long paths are known only once the path tree exists, so an answer of false may become true
    // after the tree is built.
    if ((m_tree && m_tree->HasLongPaths()) || m_fileReadOnly)
        return true;
    // One level that cannot be updated makes the whole chain read-only, even if the innermost
    // format could be written.
    for (const auto& level : m_chain.levels) {
        if (level.isParserResult || level.formatIndex < 0 || level.isReadOnly)
            return true;
        if (!m_registry->Formats()[size_t(level.formatIndex)].canUpdate)
            return true;
    }
    return false;
}

// Builds the tree once and keeps it; at most one of m_tree and m_link is set. A level whose reader
// describes its own tree through raw properties gets a LinkTree, the others a PathTree.
HRESULT ArchiveAgent::EnsureTree() {
    if (m_tree || m_link)
        return S_OK;
    if (m_chain.levels.empty())
        return E_FAIL;
    const ArchiveRecord& inner = m_chain.levels.back();
    const uint64_t budget = m_budget ? m_budget : DefaultBudget();
    if (inner.rawProps && inner.isTree) {
        auto link = std::make_shared<LinkTree>();
        TN_RINOK(link->Build(inner, budget, m_treeProgress));
        m_link = std::move(link);
        return S_OK;
    }
    auto tree = std::make_shared<PathTree>();
    TN_RINOK(tree->Build(inner, budget, m_treeProgress));
    // Stored only after Build succeeded, so a failed or cancelled build leaves both members null
    // and the next call starts afresh.
    m_tree = std::move(tree);
    return S_OK;
}

HRESULT ArchiveAgent::OpenRootFolder(ComPtr<ArchiveFolder>& out) {
    out = nullptr;
    TN_RINOK(EnsureTree());
    // Exactly one of the two trees is non-null here. The folder is given a counted pointer to the
    // agent, so the agent lives at least as long as that pointer is held.
    out = MakeCom<ArchiveFolder>(ComPtr<ArchiveAgent>(this), m_tree, m_link, 0);
    return S_OK;
}

// A failed attempt to open something inside the last level counts as one more level. Two opened
// levels and such a failure give 3, and level 2 then describes the failure in LevelProp.
HRESULT ArchiveAgent::LevelCount(uint32_t* count) {
    *count = uint32_t(m_chain.levels.size() + (m_chain.nonOpenError.defined ? 1 : 0));
    return S_OK;
}

HRESULT ArchiveAgent::LevelPropCount(uint32_t level, uint32_t* count) {
    *count = 0;
    // The level just past the opened ones is valid but lists no properties; anything beyond it is
    // an error.
    if (level >= m_chain.levels.size())
        return level == m_chain.levels.size() ? S_OK : E_INVALIDARG;
    uint32_t n = 0;
    TN_RINOK(m_chain.levels[level].reader->GetNumberOfArchiveProperties(&n));
    *count = uint32_t(std::size(kChainProps)) + n;
    return S_OK;
}

HRESULT ArchiveAgent::LevelPropInfo(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                                    VARTYPE* type) {
    *name = nullptr;
    if (level >= m_chain.levels.size())
        return E_INVALIDARG;
    if (index < std::size(kChainProps)) {
        *id = kChainProps[index];
        *type = PropIdType(*id);
        return S_OK;
    }
    // The reader counts from 0, so the chain's ids are taken off: index 9 asks the reader for its
    // property 2.
    return GetInfoFromReader(m_chain.levels[level].reader.Get(), true,
                             index - uint32_t(std::size(kChainProps)), name, id, type);
}

HRESULT ArchiveAgent::LevelProp(uint32_t level, PROPID id, PROPVARIANT* value) {
    PropVariant v;
    const auto& formats = m_registry->Formats();
    // The extra level counted by LevelCount: it has no reader, so its values come from the
    // recorded error and other ids stay empty.
    if (level == m_chain.levels.size() && m_chain.nonOpenError.defined) {
        const NonOpenErrorInfo& e = m_chain.nonOpenError;
        switch (id) {
            case kpidPath:
                v = e.path;
                break;
            case kpidErrorType:
                if (e.formatIndex >= 0)
                    v = formats[size_t(e.formatIndex)].name;
                break;
            case kpidErrorFlags:
                v = e.info.errorFlags | (e.info.unexpectedEnd ? kArcErrUnexpectedEnd : 0u);
                break;
            case kpidWarningFlags:
                v = e.info.warningFlags;
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    if (level >= m_chain.levels.size())
        return E_INVALIDARG;
    const ArchiveRecord& arc = m_chain.levels[level];
    switch (id) {
        case kpidPath:
            v = arc.path;
            break;
        case kpidType:
            v = arc.formatIndex < 0 ? UString(u"Parser") : formats[size_t(arc.formatIndex)].name;
            break;
        case kpidOffset: {
            // The position of the archive within its stream, from two parts: startPos 512 and
            // offset 0 give 512. A sum of 0 is left empty, so an archive at the very start shows
            // no offset.
            const int64_t off = int64_t(arc.startPos) + arc.offset;
            if (off != 0)
                v = uint64_t(off);
            break;
        }
        case kpidErrorType:
            // Names the format that was tried and failed, which can differ from the one that
            // opened this level.
            if (arc.nonOpenError.defined && arc.nonOpenError.formatIndex >= 0)
                v = formats[size_t(arc.nonOpenError.formatIndex)].name;
            break;
        case kpidErrorFlags: {
            const uint32_t f =
                arc.errors.errorFlags | (arc.errors.unexpectedEnd ? kArcErrUnexpectedEnd : 0u);
            if (f)
                v = f;
            break;
        }
        case kpidWarningFlags: {
            uint32_t w = arc.errors.warningFlags;
            // Data after the end adds a warning unless it is all zeros, as with padding, or the
            // same condition is already among the errors.
            if (arc.errors.thereIsTail && !arc.errors.tailIsZeros &&
                !(arc.errors.errorFlags & kArcErrDataAfterEnd))
                w |= kArcErrDataAfterEnd;
            if (w)
                v = w;
            break;
        }
        case kpidTailSize:
            if (arc.tailSize)
                v = arc.tailSize;
            break;
        default:
            // The reader writes to value directly, so the local variant is not used on this path.
            return arc.reader->GetArchiveProperty(id, value);
    }
    v.Detach(value);
    return S_OK;
}

// The second set of properties belongs to the item that a level was opened from, so it is read
// from the level above. Level 0 was not opened from an item and has none, which is a count of 0
// and not an error.
HRESULT ArchiveAgent::LevelProp2Count(uint32_t level, uint32_t* count) {
    *count = 0;
    if (level == 0 || level >= m_chain.levels.size())
        return S_OK;
    return m_chain.levels[level - 1].reader->GetNumberOfProperties(count);
}

HRESULT ArchiveAgent::LevelProp2Info(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                                     VARTYPE* type) {
    *name = nullptr;
    if (level == 0 || level >= m_chain.levels.size())
        return E_INVALIDARG;
    return GetInfoFromReader(m_chain.levels[level - 1].reader.Get(), false, index, name, id, type);
}

HRESULT ArchiveAgent::LevelProp2(uint32_t level, PROPID id, PROPVARIANT* value) {
    // Cleared first, so the early returns hand back an empty value. The variant passed in must
    // therefore be a valid one.
    PropVariantClear(value);
    if (level == 0 || level >= m_chain.levels.size())
        return S_OK;
    const ArchiveRecord& holder = m_chain.levels[level - 1];
    const int64_t index = m_chain.levels[level].subfileIndex;
    // A negative index means the level did not come from a listed item of its holder, so there is
    // nothing to ask for.
    if (index < 0)
        return S_OK;
    return holder.reader->GetProperty(uint32_t(index), id, value);
}
