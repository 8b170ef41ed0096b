/*
 * Turns the parent index that an archive gives for its items into a tree of dirs that can be
 * walked from the top. Build makes one pass to read names, parents and values, and a second to put
 * each item in the dir that lists it, since a parent may come later in the archive than its
 * children. It then visits the dirs from the top down for path lengths and in reverse for totals.
 * Dirs and items refer to each other by index, because the vectors grow while building. The
 * lookups read what Build left behind and climb through the item a dir stands for.
 */
#include "agent/LinkTree.h"

#include "base/PropIds.h"

namespace {
constexpr uint32_t kRawPropUtf8z = 0x50;
// Limit in UTF-16 units; it keeps a path length well inside the uint32_t that stores it.
constexpr uint32_t kMaxTotalPathLen = 1u << 30;
}  // namespace

// Keeps a running estimate rather than measuring the heap. A budget of 0 means no limit, and using
// exactly the budget still passes.
HRESULT LinkTree::CountMemory(uint64_t bytes) {
    m_memUsed += bytes;
    return m_budget && m_memUsed > m_budget ? E_OUTOFMEMORY : S_OK;
}

// Works for both kinds of dir: a folder's dir and an item's stream dir each carry that item's
// index, so the dir listing the item is the parent in both cases.
int32_t LinkTree::DirParent(uint32_t d) const {
    const int32_t item = m_dirs[d].arcIndex;
    if (item < 0)
        return -1;
    return m_items[size_t(item)].listedIn;
}

// A folder with streams has two dirs with the same arcIndex, so only the comparison with altDir
// tells them apart.
bool LinkTree::IsAltStreamsDir(uint32_t d) const {
    if (d == 1)
        return true;
    const int32_t item = m_dirs[d].arcIndex;
    return item >= 0 && m_items[size_t(item)].altDir == int32_t(d);
}

// Climbs until dir 0 or 1 and then writes the names in reverse. For the stream dir of file "b" in
// folder "a" the chain is b, a and the result "a/b:". A path that starts at dir 1 gets a leading
// ":".
UString LinkTree::DirPath(uint32_t d) const {
    std::vector<uint32_t> chain;
    for (int32_t x = int32_t(d); x > 1; x = DirParent(uint32_t(x))) chain.push_back(uint32_t(x));
    UString s;
    if (d == 1 || (!chain.empty() && DirParent(chain.back()) == 1))
        s += u':';
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const int32_t item = m_dirs[*it].arcIndex;
        s += ItemName(uint32_t(item));
        s += IsAltStreamsDir(*it) ? u':' : u'/';
    }
    return s;
}

