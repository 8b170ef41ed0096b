/*
 * Works out what an update does with each file by matching a disk scan against an archive's item
 * list. EnumerateDiskItems fills a flat list in which children refer to their parents by index.
 * PairItems sorts both sides by archive path and merges them into pairs, each with a state.
 * ApplyActions looks that state up in an ActionSet and emits the items to write. MarkSourceScope
 * sets the selected flags PairItems reads, so it has to run before it. Scan failures travel as
 * HRESULT values and list entries, while pairing conflicts are thrown as UpdatePairingError.
 */
#include "agent/UpdatePairing.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <stdexcept>

#include "fs/DirEnumerator.h"
#include "fs/FileInfo.h"
#include "fs/FileNames.h"
#include "fs/PosixPath.h"

// ApplyActions indexes a set by the numeric PairState, so the entries must stay in the order of
// that enum. Here whatever exists on disk wins, and the rest of the archive is kept.
const ActionSet kAddActionSet = {
    UpdateAction::Keep,     UpdateAction::Keep,     UpdateAction::TakeDisk, UpdateAction::TakeDisk,
    UpdateAction::TakeDisk, UpdateAction::TakeDisk, UpdateAction::TakeDisk};

namespace {

constexpr UpdateAction K = UpdateAction::Keep, T = UpdateAction::TakeDisk,
                       L = UpdateAction::LeaveOut;
// States: not selected, only in archive, only on disk, archive newer, disk newer,
// same time and size, same time other size.
constexpr ActionSet kUpdateActionSet = {K, K, T, K, T, K, T};
// Differs from the update set only in the third entry: files found only on disk are left out, so
// nothing new enters the archive.
constexpr ActionSet kFreshenActionSet = {K, K, L, K, T, K, T};
// Differs from the update set only in the second entry: selected archive items with no file on
// disk are dropped.
constexpr ActionSet kSyncActionSet = {K, L, T, K, T, K, T};

}  // namespace

const ActionSet& ActionSetFor(UpdateMode mode) {
    switch (mode) {
        case UpdateMode::AddReplace:
            break;
        case UpdateMode::UpdateAdd:
            return kUpdateActionSet;
        case UpdateMode::Freshen:
            return kFreshenActionSet;
        case UpdateMode::Synchronize:
            return kSyncActionSet;
    }
    // Serves AddReplace, and also a value outside the enum.
    return kAddActionSet;
}

bool DiskItem::IsDir() const {
    return (attrib & FILE_ATTRIBUTE_DIRECTORY) != 0 && !S_ISLNK(mode);
}

// Climbs the parent links to a top item, which collects the names leaf first, then joins them
// backwards: c, b, a becomes "a/b/c". The climb ends because the scanner appends a parent before
// its children.
UString DiskItemList::RelativePath(uint32_t index) const {
    std::vector<const UString*> parts;
    for (int32_t i = int32_t(index); i >= 0; i = items[size_t(i)].parent)
        parts.push_back(&items[size_t(i)].name);
    UString path;
    for (size_t k = parts.size(); k-- > 0;) {
        path += *parts[k];
        if (k != 0)
            path += u'/';
    }
    return path;
}

UString DiskItemList::ArchivePath(uint32_t index) const {
    // Without folders in the path, files of the same name from different folders get the same
    // archive path, and PairItems then rejects them as duplicates.
    if (!flat)
        return archivePrefix + RelativePath(index);
    const UString& name = items[index].name;  // a top name may hold several components
    return archivePrefix + PosixPath::NamePart(name);
}

namespace {

constexpr uint32_t kScanProgressStep = 4096;

class DiskScanner {
  public:
    DiskScanner(DiskItemList& out, ScanProgressSink* sink) : m_out(out), m_sink(sink) {}

    HRESULT AddTop(UStringView name) {
        UString path = m_out.sourcePrefix + UString(name);
        FileInfo info;
        // A missing name is recorded as an error and gets no entry in foundPaths. The scan still
        // goes on to the next name unless the sink objects.
        if (!info.Find(path, false))
            return Error(path, errno);
        m_out.foundPaths.push_back(path);
        return AddFound(info, UString(name), -1, path);
    }

  private:
    // The sink decides whether a failure is fatal: S_OK skips the entry, and any other result is
    // passed up through the callers and ends the whole scan. Without a sink the scan carries on.
    HRESULT Error(const UString& path, int err) {
        m_out.errors.push_back({path, err});
        if (m_sink)
            return m_sink->ScanError(path.c_str(), HResultFromErrno(err));
        return S_OK;
    }

