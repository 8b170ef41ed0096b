/*
 * Builds a folder tree out of the path strings of an archive's items, creating folders that are
 * only implied by a longer path. Build cuts each path into components, finds or adds a dir for
 * each, files the item under the last one, then merges the child lists and sums sizes from the
 * leaves up. A dir is known by its index in m_dirs, with 0 as the root, and names lie in one
 * shared pool. During the build a hash index on parent and name finds dirs; afterwards it is
 * dropped, and FindSubDir relies on the sorted subDirs lists.
 */
#include "agent/PathTree.h"

#include <algorithm>
#include <stdexcept>

#include "archive/ArchiveChain.h"
#include "base/PropIds.h"

namespace {

// An item with a longer path is not cut into folders but listed in the root under a made-up name.
constexpr size_t kMaxPathLen = 0x7FFF;
constexpr size_t kMaxDepth = 1024;
// The number of entries behind the insert position from which a new subfolder goes to the pending
// list instead of shifting subDirs.
constexpr size_t kMaxDirectMove = 4096;

// Compares UTF-16 code units, so "B" sorts before "a", and a prefix before the longer name. The
// sorted lists and the binary searches must share this one order.
int CompareOrdinal(UStringView a, UStringView b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The backslash separates only in paths that came through the property or the fallback; in raw
// paths it is an ordinary character.
bool IsSep(char16_t c, bool bothSeps) {
    return c == u'/' || (bothSeps && c == u'\\');
}

}  // namespace

// The name must not be a view into m_pool, because the insert may move the pool. Views taken from
// it earlier become invalid for the same reason.
uint32_t PathTree::AddName(UStringView name) {
    const uint32_t off = uint32_t(m_pool.size());
    m_pool.insert(m_pool.end(), name.begin(), name.end());
    return off;
}

HRESULT PathTree::CountMemory(uint64_t bytes) {
    m_memUsed += bytes;
    return m_budget && m_memUsed > m_budget ? E_OUTOFMEMORY : S_OK;
}

// Folder names are compared exactly: on Linux "A" and "a" are two folders.
int PathTree::Compare(uint32_t dirA, UStringView name) const {
    return CompareOrdinal(DirName(dirA), name);
}

// Both lists are sorted, so one linear merge suffices: b, d with pending a, c gives a, b, c, d.
// Equal names would mean that a folder got past the hash lookup in FindOrAddDir.
void PathTree::MergePending(Dir& d) {
    if (d.pending.empty())
        return;
    std::vector<uint32_t> merged;
    merged.reserve(d.subDirs.size() + d.pending.size());
    size_t i = 0, j = 0;
    while (i < d.subDirs.size() || j < d.pending.size()) {
        if (j == d.pending.size()) {
            merged.push_back(d.subDirs[i++]);
        } else if (i == d.subDirs.size()) {
            merged.push_back(d.pending[j++]);
        } else {
            const int c = CompareOrdinal(DirName(d.subDirs[i]), DirName(d.pending[j]));
            if (c == 0)
                throw std::logic_error("duplicate folder name in the archive tree");
            merged.push_back(c < 0 ? d.subDirs[i++] : d.pending[j++]);
        }
    }
    d.subDirs.swap(merged);
    d.pending.clear();
}

// An FNV-1a style hash over 16-bit units. The parent goes into the start value so that the same
// name in different folders spreads over the table; overflow simply wraps.
uint32_t PathTree::HashOf(uint32_t parent, UStringView name) {
    uint32_t h = 2166136261u ^ parent;
    for (char16_t c : name) h = (h ^ c) * 16777619u;
    return h;
}

// Linear probing that ends at the first empty slot. There is one as long as HashInsert keeps the
// table at most half full, and the mask needs a size that is a power of two.
int32_t PathTree::HashFind(uint32_t parent, UStringView name, uint32_t hash) const {
    if (m_index.empty())
        return -1;
    const size_t mask = m_index.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t v = m_index[slot];
        // Slots hold the dir index plus 1, which leaves 0 to mean empty.
        if (v == 0)
            return -1;
        const Dir& d = m_dirs[v - 1];
        // Equal hashes prove nothing by themselves, so parent and name are compared as well.
        if (d.hash == hash && d.parent == int32_t(parent) && d.nameLen == name.size() &&
            std::equal(name.begin(), name.end(), m_pool.data() + d.nameOff))
            return int32_t(v - 1);
    }
}