// Needs both arc.reader and arc.rawProps set. A failure can leave the tree partly filled; the next
// Build starts by clearing it.
HRESULT LinkTree::Build(const ArchiveRecord& arc, uint64_t memoryBudget, const Progress& progress) {
    m_dirs.clear();
    m_items.clear();
    m_pool.clear();
    m_memUsed = 0;
    m_budget = memoryBudget;
    ArchiveReader* r = arc.reader.Get();
    RawPropertyReader* raw = arc.rawProps.Get();
    uint32_t count = 0;
    TN_RINOK(r->GetNumberOfItems(&count));
    if (count > 2147483632u)
        return E_OUTOFMEMORY;
    try {
        m_items.resize(count);
        m_fileValues.assign(count, FileValues{});
        m_dirs.resize(2);
        TN_RINOK(CountMemory(uint64_t(count) * 32 + 2 * 75));
        if (progress)
            TN_RINOK(progress(count, 0));
        for (uint32_t i = 0; i < count; i++) {
            if (progress && i && (i & 0xFFFFF) == 0)
                TN_RINOK(progress(count, i));
            Item& it = m_items[i];
            UString name;
            const void* data = nullptr;
            uint32_t size = 0, type = 0;
            // The raw size counts the terminating null, so it must be nonzero before 1 is taken
            // off. Anything else falls back to the ordinary property.
            if (raw->GetRawProp(i, kpidName, &data, &size, &type) == S_OK && data &&
                type == kRawPropUtf8z && size) {
                name = Utf8ToU(std::string_view(static_cast<const char*>(data), size - 1));
            } else {
                PropVariant v;
                TN_RINOK(r->GetProperty(i, kpidName, &v));
                if (v.vt == VT_BSTR)
                    v.GetText(name);
                else if (v.vt != VT_EMPTY)
                    return E_FAIL;
            }
            if (name.empty())
                name = u"[Content]";
            // An offset is stored instead of a pointer because later names may move the pool.
            it.nameOff = uint32_t(m_pool.size());
            it.nameLen = uint32_t(name.size());
            m_pool.insert(m_pool.end(), name.begin(), name.end());
            TN_RINOK(CountMemory(2 * name.size() + 16));
            uint32_t parent = 0xFFFFFFFFu, kind = 0;
            if (raw->GetParent(i, &parent, &kind) != S_OK)
                parent = 0xFFFFFFFFu;
            // Later passes index m_items with the parent unchecked, so an index outside the
            // archive must end the build here.
            if (parent != 0xFFFFFFFFu && parent >= count)
                return E_FAIL;
            it.parent = parent == 0xFFFFFFFFu ? -1 : int32_t(parent);
            PropVariant d;
            bool isDir = false;
            TN_RINOK(r->GetProperty(i, kpidIsDir, &d));
            d.GetBool(isDir);
            if (!isDir) {
                FileValues& fv = m_fileValues[i];
                PropVariant sz, pk, crc;
                if (r->GetProperty(i, kpidSize, &sz) == S_OK && sz.GetU64(fv.size))
                    fv.flags |= 1;
                if (r->GetProperty(i, kpidPackSize, &pk) == S_OK)
                    pk.GetU64(fv.packSize);
                if (r->GetProperty(i, kpidCRC, &crc) == S_OK && crc.vt == VT_UI4) {
                    fv.crc = crc.ulVal;
                    fv.flags |= 4;
                }
            }
            if (isDir) {
                // Dirs are numbered in item order, so a child's dir can have a lower number than
                // its parent's.
                it.dir = int32_t(m_dirs.size());
                m_dirs.emplace_back();
                m_dirs.back().arcIndex = int32_t(i);
                TN_RINOK(CountMemory(75));
            }
            if (arc.askAltStream) {
                PropVariant a;
                bool alt = false;
                if (r->GetProperty(i, kpidIsAltStream, &a) == S_OK && a.GetBool(alt))
                    it.isAltStream = alt;
            }
        }
        // An ordinary item whose parent is not a folder finds dir -1 there and fails the build; a
        // stream may belong to a file or a folder.
        for (uint32_t i = 0; i < count; i++) {
            Item& it = m_items[i];
            int32_t target;
            if (it.isAltStream) {
                if (it.parent < 0) {
                    target = 1;
                } else {
                    Item& p = m_items[size_t(it.parent)];
                    // The stream dir is made when the first stream of the item turns up. The
                    // reference p survives the growth of m_dirs because it points into m_items.
                    if (p.altDir < 0) {
                        p.altDir = int32_t(m_dirs.size());
                        m_dirs.emplace_back();
                        m_dirs.back().arcIndex = it.parent;
                        TN_RINOK(CountMemory(75));
                    }
                    target = p.altDir;
                }
            } else if (it.parent < 0) {
                target = 0;
            } else {
                target = m_items[size_t(it.parent)].dir;
                if (target < 0)
                    return E_FAIL;
            }
            it.listedIn = target;
            // Take this reference only now: the emplace_back above may have moved the dirs.
            auto& list = m_dirs[size_t(target)].items;
            TN_RINOK(CountMemory(list.empty() ? 11 : 5));
            list.push_back(i);
        }
        // Path lengths and totals, parents before children.
        std::vector<uint32_t> order{0, 1};
        std::vector<bool> seen(m_dirs.size(), false);
        seen[0] = seen[1] = true;
        // Indexed loop, because order grows inside it and iterators would become invalid.
        for (size_t k = 0; k < order.size(); k++) {
            const Dir& dir = m_dirs[order[k]];
            for (uint32_t i : dir.items) {
                const Item& it = m_items[i];
                for (const int32_t child : {it.dir, it.altDir}) {
                    if (child < 0 || seen[size_t(child)])
                        continue;
                    seen[size_t(child)] = true;
                    // The sum is made in 64 bits so that it cannot wrap before the check. Folder
                    // "a" has length 2 for "a/", and "bc" inside it 2 + 2 + 1 = 5 for "a/bc/".
                    const uint64_t len = uint64_t(dir.pathLen) + it.nameLen + 1;
                    if (len >= kMaxTotalPathLen)
                        return E_NOTIMPL;
                    m_dirs[size_t(child)].pathLen = uint32_t(len);
                    order.push_back(uint32_t(child));
                }
            }
        }
        // In reverse order the totals of a child dir are complete before its parent adds them.
        for (size_t k = order.size(); k-- > 0;) AddTotals(order[k]);
        if (progress)
            TN_RINOK(progress(count, count));
        m_fileValues.clear();
        m_fileValues.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Expects the dirs of the listed folders to be summed already. Streams are not added to the folder
// that holds their owner; their sizes count in the stream dir only.
void LinkTree::AddTotals(uint32_t d) {
    Dir& dir = m_dirs[d];
    for (uint32_t i : dir.items) {
        const Item& it = m_items[i];
        if (it.dir >= 0) {
            const Dir& c = m_dirs[size_t(it.dir)];
            dir.size += c.size;
            dir.packSize += c.packSize;
            dir.crc += c.crc;
            dir.crcDefined = dir.crcDefined && c.crcDefined;
            dir.numDirs += c.numDirs + 1;
            dir.numFiles += c.numFiles;
        } else {
            const FileValues& fv = m_fileValues[i];
            dir.size += fv.size;
            dir.packSize += fv.packSize;
            dir.numFiles++;
            // A file known to be empty may lack a CRC without spoiling the sum; any other file
            // without one makes the dir's CRC undefined.
            if (fv.flags & 4)
                dir.crc += fv.crc;
            else if (!((fv.flags & 1) && fv.size == 0))
                dir.crcDefined = false;
        }
    }
}