    HRESULT Progress(const UString& path, bool isDir) {
        if (!m_sink)
            return S_OK;
        return m_sink->ScanProgress(m_out.folders, m_out.files, m_out.filesSize, path.c_str(),
                                    isDir ? 1 : 0);
    }

    HRESULT AddFound(const FileInfo& info, UString name, int32_t parent, const UString& path) {
        if (info.IsSpecial())
            return Error(path, EINVAL);
        DiskItem item;
        item.size = info.IsDir() ? 0 : info.size;
        item.cTime = info.cTime;
        item.aTime = info.aTime;
        item.mTime = info.mTime;
        item.attrib = info.attrib;
        item.mode = info.mode;
        item.name = std::move(name);
        item.parent = parent;
        item.physParent = parent;
        bool isDir = S_ISDIR(info.mode);
        if (!isDir) {
            // A link to a folder is stored as the link itself.
            item.attrib &= ~FILE_ATTRIBUTE_DIRECTORY;
            m_out.files++;
            m_out.filesSize += item.size;
        } else {
            m_out.folders++;
        }
        m_out.items.push_back(std::move(item));
        // Counts files and folders together, so a folder with a great many files still reports now
        // and then. EnterFolder reports once more for each folder.
        if (++m_entries % kScanProgressStep == 0)
            if (HRESULT hr = Progress(path, isDir); hr != S_OK)
                return hr;
        if (!isDir)
            return S_OK;
        // The item is handed on by index and not by reference, because the recursion appends to
        // the same vector and may move its elements.
        return EnterFolder(int32_t(m_out.items.size() - 1), path);
    }

    HRESULT EnterFolder(int32_t index, const UString& path) {
        if (HRESULT hr = Progress(path, true); hr != S_OK)
            return hr;
        DirEnumerator e(path);
        for (;;) {
            FileInfo info;
            bool found = false;
            // A read error ends only this folder when the sink allows it; the children found so
            // far stay in the list.
            if (!e.Next(info, found))
                return Error(path, errno);
            if (!found)
                return S_OK;
            UString child = path + u'/' + info.name;
            if (HRESULT hr = AddFound(info, info.name, index, child); hr != S_OK)
                return hr;
        }
    }