// The dir must already be in m_dirs with its hash set. The table starts at 1024 slots and doubles:
// when m_dirs reaches 512 entries, 513 * 2 = 1026 exceeds 1024 and it grows to 2048.
void PathTree::HashInsert(uint32_t dir) {
    if ((m_dirs.size() + 1) * 2 > m_index.size()) {
        std::vector<uint32_t> bigger(std::max<size_t>(1024, m_index.size() * 2), 0);
        // After the swap "bigger" holds the old table. Its entries need new slots because the mask
        // has changed.
        m_index.swap(bigger);
        for (uint32_t v : bigger)
            if (v != 0) {
                size_t slot = m_dirs[v - 1].hash & (m_index.size() - 1);
                while (m_index[slot] != 0) slot = (slot + 1) & (m_index.size() - 1);
                m_index[slot] = v;
            }
    }
    const size_t mask = m_index.size() - 1;
    size_t slot = m_dirs[dir].hash & mask;
    while (m_index[slot] != 0) slot = (slot + 1) & mask;
    m_index[slot] = dir + 1;
}

// Returns the one dir for this parent and name. A folder implied by "a/b" has no archive index
// until an item for "a" itself arrives and fills it in; a second item for the same folder does not
// replace the first index.
uint32_t PathTree::FindOrAddDir(uint32_t parent, UStringView name, int32_t arcIndex) {
    const uint32_t hash = HashOf(parent, name);
    const int32_t found = HashFind(parent, name, hash);
    if (found >= 0) {
        Dir& d = m_dirs[size_t(found)];
        if (d.arcIndex < 0)
            d.arcIndex = arcIndex;
        return uint32_t(found);
    }
    {
        Dir& p = m_dirs[parent];
        // Merging waits until the square of the pending count exceeds the size of subDirs, which
        // spreads the cost of rewriting a long list. With 10000 subfolders the merge comes at 101
        // pending ones, since 100 * 100 is not more than 10000.
        if (!p.pending.empty() && p.subDirs.size() < p.pending.size() * p.pending.size())
            MergePending(p);
    }
    auto less = [&](uint32_t d, UStringView n) { return Compare(d, n) < 0; };
    const uint32_t idx = uint32_t(m_dirs.size());
    Dir nd;
    nd.nameOff = AddName(name);
    nd.nameLen = uint32_t(name.size());
    nd.arcIndex = arcIndex;
    nd.parent = int32_t(parent);
    nd.hash = hash;
    m_dirs.push_back(std::move(nd));
    HashInsert(idx);
    // Fetched again, as the push_back above may have moved the dirs.
    Dir& p = m_dirs[parent];
    auto pos = std::lower_bound(p.subDirs.begin(), p.subDirs.end(), name, less);
    // Cheap inserts near the end go straight in, which suits archives listed in sorted order. The
    // name is known to be in neither list, so no duplicate check is needed.
    if (size_t(p.subDirs.end() - pos) < kMaxDirectMove) {
        p.subDirs.insert(pos, idx);
    } else {
        auto pp = std::lower_bound(p.pending.begin(), p.pending.end(), name, less);
        p.pending.insert(pp, idx);
    }
    return idx;
}

// Looks in subDirs only, so it gives full answers once Build has merged the pending lists. Returns
// -1 when there is no such folder.
int32_t PathTree::FindSubDir(uint32_t d, UStringView name) const {
    const auto& v = m_dirs[d].subDirs;
    auto it = std::lower_bound(v.begin(), v.end(), name,
                               [&](uint32_t x, UStringView n) { return Compare(x, n) < 0; });
    return it != v.end() && Compare(*it, name) == 0 ? int32_t(*it) : -1;
}

// Each folder is followed by "/", as in "a/b/"; the root gives an empty string.
UString PathTree::DirPath(uint32_t d) const {
    std::vector<uint32_t> chain;
    for (int32_t x = int32_t(d); x > 0; x = m_dirs[x].parent) chain.push_back(uint32_t(x));
    UString s;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        s += DirName(*it);
        s += u'/';
    }
    return s;
}

