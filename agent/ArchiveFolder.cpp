/*
 * Presents one directory of an open archive as a panel listing, over either of two tree kinds: a
 * path tree, where sub-dirs come before files and a dir may have no archive entry, or a link tree,
 * whose listings hold archive indexes directly. At turns a position into an Entry (listing dir
 * plus place in it), and the Entry helpers hide which tree is behind it, so properties, sorting,
 * streams and index collection share one path. What the tree doesn't hold is asked of the
 * innermost reader by archive index. SetFlat just flips a flag; the flat list and its prefix cache
 * are built by Reload, so the two calls belong together.
 */
#include "agent/ArchiveFolder.h"

#include <algorithm>
#include <cstring>

#include "base/PropIds.h"
#include "folders/NameCompare.h"

namespace {

template <class T>
int Cmp(T a, T b) {
    // Comparing instead of subtracting keeps the sign right for unsigned and 64-bit values, whose
    // difference may not fit an int: sizes 1 and 5000000000 give -1.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Fallback order for properties without a rule of their own in OrderItems. An empty value sorts
// before a filled one, so items lacking the property gather at one end.
int CompareValues(const PropVariant& a, const PropVariant& b) {
    if (a.vt != b.vt) {
        if (a.vt == VT_EMPTY)
            return -1;
        if (b.vt == VT_EMPTY)
            return 1;
        // Different types are ordered by type number, not by value: a VT_UI4 (19) of 500 comes
        // before a VT_UI8 (21) of 3. That keeps the order consistent when a handler mixes types in
        // one column.
        return Cmp(a.vt, b.vt);
    }
    switch (a.vt) {
        case VT_EMPTY:
            return 0;
        case VT_BSTR:
            // A null BSTR is a valid empty string; SysStringLen gives 0 for it, and the u"" stands
            // in so that the view never holds a null pointer.
            return CompareNoCase(UStringView(a.bstrVal ? a.bstrVal : u"", SysStringLen(a.bstrVal)),
                                 UStringView(b.bstrVal ? b.bstrVal : u"", SysStringLen(b.bstrVal)));
        case VT_BOOL:
            return Cmp(a.boolVal != 0, b.boolVal != 0);
        case VT_UI4:
            return Cmp(a.ulVal, b.ulVal);
        case VT_UI8:
            return Cmp(a.uhVal, b.uhVal);
        case VT_I4:
            return Cmp(a.lVal, b.lVal);
        case VT_I8:
            return Cmp(a.hVal, b.hVal);
        case VT_FILETIME:
            return CompareFileTimes(FileTime::FromFILETIME(a.filetime, 0, a.wReserved2),
                                    FileTime::FromFILETIME(b.filetime, 0, b.wReserved2));
        // Types without a comparison count as equal, which leaves the order of such items to the
        // caller's sort.
        default:
            return 0;
    }
}

// SummaryPropInfo hands these out by index, so their order here is the order the caller sees.
constexpr PROPID kSummaryProps[] = {kpidSize, kpidPackSize, kpidNumSubDirs, kpidNumSubFiles,
                                    kpidCRC};

}  // namespace

// Builds the column list once. A handler that reports path, size and time gives name, size, time,
// then the two count columns: five in total, or six in the flat view, where ColumnCount adds the
// prefix.
ArchiveFolder::ArchiveFolder(ComPtr<ArchiveAgent> agent, std::shared_ptr<const PathTree> tree,
                             std::shared_ptr<const LinkTree> link, uint32_t dir)
    : m_agent(std::move(agent)), m_tree(std::move(tree)), m_link(std::move(link)), m_dir(dir) {
    ArchiveReader* r = Reader();
    // The name column is added by hand just when the agent doesn't list a path; otherwise the loop
    // below produces it from kpidPath, and adding it here too would show it twice.
    if (!m_agent->ListsPath())
        m_columns.push_back(kpidName);
    uint32_t n = 0;
    if (r->GetNumberOfProperties(&n) == S_OK)
        for (uint32_t i = 0; i < n; i++) {
            BSTR name = nullptr;
            PROPID id = 0;
            VARTYPE vt = 0;
            if (r->GetPropertyInfo(i, &name, &id, &vt) == S_OK)
                m_columns.push_back(id == kpidPath ? PROPID(kpidName) : id);
            // The name is allocated by the reader and not used, so it is freed on each pass;
            // SysFreeString accepts null when the call gave none.
            SysFreeString(name);
        }
    m_columns.push_back(kpidNumSubDirs);
    m_columns.push_back(kpidNumSubFiles);
}

uint32_t ArchiveFolder::ListSize(uint32_t dir) const {
    if (m_link)
        return uint32_t(m_link->GetDir(dir).items.size());
    const auto& d = m_tree->GetDir(dir);
    return uint32_t(d.subDirs.size() + d.files.size());
}

bool ArchiveFolder::EntryIsDir(const Entry& e) const {
    if (m_link)
        return m_link->GetItem(m_link->GetDir(e.dir).items[e.pos]).dir >= 0;
    // Sub-dirs take the first positions of a path tree listing, so the position alone tells the
    // kind: with 2 sub-dirs, positions 0 and 1 are dirs and 2 is the first file.
    return e.pos < m_tree->GetDir(e.dir).subDirs.size();
}

// Valid for entries where EntryIsDir holds. For a file the link tree would give a negative number
// cast to a huge one, and the path tree would index past subDirs.
uint32_t ArchiveFolder::EntryDir(const Entry& e) const {
    if (m_link)
        return uint32_t(m_link->GetItem(m_link->GetDir(e.dir).items[e.pos]).dir);
    return m_tree->GetDir(e.dir).subDirs[e.pos];
}

// Signed and wider than an archive index, so that -1 can stand for a dir that exists just as part
// of other items' paths. Check for it before casting to uint32_t.
int64_t ArchiveFolder::EntryArcIndex(const Entry& e) const {
    if (m_link)
        return m_link->GetDir(e.dir).items[e.pos];
    const auto& d = m_tree->GetDir(e.dir);
    if (e.pos < d.subDirs.size())
        return m_tree->GetDir(d.subDirs[e.pos]).arcIndex;
    // File positions start after the sub-dirs: with 2 sub-dirs, position 3 is files[1].
    return d.files[e.pos - d.subDirs.size()];
}

UStringView ArchiveFolder::EntryName(const Entry& e) const {
    if (m_link)
        return m_link->ItemName(m_link->GetDir(e.dir).items[e.pos]);
    const auto& d = m_tree->GetDir(e.dir);
    if (e.pos < d.subDirs.size())
        return m_tree->DirName(d.subDirs[e.pos]);
    return m_tree->ItemName(d.files[e.pos - d.subDirs.size()]);
}

ArchiveFolder::Totals ArchiveFolder::DirTotals(uint32_t dir) const {
    Totals t;
    if (m_link) {
        const auto& d = m_link->GetDir(dir);
        t = {d.size, d.packSize, d.crc, d.crcDefined, d.numDirs, d.numFiles};
    } else {
        const auto& d = m_tree->GetDir(dir);
        t = {d.size, d.packSize, d.crc, d.crcDefined, d.numDirs, d.numFiles};
    }
    return t;
}

int32_t ArchiveFolder::DirArcIndex(uint32_t dir) const {
    return m_link ? m_link->GetDir(dir).arcIndex : m_tree->GetDir(dir).arcIndex;
}

int32_t ArchiveFolder::ParentDir(uint32_t dir) const {
    return m_link ? m_link->DirParent(dir) : m_tree->GetDir(dir).parent;
}

UString ArchiveFolder::DirPathOf(uint32_t dir) const {
    return m_link ? m_link->DirPath(dir) : m_tree->DirPath(dir);
}

HRESULT ArchiveFolder::NewFolder(uint32_t dir, IPanelFolder** out) {
    auto f = MakeCom<ArchiveFolder>(m_agent, m_tree, m_link, dir);
    // The alternate stream setting follows the user into the new folder, but the flat flag
    // doesn't: the new folder starts with the plain listing.
    f->m_flatAltStreams = m_flatAltStreams;
    *out = f.Detach();
    return S_OK;
}

ArchiveFolder::Entry ArchiveFolder::At(uint32_t index) const {
    // Both flags are tested, so between SetFlat(1) and the first Reload positions still mean the
    // plain listing. ItemCount uses the same test and must stay in step, or indexes could run past
    // the list. The index itself isn't checked here.
    if (m_flat && m_flatLoaded)
        return m_flatList[index];
    return Entry{m_dir, index};
}

// Walks the tree depth first, so a folder comes right before its contents; the recursion goes as
// deep as the nesting. In a path tree the files of a dir follow its sub-dirs' whole subtrees.
void ArchiveFolder::AddFlat(uint32_t dir) {
    if (m_link) {
        const auto& d = m_link->GetDir(dir);
        for (uint32_t k = 0; k < d.items.size(); k++) {
            m_flatList.push_back({dir, k});
            const auto& it = m_link->GetItem(d.items[k]);
            // An item's streams are listed straight after the item and before its children, which
            // keeps them next to their owner.
            if (m_flatAltStreams && it.altDir >= 0)
                AddFlat(uint32_t(it.altDir));
            if (it.dir >= 0)
                AddFlat(uint32_t(it.dir));
        }
        // The root has no item whose altDir could lead to its streams, so their dir, number 1, is
        // added explicitly.
        if (dir == 0 && m_flatAltStreams)
            AddFlat(1);
        return;
    }
    const auto& d = m_tree->GetDir(dir);
    for (uint32_t k = 0; k < d.subDirs.size(); k++) {
        m_flatList.push_back({dir, k});
        AddFlat(d.subDirs[k]);
    }
    // The stored position counts from the start of the dir's whole listing, sub-dirs included,
    // because the Entry helpers subtract the sub-dir count again.
    for (uint32_t k = 0; k < d.files.size(); k++)
        m_flatList.push_back({dir, uint32_t(d.subDirs.size() + k)});
}

HRESULT ArchiveFolder::Reload() {
    m_flatList.clear();
    m_prefixCache.clear();
    // Dropped before rebuilding, so that if memory runs out halfway, At and ItemCount fall back to
    // the plain listing instead of a partial one.
    m_flatLoaded = false;
    if (m_flat) {
        try {
            AddFlat(m_dir);
            // One empty slot per flat entry. The vector isn't resized again until the next Reload,
            // which is what lets ItemPrefixView hand out pointers into it.
            m_prefixCache.resize(m_flatList.size());
        } catch (const std::bad_alloc&) {
            m_flatList.clear();
            return E_OUTOFMEMORY;
        }
        m_flatLoaded = true;
    }
    return S_OK;
}

HRESULT ArchiveFolder::SetFlat(int32_t flat) {
    m_flat = flat != 0;
    return S_OK;
}

HRESULT ArchiveFolder::ItemCount(uint32_t* count) {
    if (m_flat && m_flatLoaded) {
        *count = uint32_t(m_flatList.size());
    } else {
        *count = ListSize(m_dir);
    }
    return S_OK;
}

UString ArchiveFolder::Prefix(const Entry& e) const {
    // The lister's path relative to the current dir.
    std::vector<uint32_t> chain;
    // Climbs from the listing dir until it meets this folder or runs out of parents. The names
    // come out innermost first, hence the reverse walk below. For a folder at the root, an item
    // listed in docs/img gets "docs/img/"; an item of this folder itself gets an empty string.
    for (int32_t x = int32_t(e.dir); x >= 0 && uint32_t(x) != m_dir; x = ParentDir(uint32_t(x)))
        chain.push_back(uint32_t(x));
    UString s;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const uint32_t d = *it;
        if (m_link) {
            // Dir 1 holds the root's own streams and has no owner name to print, so it shows as a
            // bare colon.
            if (d == 1) {
                s += u':';
                continue;
            }
            s += m_link->ItemName(uint32_t(m_link->GetDir(d).arcIndex));
            // A stream dir carries its owner's name followed by a colon, so streams of a.txt get
            // the prefix "a.txt:" where a real folder would end in a slash.
            s += m_link->IsAltStreamsDir(d) ? u':' : u'/';
        } else {
            s += m_tree->DirName(d);
            s += u'/';
        }
    }
    return s;
}