    DiskItemList& m_out;
    ScanProgressSink* m_sink;
    uint64_t m_entries = 0;
};

UString PairError(const char* message, const UString& first, const UString& second) {
    return Utf8ToU(message) + u'\n' + first + u'\n' + second;
}

[[noreturn]] void Raise(const char* message, const UString& first, const UString& second) {
    throw UpdatePairingError{PairError(message, first, second)};
}

// Ticks cut to a multiple of `unit`.
uint64_t Cut(uint64_t ticks, uint64_t unit) {
    // For example, 37 with unit 10 gives 30.
    return ticks - ticks % unit;
}

int Compare3(uint64_t a, uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A name given inside the source folder: one or more components, none of them "." or "..".
bool IsSafeSourceName(UStringView name) {
    // A leading "/" would make the name absolute, and a NUL would cut the path short wherever it
    // is passed on as a C string.
    if (name.empty() || name.front() == u'/' || name.find(u'\0') != UStringView::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find(u'/', start);
        const UStringView part =
            name.substr(start, end == UStringView::npos ? name.size() - start : end - start);
        if (part == u"." || part == u"..")
            return false;
        if (end == UStringView::npos)
            return true;
        start = end + 1;
    }
}

// The folder path below "/" of an absolute or relative folder, with "." and ".."
// resolved by name (".." at the top stays at the top), ending in "/" unless empty.
UString PathBelowRoot(UStringView folder) {
    // For "/home/./u/../data/" the parts grow to home, u; ".." removes u, data is added and the
    // empty last part is skipped, which gives "home/data/".
    std::vector<UStringView> parts;
    size_t start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find(u'/', start);
        if (end == UStringView::npos)
            end = folder.size();
        const UStringView part = folder.substr(start, end - start);
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    UString out;
    for (UStringView part : parts) {
        out += part;
        out += u'/';
    }
    return out;
}

}  // namespace

HRESULT EnumerateDiskItems(UStringView sourcePrefix, const std::vector<UString>& names,
                           UStringView archivePrefix, ScanProgressSink* sink, DiskItemList& out,
                           AddPathMode pathMode) {
    out = DiskItemList();
    // Checks the names before the first disk access, so one bad name leaves an empty list and not
    // half a scan.
    for (const UString& name : names)
        if (!IsSafeSourceName(name))
            return E_INVALIDARG;
    out.sourcePrefix = UString(sourcePrefix);
    if (!out.sourcePrefix.empty() && out.sourcePrefix.back() != u'/')
        out.sourcePrefix += u'/';
    out.archivePrefix = UString(archivePrefix);
    if (!out.archivePrefix.empty() && out.archivePrefix.back() != u'/')
        out.archivePrefix += u'/';
    // With source "/home/u", prefix "bak" and name "a.txt" the archive path becomes
    // "bak/home/u/a.txt".
    if (pathMode == AddPathMode::Full)
        out.archivePrefix += PathBelowRoot(out.sourcePrefix);
    out.flat = pathMode == AddPathMode::None;
    DiskScanner scanner(out, sink);
    for (const UString& name : names)
        if (HRESULT hr = scanner.AddTop(name); hr != S_OK)
            return hr;
    return S_OK;
}

int ComparePairNames(UStringView a, UStringView b) {
    if (int c = CompareFileNames(a, b); c != 0)
        return c;
    // Names that CompareFileNames ranks equal are still told apart here, so 0 means identical
    // strings. PairItems relies on that, as it treats 0 as a match or a duplicate.
    return a < b ? -1 : (a == b ? 0 : 1);
}

// Both times are cut to what the archive can store before they are compared; otherwise a file just
// added would look newer than its own stored copy.
int CompareTimesAtPrecision(const FileTime& disk, const FileTime& archive, uint16_t timeType) {
    switch (timeType) {
        case kTimePrecUnix: {
            // Signed seconds keep times before 1970 in the right order.
            int64_t d = disk.UnixSeconds(), a = archive.UnixSeconds();
            return d < a ? -1 : (d > a ? 1 : 0);
        }
        case kTimePrecDos:
            // A disk time of 5.3 s and an archive time of 4 s both cut to 4 s and count as equal.
            return Compare3(Cut(disk.ticks, 2 * kTicksPerSecond),
                            Cut(archive.ticks, 2 * kTicksPerSecond));
        default:
            break;
    }
    if (timeType >= 4 && timeType <= 15)
        return Compare3(Cut(disk.ticks, kTicksPerSecond), Cut(archive.ticks, kTicksPerSecond));
    // Up to 100 ns (7 fraction digits) whole ticks count and the disk's nanoseconds below
    // a tick are cut away too; only finer types compare them.
    if (timeType >= kTimePrecBase && timeType <= kTimePrec100ns) {
        // Each step below 100 ns makes the unit ten times larger: four steps give 10,000 ticks,
        // which is one millisecond.
        uint64_t unit = 1;
        for (int k = 0; k < kTimePrec100ns - timeType; k++) unit *= 10;
        return Compare3(Cut(disk.ticks, unit), Cut(archive.ticks, unit));
    }
    if (timeType == kTimePrecBase + 8) {
        if (int c = Compare3(disk.ticks, archive.ticks); c != 0)
            return c;
        // Compares tens of nanoseconds: remainders of 47 and 42 both give 4 and count as equal.
        return Compare3(disk.ns100 / 10u, archive.ns100 / 10u);
    }
    return CompareFileTimes(disk, archive);
}

std::vector<UpdatePair> PairItems(const DiskItemList& disk,
                                  const std::vector<ArchivePairItem>& archive,
                                  uint16_t fileTimeType) {
    // Built once up front because the sorts and the merge compare these paths many times. The
    // vector is indexed by disk item, including those that are not written.
    std::vector<UString> diskPaths(disk.items.size());
    for (uint32_t i = 0; i < disk.items.size(); i++) diskPaths[i] = disk.ArchivePath(i);

    std::vector<uint32_t> a(archive.size()), d;
    std::iota(a.begin(), a.end(), 0u);
    d.reserve(disk.items.size());
    for (uint32_t i = 0; i < disk.items.size(); i++)
        if (disk.Written(i))
            d.push_back(i);
    std::stable_sort(a.begin(), a.end(), [&](uint32_t x, uint32_t y) {
        return ComparePairNames(archive[x].path, archive[y].path) < 0;
    });
    std::stable_sort(d.begin(), d.end(), [&](uint32_t x, uint32_t y) {
        return ComparePairNames(diskPaths[x], diskPaths[y]) < 0;
    });
    // After sorting, equal paths are neighbours, so comparing adjacent entries finds every
    // duplicate. Type is ignored: a file and a folder with the same path clash too.
    for (size_t k = 1; k < d.size(); k++)
        if (ComparePairNames(diskPaths[d[k - 1]], diskPaths[d[k]]) == 0)
            Raise("Duplicate filename on disk:", disk.DiskPath(d[k - 1]), disk.DiskPath(d[k]));
    auto duplicateOf = [&](size_t k) -> int32_t {
        // For k = 0 the value k - 1 wraps to the largest size_t, which the range check below
        // skips.
        for (size_t n : {k - 1, k + 1}) {
            if (n >= a.size())
                continue;
            const ArchivePairItem& x = archive[a[k]];
            const ArchivePairItem& y = archive[a[n]];
            if (x.isDir == y.isDir && ComparePairNames(x.path, y.path) == 0)
                return int32_t(a[n]);
        }
        return -1;
    };

    std::vector<UpdatePair> pairs;
    pairs.reserve(a.size() + d.size());
    size_t ai = 0, di = 0;
    while (ai < a.size() || di < d.size()) {
        UpdatePair p;
        int order;
        // A negative order emits the disk item alone, a positive one the archive item alone, and 0
        // emits both as one pair. A side that has run out lets the other one drain.
        if (ai == a.size())
            order = -1;
        else if (di == d.size())
            order = 1;
        else {
            const ArchivePairItem& A = archive[a[ai]];
            const DiskItem& D = disk.items[d[di]];
            order = ComparePairNames(diskPaths[d[di]], A.path);
            // A file and a folder of the same name never form a pair; the folder is emitted first,
            // whichever side it is on.
            if (order == 0 && D.IsDir() != A.isDir)
                order = A.isDir ? 1 : -1;
        }
        if (order < 0) {
            p.state = PairState::OnlyOnDisk;
            p.diskItem = int32_t(d[di++]);
        } else if (order > 0) {
            const ArchivePairItem& A = archive[a[ai]];
            p.state = A.selected ? PairState::OnlyInArchive : PairState::OnlyInArchiveNotSelected;
            p.archiveItem = int32_t(a[ai++]);
        } else {
            const ArchivePairItem& A = archive[a[ai]];
            const DiskItem& D = disk.items[d[di]];
            // Duplicates in the archive are an error only once a disk item matches one of them,
            // since it would be unclear which to replace. Unmatched duplicates each get their own
            // pair.
            if (int32_t dup = duplicateOf(ai); dup >= 0)
                Raise("Duplicate filename in archive:", A.path, archive[size_t(dup)].path);
            if (!A.selected)
                Raise("Internal file name collision (file on disk, file in archive):",
                      disk.DiskPath(d[di]), A.path);
            // Without an archive time cmp stays 0, so the size alone decides between the two
            // same-time states.
            int cmp = 0;
            if (A.mTimeDefined) {
                // The precision stored with the item takes precedence; fileTimeType is the
                // fallback for items that carry none.
                uint16_t type = A.mTime.prec != kTimePrecNone ? A.mTime.prec : fileTimeType;
                cmp = CompareTimesAtPrecision(D.mTime, A.mTime, type);
            }
            if (cmp < 0)
                p.state = PairState::ArchiveNewer;
            else if (cmp > 0)
                p.state = PairState::DiskNewer;
            else if (A.sizeDefined && A.size == D.size)
                p.state = PairState::SameTimeSameSize;
            else
                p.state = PairState::SameTimeOtherSize;
            p.archiveItem = int32_t(a[ai++]);
            p.diskItem = int32_t(d[di++]);
        }
        pairs.push_back(p);
    }

    // Alternate streams belong to the last main item before them whose name they extend.
    int32_t mainPair = -1;
    UString mainName;
    for (size_t k = 0; k < pairs.size(); k++) {
        UpdatePair& p = pairs[k];
        bool isAlt = p.archiveItem >= 0 ? archive[size_t(p.archiveItem)].isAltStream
                                        : disk.items[size_t(p.diskItem)].isAltStream;
        UString name = p.archiveItem >= 0 ? archive[size_t(p.archiveItem)].path
                                          : diskPaths[size_t(p.diskItem)];
        // After the main item "a.txt", the stream "a.txt:s" is linked to it, while "a.txt2:s"
        // fails the colon test.
        if (!isAlt) {
            mainPair = int32_t(k);
            mainName = std::move(name);
        } else if (mainPair >= 0 && name.size() > mainName.size() &&
                   name.compare(0, mainName.size(), mainName) == 0 &&
                   name[mainName.size()] == u':') {
            p.mainPair = mainPair;
        }
    }
    return pairs;
}

void MarkSourceScope(const DiskItemList& disk, std::vector<ArchivePairItem>& archive) {
    // Names that were not found on disk have no item here, so archive entries below them stay
    // unselected and Synchronize does not drop them.
    std::vector<UString> tops;
    for (uint32_t i = 0; i < disk.items.size(); i++)
        if (disk.items[i].parent < 0)
            tops.push_back(disk.ArchivePath(i));
    const UString& prefix = disk.archivePrefix;
    for (ArchivePairItem& a : archive) {
        const UStringView p = a.path;
        if (disk.flat) {
            // With prefix "p/", the file "p/a.txt" is in scope, while "p/d/a.txt" and folders are
            // not.
            a.selected = !a.isDir && p.size() > prefix.size() &&
                         p.substr(0, prefix.size()) == prefix &&
                         p.find(u'/', prefix.size()) == UStringView::npos;
            continue;
        }
        a.selected = false;
        for (const UString& top : tops)
            if (p == top || (p.size() > top.size() && p.substr(0, top.size()) == top &&
                             p[top.size()] == u'/')) {
                a.selected = true;
                break;
            }
    }
}

std::vector<UpdateItem> ApplyActions(const std::vector<UpdatePair>& pairs,
                                     const std::vector<ArchivePairItem>& archive,
                                     const ActionSet& actions, IDeletionReporter* reporter,
                                     HRESULT& result) {
    // Callers must check result before using the list, because a failing reporter ends the loop
    // and leaves the list incomplete.
    result = S_OK;
    std::vector<UpdateItem> out;
    out.reserve(pairs.size());
    for (const UpdatePair& p : pairs) {
        UpdateItem u;
        u.newData = u.newProps = true;
        u.diskIndex = p.diskItem;
        // The pair holds a position in the vector, which is translated here to the index the item
        // has in the archive itself.
        u.archiveIndex =
            p.archiveItem >= 0 ? int32_t(archive[size_t(p.archiveItem)].archiveIndex) : -1;
        auto state = uint8_t(p.state);
        switch (actions[state]) {
            case UpdateAction::LeaveOut:
                // Only items that exist in the archive are reported; a disk file left out is
                // skipped silently.
                if (p.archiveItem >= 0 && reporter) {
                    result = reporter->ReportDeleted(uint32_t(p.archiveItem));
                    if (result != S_OK)
                        return out;
                }
                continue;
            case UpdateAction::Keep:
                // There is no archive copy to keep, so the action set itself must be wrong.
                if (p.state == PairState::OnlyOnDisk)
                    throw UpdatePairingError{U("Internal collision in update action set")};
                if (p.state == PairState::OnlyInArchive && p.mainPair >= 0 &&
                    pairs[size_t(p.mainPair)].diskItem >= 0)
                    continue;  // its file is replaced from disk: the old stream goes
                u.newData = u.newProps = false;
                u.useArchiveProps = true;
                // A kept item may have a disk partner; clearing the index detaches it, so the
                // entry refers to the archive alone.
                u.diskIndex = -1;
                break;
            case UpdateAction::TakeDisk:
                // The reverse case: there is no disk file to take the data from.
                if (p.state == PairState::OnlyInArchive ||
                    p.state == PairState::OnlyInArchiveNotSelected)
                    throw UpdatePairingError{U("Internal collision in update action set")};
                break;
            case UpdateAction::AntiItem:
                u.isAnti = true;
                u.newData = false;
                // Properties come from the archive item when there is one, else from disk; no data
                // is taken in either case.
                u.useArchiveProps = p.archiveItem >= 0;
                break;
            default:
                throw std::logic_error("update action");
        }
        // Depends on the state and not on the action, so it is also set when the add set takes an
        // unchanged file from disk again.
        u.sameAsArchive = p.state == PairState::SameTimeSameSize;
        out.push_back(u);
    }
    return out;
}