HRESULT PathTree::Build(const ArchiveRecord& arc, uint64_t memoryBudget, const Progress& progress) {
    m_dirs.clear();
    m_items.clear();
    m_pool.clear();
    m_index.clear();
    m_longPaths = false;
    m_memUsed = 0;
    m_budget = memoryBudget;
    ArchiveReader* r = arc.reader.Get();
    uint32_t count = 0;
    TN_RINOK(r->GetNumberOfItems(&count));
    if (count > 2147483632u)
        return E_OUTOFMEMORY;
    try {
        m_items.resize(count);
        // Four arrays parallel to m_items hold the file values until the totals are made.
        m_fileSize.assign(count, 0);
        m_filePack.assign(count, 0);
        m_fileCrc.assign(count, 0);
        m_fileFlags.assign(count, 0);
        m_pool.reserve(size_t(count) * 12);
        m_dirs.emplace_back();  // the root
        TN_RINOK(CountMemory(uint64_t(count) * 16 + 152));
        if (progress)
            TN_RINOK(progress(count, 0));
        const bool raw = arc.rawProps && !arc.isTree;
        UString fallback;
        PropVariant pathValue;
        std::vector<size_t> seps;
        std::vector<uint32_t> prevDirs;
        for (uint32_t i = 0; i < count; i++) {
            if (progress && (i & 0xFFFF) == 0 && i)
                TN_RINOK(progress(count, i));
            bool bothSeps = true;
            // A view on the reader's raw data or on the path value: no copy per item.
            UStringView path;
            if (raw) {
                const void* data = nullptr;
                uint32_t size = 0, type = 0;
                if (arc.rawProps->GetRawProp(i, kpidPath, &data, &size, &type) == S_OK && data &&
                    type == kRawPropUtf16z && size > 2) {
                    // The size is in bytes with a two-byte terminator: "ab" has size 6, and 6 / 2
                    // - 1 = 2. A size of 2 is an empty path and takes the next source.
                    path = UStringView(static_cast<const char16_t*>(data), size / 2 - 1);
                    bothSeps = false;
                }
            }
            if (path.empty()) {
                // The path may be a view of this value, so the value lives outside the loop and is
                // cleared only when a new path is fetched.
                pathValue.Clear();
                TN_RINOK(r->GetProperty(i, kpidPath, &pathValue));
                if (pathValue.vt == VT_BSTR && pathValue.bstrVal)
                    path = UStringView(pathValue.bstrVal, SysStringLen(pathValue.bstrVal));
                else if (pathValue.vt != VT_EMPTY && pathValue.vt != VT_BSTR)
                    return E_FAIL;
                if (path.empty()) {
                    TN_RINOK(GetItemPath(arc, i, fallback));
                    path = fallback;
                }
            }
            bool isDir = false;
            {
                PropVariant v;
                TN_RINOK(r->GetProperty(i, kpidIsDir, &v));
                v.GetBool(isDir);
            }
            if (!isDir) {
                PropVariant s, p, c;
                if (r->GetProperty(i, kpidSize, &s) == S_OK && s.GetU64(m_fileSize[i]))
                    m_fileFlags[i] |= 1;
                if (r->GetProperty(i, kpidPackSize, &p) == S_OK && p.GetU64(m_filePack[i]))
                    m_fileFlags[i] |= 2;
                if (r->GetProperty(i, kpidCRC, &c) == S_OK && c.vt == VT_UI4) {
                    m_fileCrc[i] = c.ulVal;
                    m_fileFlags[i] |= 4;
                }
            }
            Item& item = m_items[i];
            if (path.size() > kMaxPathLen) {
                // The item index makes the name distinct: item 7 becomes "[LONG_PATH_FILE_7]".
                const UString name =
                    (isDir ? u"[LONG_PATH_DIR_" : u"[LONG_PATH_FILE_") + UFromU64(i) + u"]";
                m_longPaths = true;
                item.nameOff = AddName(name);
                item.nameLen = uint32_t(name.size());
                TN_RINOK(CountMemory(2 * name.size() + 16));
                item.parent = 0;
                if (isDir)
                    item.dir = int32_t(FindOrAddDir(0, name, int32_t(i)));
                else
                    m_dirs[0].files.push_back(i);
                continue;
            }
            while (path.size() > 1 && IsSep(path.back(), bothSeps)) path.remove_suffix(1);
            // Trailing separators are gone by now, but a lone "/" remains. For "a//b.txt" the
            // separators are at 1 and 2: "a" becomes a dir, the empty component is skipped, and
            // "b.txt" is the name.
            seps.clear();
            for (size_t k = 0; k < path.size(); k++)
                if (IsSep(path[k], bothSeps))
                    seps.push_back(k);
            uint32_t parent = 0;
            size_t start = 0;
            size_t depth = 0;  // components used as dirs so far
            for (size_t k = 0; k < seps.size(); k++) {
                const UStringView comp = path.substr(start, seps[k] - start);
                start = seps[k] + 1;
                if (comp.empty() || comp == u".")  // "./a" and "a//b" name the same folders as "a"
                    continue;
                // Everything between the first 1024 folders and the item's own name collapses into
                // a single "[LONG_PATH]" dir, which bounds the depth of the tree.
                if (depth == kMaxDepth) {
                    const size_t before = m_dirs.size();
                    parent = FindOrAddDir(parent, u"[LONG_PATH]", -1);
                    m_dirs[parent].longPath = true;
                    m_longPaths = true;
                    if (m_dirs.size() != before)
                        TN_RINOK(CountMemory(2 * 11 + 152));
                    break;
                }
                // Archives list a folder's items together: the previous item's folders
                // usually match, which saves the lookups.
                if (depth < prevDirs.size()) {
                    // After "a/b/x", the path "a/c/y" reuses a, sees that b is not c, cuts the
                    // list to a and then appends c. The parent must match too, as the same name
                    // can occur elsewhere.
                    const uint32_t cand = prevDirs[depth];
                    const Dir& cd = m_dirs[cand];
                    if (cd.parent == int32_t(parent) && cd.nameLen == comp.size() &&
                        std::equal(comp.begin(), comp.end(), m_pool.data() + cd.nameOff)) {
                        parent = cand;
                        depth++;
                        continue;
                    }
                    prevDirs.resize(depth);
                }
                // Only a growing m_dirs shows that the folder was new; a folder found again must
                // not be charged twice.
                const size_t before = m_dirs.size();
                parent = FindOrAddDir(parent, comp, -1);
                if (m_dirs.size() != before)
                    TN_RINOK(CountMemory(2 * comp.size() + 152));
                prevDirs.push_back(parent);
                depth++;
            }
            if (depth < prevDirs.size())
                prevDirs.resize(depth);
            const UStringView name = path.substr(seps.empty() ? 0 : seps.back() + 1);
            item.parent = int32_t(parent);
            // "a/." stands for a in the same way, and "/" comes here with an empty name and means
            // the root.
            if (isDir && (name == u"." || name.empty())) {
                // "./" stands for the folder that holds the archive's items: the root itself.
                item.dir = int32_t(parent);
                item.nameOff = m_dirs[parent].nameOff;
                item.nameLen = m_dirs[parent].nameLen;
                continue;
            }
            if (isDir) {
                const size_t before = m_dirs.size();
                // The dir may exist already because one of its contents came first. The item
                // borrows the dir's name in the pool instead of storing it again.
                item.dir = int32_t(FindOrAddDir(parent, name, int32_t(i)));
                const Dir& d = m_dirs[item.dir];
                item.nameOff = d.nameOff;
                item.nameLen = d.nameLen;
                if (m_dirs.size() != before)
                    TN_RINOK(CountMemory(2 * name.size() + 152));
            } else {
                item.nameOff = AddName(name);
                item.nameLen = uint32_t(name.size());
                Dir& d = m_dirs[parent];
                TN_RINOK(CountMemory(2 * name.size() + 16 + (d.files.empty() ? 16 : 5)));
                d.files.push_back(i);
            }
        }
        // Has to happen before the tree is read, or subfolders still pending would be missing from
        // subDirs. Dir indices do not change.
        for (auto& d : m_dirs) MergePending(d);
        ComputeTotals(arc);
        if (progress)
            TN_RINOK(progress(count, count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_fileSize.clear();
    m_fileSize.shrink_to_fit();
    m_filePack.clear();
    m_filePack.shrink_to_fit();
    m_fileCrc.clear();
    m_fileCrc.shrink_to_fit();
    m_fileFlags.clear();
    m_fileFlags.shrink_to_fit();
    // From here on HashFind finds nothing, so FindOrAddDir must not be used on the finished tree:
    // it would add existing folders again.
    m_index.clear();
    m_index.shrink_to_fit();
    return S_OK;
}

// First gives each dir the sums of its own files, then adds whole subtrees to their parents. CRCs
// are added as 32-bit numbers and wrap.
void PathTree::ComputeTotals(const ArchiveRecord&) {
    for (auto& d : m_dirs)
        for (uint32_t f : d.files) {
            d.size += m_fileSize[f];
            d.packSize += m_filePack[f];
            d.numFiles++;
            // A missing CRC is harmless only for a file whose size is known to be 0.
            if (m_fileFlags[f] & 4)
                d.crc += m_fileCrc[f];
            else if (!((m_fileFlags[f] & 1) && m_fileSize[f] == 0))
                d.crcDefined = false;
        }
    // Children are always created after their parents, so one backward pass sums them.
    for (size_t i = m_dirs.size(); i-- > 1;) {
        // With root 0, "a" 1 and "a/b" 2, dir 2 is added to 1 and then 1 to 0. The loop stops
        // before the root, which has no parent.
        const Dir& c = m_dirs[i];
        Dir& p = m_dirs[size_t(c.parent)];
        p.size += c.size;
        p.packSize += c.packSize;
        p.crc += c.crc;
        p.crcDefined = p.crcDefined && c.crcDefined;
        // The extra 1 counts the child folder itself, besides those below it.
        p.numDirs += c.numDirs + 1;
        p.numFiles += c.numFiles;
    }
}