int64_t ArchiveFolder::ArcIndexAt(uint32_t position) const {
    return EntryArcIndex(At(position));
}

bool ArchiveFolder::IsDirAt(uint32_t position) const {
    return EntryIsDir(At(position));
}

// Dirs are answered from the tree where it has totals and otherwise from their archive entry, if
// there is one; files go to the reader except for name and kind. A property with no source comes
// back empty with S_OK.
HRESULT ArchiveFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    try {
        PropVariant v;
        const Entry e = At(index);
        if (id == kpidPrefix) {
            if (m_flat)
                v = Prefix(e);
            v.Detach(value);
            return S_OK;
        }
        const int64_t arcIndex = EntryArcIndex(e);
        if (EntryIsDir(e)) {
            const uint32_t d = EntryDir(e);
            const Totals t = DirTotals(d);
            switch (id) {
                case kpidName:
                    v = EntryName(e);
                    break;
                case kpidIsDir:
                    v = true;
                    break;
                case kpidSize:
                case kpidPackSize:
                    // Outside the flat view a folder shows the totals of its subtree. In the flat
                    // view its contents are listed beside it, so totals would count them twice;
                    // just the size stored in its own entry is shown.
                    if (!m_flat)
                        v = id == kpidSize ? t.size : t.packSize;
                    else if (arcIndex >= 0)
                        return Reader()->GetProperty(uint32_t(arcIndex), id, value);
                    break;
                case kpidCRC: {
                    // A checksum stored for the dir itself wins over the one computed from its
                    // contents.
                    if (arcIndex >= 0) {
                        TN_RINOK(Reader()->GetProperty(uint32_t(arcIndex), id, &v));
                        if (v.vt == VT_UI4)
                            break;
                        // The reader may have filled in another type; clearing it keeps that value
                        // from leaking out when no computed checksum exists.
                        v.Clear();
                    }
                    if (t.crcDefined)
                        v = t.crc;
                    break;
                }
                case kpidNumSubDirs:
                    v = t.numDirs;
                    break;
                case kpidNumSubFiles:
                    v = t.numFiles;
                    break;
                default:
                    if (arcIndex >= 0)
                        return Reader()->GetProperty(uint32_t(arcIndex), id, value);
                    break;
            }
        } else {
            switch (id) {
                case kpidName:
                    v = EntryName(e);
                    break;
                case kpidIsDir:
                    v = false;
                    break;
                default:
                    return Reader()->GetProperty(uint32_t(arcIndex), id, value);
            }
        }
        v.Detach(value);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ArchiveFolder::OpenChild(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    uint32_t count = 0;
    ItemCount(&count);
    // At doesn't check its argument, so the range test has to come first.
    if (index >= count)
        return E_INVALIDARG;
    const Entry e = At(index);
    if (!EntryIsDir(e))
        return E_INVALIDARG;
    return NewFolder(EntryDir(e), out);
}

HRESULT ArchiveFolder::OpenChildByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    const UStringView wanted(name ? name : u"");
    if (m_link) {
        // The first folder whose name matches, an exact match preferred.
        int32_t best = -1;
        // An exact match ends the search, while a match that ignores case is kept as a fallback.
        // Asked for "README" with folders "readme" and "README" in that order, the first sets best
        // and the second replaces it.
        for (uint32_t i : m_link->GetDir(m_dir).items) {
            const auto& it = m_link->GetItem(i);
            if (it.dir < 0)
                continue;
            const UStringView n = m_link->ItemName(i);
            if (n == wanted) {
                best = it.dir;
                break;
            }
            if (best < 0 && CompareNoCase(n, wanted) == 0)
                best = it.dir;
        }
        if (best < 0)
            return E_INVALIDARG;
        return NewFolder(uint32_t(best), out);
    }
    const int32_t d = m_tree->FindSubDir(m_dir, wanted);
    if (d < 0)
        return E_INVALIDARG;
    return NewFolder(uint32_t(d), out);
}

HRESULT ArchiveFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    int32_t parent = ParentDir(m_dir);
    // The root's stream dir leads back to the root, whatever parent the tree records for it.
    if (m_link && m_dir == 1)
        parent = 0;
    // At the top there is no parent: the call succeeds and leaves the null set above, which
    // callers must test for.
    if (parent < 0)
        return S_OK;
    return NewFolder(uint32_t(parent), out);
}

HRESULT ArchiveFolder::ColumnCount(uint32_t* count) {
    *count = uint32_t(m_columns.size() + (m_flat ? 1 : 0));
    return S_OK;
}

HRESULT ArchiveFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    *name = nullptr;
    // The prefix column sits one past the fixed ones and exists just while the flat flag is set,
    // matching ColumnCount: with 5 fixed columns it is index 5.
    if (index < m_columns.size())
        *id = m_columns[index];
    else if (m_flat && index == m_columns.size())
        *id = kpidPrefix;
    else
        return E_INVALIDARG;
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT ArchiveFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    try {
        PropVariant v;
        const Totals dir = DirTotals(m_dir);
        switch (id) {
            case kpidPath: {
                UString path = DirPathOf(m_dir);
                // An overlong path is replaced by a fixed marker rather than cut, since a cut path
                // could pass for that of another folder.
                if (path.size() >= 16384)
                    path = u"[LONG_PATH]";
                v = path;
                break;
            }
            case kpidName:
                // In a link tree the name belongs to the archive item behind the dir; a dir
                // without an item, like the root of a path tree, leaves the name empty.
                if (m_link && DirArcIndex(m_dir) >= 0)
                    v = m_link->ItemName(uint32_t(DirArcIndex(m_dir)));
                else if (!m_link && m_dir != 0)
                    v = m_tree->DirName(m_dir);
                break;
            case kpidSize:
                v = dir.size;
                break;
            case kpidPackSize:
                v = dir.packSize;
                break;
            case kpidCRC:
                if (dir.crcDefined)
                    v = dir.crc;
                break;
            case kpidNumSubDirs:
                v = dir.numDirs;
                break;
            case kpidNumSubFiles:
                v = dir.numFiles;
                break;
            case kpidType:
                v = u"Tarnel." + m_agent->TypeName();
                break;
            case kpidReadOnly:
                v = m_agent->IsReadOnly();
                break;
            case kpidIsHash:
                v = m_agent->IsHashListing();
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ArchiveFolder::SummaryPropCount(uint32_t* count) {
    *count = uint32_t(std::size(kSummaryProps));
    return S_OK;
}

HRESULT ArchiveFolder::SummaryPropInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    *name = nullptr;
    if (index >= std::size(kSummaryProps))
        return E_INVALIDARG;
    *id = kSummaryProps[index];
    *type = PropIdType(*id);
    return S_OK;
}

HRESULT ArchiveFolder::ArchiveProps(IArchiveLevelProps** out) {
    return ReturnInterface<IArchiveLevelProps>(m_agent, out);
}

// Orders two positions by one property, returning a negative, zero or positive number. Raw
// comparison bypasses typed values and works on the handler's own bytes.
int32_t ArchiveFolder::OrderItems(uint32_t index1, uint32_t index2, PROPID id, int32_t propIsRaw) {
    const Entry a = At(index1), b = At(index2);
    const bool da = EntryIsDir(a), db = EntryIsDir(b);
    auto name = [&](const Entry& e, bool) { return EntryName(e); };
    auto size = [&](const Entry& e, bool isDir, PROPID pid) -> uint64_t {
        if (isDir) {
            // Matches ItemSizeFast: dirs weigh nothing in the flat view, where their files are
            // ranked on their own. This differs from the column, which can show the size in the
            // dir's own entry.
            if (m_flat)
                return 0;
            const Totals t = DirTotals(EntryDir(e));
            return pid == kpidSize ? t.size : t.packSize;
        }
        PropVariant v;
        uint64_t s = 0;
        // An item whose size can't be read sorts as 0 instead of failing the whole sort.
        if (Reader()->GetProperty(uint32_t(EntryArcIndex(e)), pid, &v) == S_OK)
            v.GetU64(s);
        return s;
    };
    auto count = [&](const Entry& e, bool isDir, PROPID pid) -> uint64_t {
        if (!isDir)
            return 0;
        const Totals t = DirTotals(EntryDir(e));
        return pid == kpidNumSubDirs ? t.numDirs : t.numFiles;
    };
    if (propIsRaw) {
        const int64_t ia = ArcIndexAt(index1), ib = ArcIndexAt(index2);
        const void *pa = nullptr, *pb = nullptr;
        uint32_t sa = 0, sb = 0, ta = 0, tb = 0;
        auto raw = m_agent->Innermost().rawProps;
        if (raw && ia >= 0)
            (void)raw->GetRawProp(uint32_t(ia), id, &pa, &sa, &ta);
        if (raw && ib >= 0)
            (void)raw->GetRawProp(uint32_t(ib), id, &pb, &sb, &tb);
        // Length decides before content, so a 20-byte value comes before a 32-byte one whatever
        // the bytes. A missing value has length 0 and comes first.
        if (sa != sb)
            return sa < sb ? -1 : 1;
        // With both lengths 0 the pointers may still be null, so memcmp is skipped and the items
        // tie.
        return sa ? std::memcmp(pa, pb, sa) : 0;
    }
    switch (id) {
        // The panel's name order, the same as for folders on disk.
        case kpidName:
            return CompareNamesNatural(name(a, da), name(b, db));
        case kpidExtension:
            return CompareNamesNatural(NameExtension(name(a, da)), NameExtension(name(b, db)));
        case kpidIsDir:
            // Folders come before files.
            return da == db ? 0 : da ? -1 : 1;
        case kpidSize:
        case kpidPackSize:
            return Cmp(size(a, da, id), size(b, db, id));
        case kpidNumSubDirs:
        case kpidNumSubFiles:
            return Cmp(count(a, da, id), count(b, db, id));
        case kpidPrefix:
            if (m_flat)
                return CompareNamesNatural(Prefix(a), Prefix(b));
            return 0;
        default: {
            PropVariant va, vb;
            // If either value can't be read the pair counts as equal, because an ordering callback
            // has no way to report an error.
            if (ItemProp(index1, id, &va) != S_OK || ItemProp(index2, id, &vb) != S_OK)
                return 0;
            return CompareValues(va, vb);
        }
    }
}

// The view points into the names held by the tree, so nothing is copied and the caller has nothing
// to free.
HRESULT ArchiveFolder::ItemNameView(uint32_t index, const char16_t** name, uint32_t* length) {
    const UStringView n = EntryName(At(index));
    *name = n.data();
    *length = uint32_t(n.size());
    return S_OK;
}

HRESULT ArchiveFolder::ItemPrefixView(uint32_t index, const char16_t** prefix, uint32_t* length) {
    *prefix = nullptr;
    *length = 0;
    // Outside a loaded flat view the null prefix with length 0 set above is the answer, still with
    // S_OK.
    if (!m_flat || !m_flatLoaded || index >= m_prefixCache.size())
        return S_OK;
    // Built on first request and kept until the next Reload, so the view stays valid.
    UString& p = m_prefixCache[index];
    // An item listed directly in this folder has an empty prefix, so it is worked out again on
    // each call; that costs little, as the climb in Prefix stops at once.
    if (p.empty())
        p = Prefix(m_flatList[index]);
    if (p.empty())
        return S_OK;
    *prefix = p.c_str();
    *length = uint32_t(p.size());
    return S_OK;
}

uint64_t ArchiveFolder::ItemSizeFast(uint32_t index) {
    const Entry e = At(index);
    if (EntryIsDir(e))
        return m_flat ? 0 : DirTotals(EntryDir(e)).size;
    PropVariant v;
    if (Reader()->GetProperty(uint32_t(EntryArcIndex(e)), kpidSize, &v) == S_OK && v.vt == VT_UI8)
        return v.uhVal;
    return 0;
}

HRESULT ArchiveFolder::OpenStreams(uint32_t index, IPanelFolder** out) {
    *out = nullptr;
    if (!m_link)
        return E_NOTIMPL;
    int32_t dir = -1;
    if (index == kFolderSelfIndex) {
        const int32_t item = DirArcIndex(m_dir);
        // A dir with an archive item uses that item's streams. The root may have no item, in which
        // case its streams are dir 1; another dir without an item has none and ends in
        // E_INVALIDARG below.
        dir = item >= 0 ? m_link->GetItem(uint32_t(item)).altDir : (m_dir == 0 ? 1 : -1);
    } else {
        uint32_t count = 0;
        ItemCount(&count);
        if (index >= count)
            return E_INVALIDARG;
        dir = m_link->GetItem(uint32_t(EntryArcIndex(At(index)))).altDir;
    }
    if (dir < 0)
        return E_INVALIDARG;
    return NewFolder(uint32_t(dir), out);
}

HRESULT ArchiveFolder::OpenStreamsByName(const char16_t* name, IPanelFolder** out) {
    *out = nullptr;
    if (!m_link)
        return E_NOTIMPL;
    uint32_t count = 0;
    ItemCount(&count);
    // Takes the first item with exactly this name, case included, unlike OpenChildByName. Files
    // count as well as folders, since either can carry streams.
    for (uint32_t i = 0; i < count; i++)
        if (EntryName(At(i)) == UStringView(name ? name : u""))
            return OpenStreams(i, out);
    return E_INVALIDARG;
}

HRESULT ArchiveFolder::CanOpenStreams(uint32_t index, int32_t* yes) {
    *yes = 0;
    if (!m_link)
        return S_OK;
    if (index == kFolderSelfIndex) {
        const int32_t item = DirArcIndex(m_dir);
        *yes = m_dir == 0 || (item >= 0 && m_link->GetItem(uint32_t(item)).altDir >= 0);
        return S_OK;
    }
    *yes = m_link->GetItem(uint32_t(EntryArcIndex(At(index)))).altDir >= 0;
    return S_OK;
}

// The index is a position in this folder, but the parent is passed on just as the reader gives it,
// not turned back into a position.
HRESULT ArchiveFolder::GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) {
    auto raw = m_agent->Innermost().rawProps;
    const int64_t ai = ArcIndexAt(index);
    if (!raw || ai < 0)
        return E_FAIL;
    return raw->GetParent(uint32_t(ai), parent, parentKind);
}

HRESULT ArchiveFolder::GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                                  uint32_t* propType) {
    *data = nullptr;
    *size = 0;
    *propType = 0;
    auto raw = m_agent->Innermost().rawProps;
    const int64_t ai = ArcIndexAt(index);
    // An item without an entry reports an empty value and succeeds, so a caller can go through a
    // listing without special cases. GetParent has no such neutral answer and fails.
    if (!raw || ai < 0)
        return S_OK;
    return raw->GetRawProp(uint32_t(ai), id, data, size, propType);
}

HRESULT ArchiveFolder::GetNumRawProps(uint32_t* count) {
    *count = 0;
    auto raw = m_agent->Innermost().rawProps;
    return raw ? raw->GetNumRawProps(count) : S_OK;
}

HRESULT ArchiveFolder::GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) {
    auto raw = m_agent->Innermost().rawProps;
    *name = nullptr;
    // Without a raw reader GetNumRawProps reports 0, so no index is in range here.
    return raw ? raw->GetRawPropInfo(index, name, id) : E_INVALIDARG;
}

HRESULT ArchiveFolder::GetStream(uint32_t index, ISequentialInStream** stream) {
    *stream = nullptr;
    const int64_t ai = ArcIndexAt(index);
    // S_FALSE with a null stream means the item has no data to read, as for folders; E_NOTIMPL
    // below means the handler can't give out streams at all.
    if (ai < 0 || IsDirAt(index))
        return S_FALSE;
    auto getter = m_agent->Innermost().reader.As<ItemStreamGetter>();
    if (!getter)
        return E_NOTIMPL;
    return getter->GetStream(uint32_t(ai), stream);
}

HRESULT ArchiveFolder::GetArchiveFolder(ArchiveFolder** out) {
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    *out = this;
    return S_OK;
}

// Appends the archive indexes of what lies under a dir, but not that of the dir itself; the caller
// adds that one if it exists. The order is that of the walk and isn't sorted.
void ArchiveFolder::CollectBelow(uint32_t dir, std::vector<uint32_t>& out) const {
    if (m_link) {
        for (uint32_t i : m_link->GetDir(dir).items) {
            out.push_back(i);
            const auto& it = m_link->GetItem(i);
            if (m_flatAltStreams && it.altDir >= 0)
                CollectBelow(uint32_t(it.altDir), out);
            if (it.dir >= 0)
                CollectBelow(uint32_t(it.dir), out);
        }
        return;
    }
    const auto& d = m_tree->GetDir(dir);
    for (uint32_t s : d.subDirs) {
        // A dir without an entry adds no index, yet the walk still goes into it, or the files
        // below would be lost.
        if (m_tree->GetDir(s).arcIndex >= 0)
            out.push_back(uint32_t(m_tree->GetDir(s).arcIndex));
        CollectBelow(s, out);
    }
    out.insert(out.end(), d.files.begin(), d.files.end());
}

std::vector<uint32_t> ArchiveFolder::ArchiveIndices(const uint32_t* positions,
                                                    uint32_t count) const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; i++) {
        const Entry e = At(positions[i]);
        const int64_t arcIndex = EntryArcIndex(e);
        if (arcIndex >= 0)
            out.push_back(uint32_t(arcIndex));
        if (m_link && m_flatAltStreams) {
            // In a link tree the index is the item number and can't be negative, so the cast needs
            // no check.
            const int32_t alt = m_link->GetItem(uint32_t(arcIndex)).altDir;
            if (alt >= 0)
                CollectBelow(uint32_t(alt), out);
        }
        // In the flat view the contents have positions of their own, so choosing a folder there
        // means just its entry. In the plain view it stands for the whole subtree.
        if (EntryIsDir(e) && !m_flat)
            CollectBelow(EntryDir(e), out);
    }
    // The same index can arrive twice, for example when a stream is selected in the flat view
    // along with its owner. Selecting items 7, 3 and 4, where 4 is a stream of 3, collects 7, 3,
    // 4, 4 and returns 3, 4, 7.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
