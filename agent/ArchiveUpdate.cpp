/*
 * Changes an opened archive by writing a complete new one to a temporary file, opening that to
 * check its item paths, and only then putting it in place of the old file. UpdateArchive drives
 * the run: PlanBuilder turns the requested change into an OutputPlan, a list of output items that
 * point into the old archive, the disk list or the new names, and the format's writer works
 * through that list by way of AgentUpdateCallback. The plan is made before the lock is taken, so
 * the file's identity is compared under the lock and handed to the commit as well. After the swap
 * is tried, the agent is closed and opened again on whatever then stands on disk.
 */
#include "agent/ArchiveUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "agent/AgentUpdateCallback.h"
#include "agent/ReadBackPassword.h"
#include "agent/UpdatePairing.h"
#include "agent/UpdatePassword.h"
#include "archive/FormatRegistry.h"
#include "archive/Streams.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/PosixPath.h"

namespace {

// The output as the writer sees it: positions start after the stub that was copied in
// front of the archive.
class OffsetOutStream final : public ComObject<IOutStream> {
  public:
    OffsetOutStream(ComPtr<IOutStream> base, uint64_t offset)
        : m_base(std::move(base)), m_offset(offset) {}
    // Writes at the base stream's current position without any shift, so the base must already
    // stand behind the stub when the writer starts. CopyStub leaves it there.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        return m_base->Write(data, size, processed);
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        uint64_t pos = 0;
        // Only positions counted from the start need the shift; those relative to the current
        // position or the end are already right in the base. With a stub of 512 bytes, Seek(100,
        // 0) goes to 612 in the file and reports 100.
        if (origin == 0)
            offset += int64_t(m_offset);
        TN_RINOK(m_base->Seek(offset, origin, &pos));
        // A position inside the stub would be negative to the writer, so it is refused.
        if (pos < m_offset)
            return E_INVALIDARG;
        if (newPosition)
            *newPosition = pos - m_offset;
        return S_OK;
    }
    // The stub counts towards the file's size: a writer that asks for 1000 bytes behind a stub of
    // 512 gets a file of 1512.
    HRESULT SetSize(uint64_t newSize) override { return m_base->SetSize(newSize + m_offset); }

  private:
    ComPtr<IOutStream> m_base;
    uint64_t m_offset;
};

// The two vectors run in parallel and have one entry per archive item, so an archive index fits
// both.
struct ArchiveListing {
    std::vector<UString> paths;  // by archive index
    std::vector<bool> isDir;
};

// Reads paths without trailing slashes ("docs/" becomes "docs"), because the planning and the
// check of the new archive compare them as plain strings. A failing count or path ends the listing
// with that error.
HRESULT ListArchive(const ArchiveRecord& arc, ArchiveListing& out) {
    uint32_t n = 0;
    TN_RINOK(arc.reader->GetNumberOfItems(&n));
    out.paths.resize(n);
    out.isDir.resize(n);
    for (uint32_t i = 0; i < n; i++) {
        TN_RINOK(GetItemPath(arc, i, out.paths[i]));
        while (!out.paths[i].empty() && out.paths[i].back() == u'/') out.paths[i].pop_back();
        PropVariant v;
        // An item whose folder property can't be read, or isn't a boolean, counts as a file.
        bool dir = false;
        if (arc.reader->GetProperty(i, kpidIsDir, &v) == S_OK)
            v.GetBool(dir);
        out.isDir[i] = dir;
    }
    return S_OK;
}

// True only for paths strictly inside `folder`. The test for the slash keeps siblings apart: "a/b"
// is below "a", but "ab" and "a" itself are not.
bool IsBelow(UStringView path, UStringView folder) {
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == u'/';
}

// An output item that carries over the data and properties of an old item; no disk item or new
// name is attached.
UpdateItem Kept(uint32_t archiveIndex) {
    UpdateItem u;
    u.useArchiveProps = true;
    u.archiveIndex = int32_t(archiveIndex);
    return u;
}

// Accepts one plain path component. The callers append the name directly to the folder path, so a
// slash or ".." would move the item out of that folder.
bool IsOneName(UStringView name) {
    return !name.empty() && name != u"." && name != u".." && name.find(u'/') == UStringView::npos &&
           name.find(u'\0') == UStringView::npos;
}

FileTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTime::FromUnix(ts.tv_sec, uint32_t(ts.tv_nsec), kTimePrec100ns);
}

// Everything the writer needs for one run, built per operation.
struct OutputPlan {
    // UpdateItem::diskIndex counts in `disk.items` and UpdateItem::newNameIndex in `newNames`, so
    // neither list may be reordered once items refer to it.
    DiskItemList disk;
    std::vector<UpdateItem> items;
    std::vector<UString> newNames;
    // A position in `items`, not an archive index; -1 when no comment is changed.
    int32_t commentIndex = -1;
    UString comment;
};

// Fills an OutputPlan in archive order, with new items made by MakeNew at the end. It holds
// references to the record and the listing, which must outlive it. The folder path is joined to
// names as it stands, so it must be empty or end in a slash.
class PlanBuilder final : public IDeletionReporter {
  public:
    PlanBuilder(const ArchiveRecord& arc, const ArchiveListing& list, UString folderPath,
                ArchiveUpdateSink* sink, ScanProgressSink* scan)
        : m_arc(arc), m_list(list), m_folder(std::move(folderPath)), m_sink(sink), m_scan(scan) {}

    // Any result other than S_OK ends the update before the lock is taken or a temporary file
    // exists. S_FALSE comes from Add when there is nothing to write.
    HRESULT Build(const ArchiveChange& c, ArchiveWriter* writer, OutputPlan& plan) {
        switch (c.op) {
            case UpdateOperation::Delete:
                return Delete(c, plan);
            case UpdateOperation::MakeFolder:
                return MakeFolder(c, plan);
            case UpdateOperation::MakeFile:
                return MakeFile(c, plan);
            case UpdateOperation::Rename:
                return Rename(c, plan);
            case UpdateOperation::Replace:
                return Replace(c, plan);
            case UpdateOperation::Comment:
                return Comment(c, plan);
            case UpdateOperation::Add:
                return Add(c, writer, plan);
        }
        return E_INVALIDARG;
    }

    // ApplyActions gets this object as its reporter. The pair index can be used as an archive
    // index because Add fills its pairing list with one entry per archive item, in the same order.
    HRESULT ReportDeleted(uint32_t archivePairIndex) override {
        if (!m_sink || archivePairIndex >= Count())
            return S_OK;
        return m_sink->BeginDelete(m_list.paths[archivePairIndex].c_str());
    }

  private:
    uint32_t Count() const { return uint32_t(m_list.paths.size()); }
    UString ItemPath(const ArchiveChange& c) const { return m_folder + c.itemName; }

    void KeepAll(OutputPlan& plan) const {
        for (uint32_t i = 0; i < Count(); i++) plan.items.push_back(Kept(i));
    }

    // Also finds folders that have no entry of their own: with only "docs/a.txt" in the archive,
    // "docs" exists too. Names are compared exactly, case included.
    bool Exists(UStringView path) const {
        for (uint32_t i = 0; i < Count(); i++)
            if (m_list.paths[i] == path || IsBelow(m_list.paths[i], path))
                return true;
        return false;
    }

    HRESULT Delete(const ArchiveChange& c, OutputPlan& plan) {
        // With flags per item, an index given twice is still deleted and reported once. Indices
        // past the end are ignored.
        std::vector<bool> selected(Count(), false);
        for (uint32_t index : c.indices)
            if (index < Count())
                selected[index] = true;
        // Everything below a selected folder goes too, also when the folder has no entry.
        std::vector<UString> folders;
        for (uint32_t index : c.indices)
            if (index < Count() && m_list.isDir[index])
                folders.push_back(m_list.paths[index]);
        for (uint32_t i = 0; i < Count(); i++) {
            bool gone = selected[i];
            for (size_t k = 0; !gone && k < folders.size(); k++)
                gone = IsBelow(m_list.paths[i], folders[k]);
            if (!gone) {
                plan.items.push_back(Kept(i));
                continue;
            }
            // The sink can stop the deletion here by its result; nothing has been written yet.
            if (m_sink)
                TN_RINOK(m_sink->BeginDelete(m_list.paths[i].c_str()));
        }
        return S_OK;
    }

    HRESULT MakeFolder(const ArchiveChange& c, OutputPlan& plan) {
        DiskItem d;
        d.attrib = FILE_ATTRIBUTE_DIRECTORY;
        d.mode = S_IFDIR | 0755;
        return MakeNew(c, d, plan);
    }

    // An empty file with the mode a new file on disk would get.
    HRESULT MakeFile(const ArchiveChange& c, OutputPlan& plan) {
        DiskItem d;
        d.attrib = FILE_ATTRIBUTE_ARCHIVE;
        d.mode = S_IFREG | NewFileMode();
        d.noSource = true;
        return MakeNew(c, d, plan);
    }

    // Adds one item that has no counterpart in the archive. The name is checked before the plan is
    // touched, and a path that is already taken, even by a folder without an entry, gives EEXIST.
    HRESULT MakeNew(const ArchiveChange& c, DiskItem d, OutputPlan& plan) {
        if (!IsOneName(c.newName))
            return E_INVALIDARG;
        UString path = m_folder + c.newName;
        if (Exists(path))
            return HResultFromErrno(EEXIST);
        KeepAll(plan);
        d.name = c.newName;
        d.cTime = d.aTime = d.mTime = Now();
        plan.disk.archivePrefix = m_folder;
        plan.disk.items.push_back(d);
        UpdateItem u;
        u.newData = u.newProps = true;
        // The item just pushed is the only one in the disk list, hence index 0.
        u.diskIndex = 0;
        plan.items.push_back(u);
        return S_OK;
    }

    // Renames within the same folder by giving new names to the item and, for a folder, to
    // everything below it. An unchanged name keeps all items and must be caught first, or Exists
    // would find the item itself and fail.
    HRESULT Rename(const ArchiveChange& c, OutputPlan& plan) {
        if (!IsOneName(c.newName))
            return E_INVALIDARG;
        UString oldPath = ItemPath(c);
        UString newPath = m_folder + c.newName;
        if (newPath == oldPath) {
            KeepAll(plan);
            return S_OK;
        }
        if (Exists(newPath))
            return HResultFromErrno(EEXIST);
        bool any = false;
        for (uint32_t i = 0; i < Count(); i++) {
            const UString& p = m_list.paths[i];
            // Several entries can share one path. The chosen index matches, and so does another
            // entry of the same kind: when a file "a/b" is renamed, a second file entry "a/b" goes
            // along, while a folder entry "a/b" stays. Without an index the path alone decides.
            bool self = p == oldPath && (c.itemIndex < 0 || int32_t(i) == c.itemIndex ||
                                         m_list.isDir[i] == c.itemIsDir);
            bool below = c.itemIsDir && IsBelow(p, oldPath);
            if (!self && !below) {
                plan.items.push_back(Kept(i));
                continue;
            }
            any = true;
            UpdateItem u;
            // New properties without new data: the contents remain those of the old item at
            // `archiveIndex`.
            u.newProps = true;
            u.archiveIndex = int32_t(i);
            u.newNameIndex = int32_t(plan.newNames.size());
            u.isMain = self;
            // Swaps the front of the path and keeps the rest. Renaming "a/b" to "a/c" turns
            // "a/b/x.txt" into "a/c" plus "/x.txt"; for the item itself the rest is empty.
            plan.newNames.push_back(newPath + p.substr(oldPath.size()));
            plan.items.push_back(u);
        }
        // Nothing matched, so the item to rename is not in this archive.
        return any ? S_OK : E_INVALIDARG;
    }

    HRESULT Replace(const ArchiveChange& c, OutputPlan& plan) {
        if (c.itemIndex < 0 || uint32_t(c.itemIndex) >= Count())
            return E_INVALIDARG;
        const UString folder = PosixPath::FolderPart(c.filePath);
        const UString name = PosixPath::NamePart(c.filePath);
        TN_RINOK(EnumerateDiskItems(folder, {name}, UString(), m_scan, plan.disk));
        // The replacement must be exactly one file. If the scan recorded errors, the first one
        // tells the caller more than a plain argument error.
        if (plan.disk.items.size() != 1 || plan.disk.items[0].IsDir())
            return plan.disk.errors.empty() ? E_INVALIDARG
                                            : HResultFromErrno(plan.disk.errors[0].error);
        for (uint32_t i = 0; i < Count(); i++) {
            if (int32_t(i) != c.itemIndex) {
                plan.items.push_back(Kept(i));
                continue;
            }
            UpdateItem u;
            u.newData = u.newProps = true;
            u.dataOnly = true;
            u.diskIndex = 0;
            u.archiveIndex = int32_t(i);
            u.newNameIndex = int32_t(plan.newNames.size());
            // The item keeps its path in the archive, whatever the file on disk is called.
            plan.newNames.push_back(m_list.paths[i]);
            plan.items.push_back(u);
        }
        return S_OK;
    }

    HRESULT Comment(const ArchiveChange& c, OutputPlan& plan) {
        if (c.itemIndex < 0 || uint32_t(c.itemIndex) >= Count())
            return E_INVALIDARG;
        for (uint32_t i = 0; i < Count(); i++) {
            UpdateItem u = Kept(i);
            if (int32_t(i) == c.itemIndex) {
                // The item must stop taking its properties from the archive, or its comment would
                // be carried over unchanged. Its data is not marked as new.
                u.useArchiveProps = false;
                u.newProps = true;
                plan.commentIndex = int32_t(plan.items.size());
            }
            plan.items.push_back(u);
        }
        plan.comment = c.comment;
        return S_OK;
    }

    // Scans the disk, pairs what it finds with the archive's items by path, and lets the action
    // set of the update mode decide what is kept, replaced, added or dropped.
    HRESULT Add(const ArchiveChange& c, ArchiveWriter* writer, OutputPlan& plan) {
        TN_RINOK(
            EnumerateDiskItems(c.sourcePrefix, c.names, m_folder, m_scan, plan.disk, c.pathMode));
        std::vector<ArchivePairItem> arc(Count());
        for (uint32_t i = 0; i < Count(); i++) {
            ArchivePairItem& a = arc[i];
            a.path = m_list.paths[i];
            a.isDir = m_list.isDir[i];
            a.archiveIndex = i;
            bool defined = false;
            if (GetItemModifiedTime(m_arc, i, a.mTime, defined) == S_OK)
                a.mTimeDefined = defined;
            PropVariant v;
            if (m_arc.reader->GetProperty(i, kpidSize, &v) == S_OK)
                a.sizeDefined = v.GetU64(a.size);
        }
        // Times are compared at the precision the format can store, as the writer reports it; 100
        // ns stays in force when there is no writer to ask or it gives none.
        uint32_t timeType = kTimePrec100ns;
        if (writer)
            (void)writer->GetFileTimeType(&timeType);
        MarkSourceScope(plan.disk, arc);
        std::vector<UpdatePair> pairs = PairItems(plan.disk, arc, uint16_t(timeType));
        HRESULT hr = S_OK;
        plan.items = ApplyActions(pairs, arc, ActionSetFor(c.updateMode), this, hr);
        // ApplyActions returns its items and passes its error separately, so the plan may be only
        // partly filled when this returns.
        TN_RINOK(hr);
        uint64_t withData = 0;
        // A different count shows that items were dropped or added, but equal counts prove
        // nothing: one dropped and one added out of ten still makes ten. The flags of each item
        // settle that case.
        bool changed = plan.items.size() != Count();
        for (const UpdateItem& u : plan.items) {
            if (u.newData)
                withData++;
            changed = changed || u.newData || u.newProps || u.isAnti;
        }
        if (!changed)
            return S_FALSE;  // every item stays as it is: nothing to write
        if (m_sink)
            TN_RINOK(m_sink->ReportFileCount(withData));
        return S_OK;
    }

    const ArchiveRecord& m_arc;
    const ArchiveListing& m_list;
    UString m_folder;
    ArchiveUpdateSink* m_sink;
    ScanProgressSink* m_scan;
};

// Copies the first `size` bytes of the old archive file to `out`, which is left standing right
// behind them. A stub of 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
HRESULT CopyStub(const UString& archivePath, uint64_t size, IOutStream* out) {
    auto file = MakeCom<FileInStream>();
    if (!file->Open(archivePath))
        return LastErrnoAsResult();
    std::vector<uint8_t> buf(1 << 20);
    uint64_t left = size;
    while (left > 0) {
        uint32_t want = uint32_t(std::min<uint64_t>(left, buf.size()));
        size_t got = 0;
        TN_RINOK(ReadStream(file.Get(), buf.data(), want, &got));
        // The file ended before the stub did, so it is shorter than the opened archive said.
        if (got != want)
            return HResultFromErrno(EIO);
        uint32_t written = 0;
        TN_RINOK(out->Write(buf.data(), want, &written));
        left -= want;
    }
    return S_OK;
}

// Opens the new archive with the same reader chain and compares its item paths with
// what the writer was asked to write.
HRESULT VerifyNewArchive(const ArchiveAgent& old, const UString& tempPath,
                         std::vector<UString> expected, IUnknown* progress) {
    auto check = MakeCom<ArchiveAgent>();
    check->SetRegistry(old.Registry());
    UString typeName;
    auto passwords = MakeCom<ReadBackPassword>(progress);
    HRESULT hr =
        check->Open(nullptr, tempPath, UString(), ComPtr<OpenCallback>(passwords.Get()), typeName);
    if (hr != S_OK)
        return kUpdateVerifyFailed;
    const ArchiveChain& a = old.Chain();
    const ArchiveChain& b = check->Chain();
    // The new file must be recognised as the same kind of archive: a compressed tar has to open
    // again as two levels with the same inner format.
    if (a.levels.size() != b.levels.size() ||
        a.Innermost().formatIndex != b.Innermost().formatIndex)
        return kUpdateVerifyFailed;
    const ArchiveRecord& inner = b.Innermost();
    if (inner.errors.errorFlags & ~uint32_t(kArcErrIsNotArc))
        return kUpdateVerifyFailed;
    ArchiveListing list;
    if (ListArchive(inner, list) != S_OK)
        return kUpdateVerifyFailed;
    // ListArchive strips trailing slashes as well, so both sides have the same form.
    for (UString& p : expected)
        while (!p.empty() && p.back() == u'/') p.pop_back();
    // The writers keep the output order, so the lists normally match as they are; only
    // when they do not are they compared as sets.
    if (list.paths == expected)
        return S_OK;
    // Sorting keeps duplicates, so a path written twice must also be found twice.
    std::sort(expected.begin(), expected.end());
    std::sort(list.paths.begin(), list.paths.end());
    return list.paths == expected ? S_OK : kUpdateVerifyFailed;
}

// Deletes the sources that went into the archive, then their folders bottom-up as far as
// they hold no folders any more.
void DeleteMovedSources(const DiskItemList& disk, const std::vector<uint32_t>& written) {
    // Results are ignored: the new archive is already in place, and a source that can't be deleted
    // must not make the update count as failed.
    for (uint32_t i : written) (void)DeleteFileForce(disk.DiskPath(i));
    // Walking the list backwards reaches a subfolder before the parent listed ahead of it.
    for (size_t k = disk.items.size(); k-- > 0;) {
        if (disk.items[k].IsDir())
            (void)RemoveFolder(disk.DiskPath(uint32_t(k)));
    }
}

// Whether the plan writes the data of a file (rather than only folders, names or kept items).
bool WritesFileData(const OutputPlan& plan) {
    for (const UpdateItem& u : plan.items)
        if (u.newData && !u.isAnti && u.diskIndex >= 0 &&
            size_t(u.diskIndex) < plan.disk.items.size() &&
            !plan.disk.items[size_t(u.diskIndex)].IsDir())
            return true;
    return false;
}

// A zip that holds encrypted files gets its new files encrypted with the archive's password
// (the writer takes the cipher of the encrypted members); `password` stays unset otherwise.
HRESULT PasswordForNewData(const ArchiveAgent& agent, const OutputPlan& plan, IUnknown* progress,
                           bool& encrypt, UString& password) {
    encrypt = false;
    const ArchiveRecord& inner = agent.Chain().Innermost();
    // The tests of the index and the registry come first because the format lookup after them
    // relies on both. Plans that write no file data, such as a rename or a deletion, never ask for
    // a password.
    if (inner.formatIndex < 0 || inner.isParserResult || !agent.Registry() ||
        agent.Registry()->Formats()[size_t(inner.formatIndex)].name != u"zip" ||
        !WritesFileData(plan))
        return S_OK;
    const int32_t probe = FindEncryptedProbe(*inner.reader);
    if (probe < 0)
        return S_OK;
    encrypt = true;
    return ResolveUpdatePassword(*inner.reader, uint32_t(probe), progress, password);
}

}  // namespace

// Tells whether UpdateArchive can rewrite this archive; UpdateArchive itself starts with this
// test.
bool CanChangeArchive(const ArchiveAgent& agent) {
    const ArchiveChain& chain = agent.Chain();
    if (chain.levels.empty() || agent.IsReadOnly() || agent.ArchivePath().empty())
        return false;
    if (agent.LinkTreePtr())
        return false;
    const ArchiveRecord& inner = chain.Innermost();
    // The rewrite carries over only what stands in front of the archive, so data behind its end
    // would be lost.
    if (inner.tailSize > 0 || inner.errors.thereIsTail || inner.offset < 0)
        return false;
    if (!inner.reader.As<ArchiveWriter>())
        return false;
    if (chain.levels.size() == 1)
        return true;
    // A tar (or other archive) inside a single-stream compressor changes as one archive.
    const ArchiveRecord& outer = chain.levels.front();
    return chain.levels.size() == 2 && outer.reader.As<CompressingStreamSource>() &&
           outer.tailSize == 0 && !outer.errors.thereIsTail && outer.offset >= 0;
}

// Returns the result of the reopen when the swap succeeded, otherwise the error of the step that
// failed. Up to the Close call an early return leaves the agent open on the old archive, and the
// destructor of `swap` removes the temporary file.
HRESULT UpdateArchive(ArchiveAgent& agent, UStringView folderPath, const ArchiveChange& change,
                      IUnknown* progress) {
    if (!CanChangeArchive(agent))
        return E_NOTIMPL;
    // A checksum listing takes the sums of copied files; moving would delete the files
    // whose data it only describes.
    if (change.op == UpdateOperation::Add && change.move && agent.IsHashListing())
        return E_NOTIMPL;
    const ArchiveChain& chain = agent.Chain();
    // Kept items are taken over from the old archive, so one with errors at any level isn't
    // rewritten.
    for (const ArchiveRecord& level : chain.levels)
        if (level.errors.errorFlags & ~uint32_t(kArcErrIsNotArc))
            return kArchiveDamaged;
    ComPtr<ArchiveUpdateSink> sink = QueryAs<ArchiveUpdateSink>(progress);
    ComPtr<ScanProgressSink> scan = QueryAs<ScanProgressSink>(progress);
    ComPtr<OpenCallback> openCallback = QueryAs<OpenCallback>(progress);
    if (!openCallback)  // the reopen still gets the update's password (hidden names)
        openCallback = ComPtr<OpenCallback>(MakeCom<ReadBackPassword>(progress).Get());
    ComPtr<ArchiveMoveSink> moveSink = QueryAs<ArchiveMoveSink>(progress);

    const ArchiveRecord& inner = chain.Innermost();
    ComPtr<ArchiveWriter> writer = inner.reader.As<ArchiveWriter>();
    ArchiveListing list;
    TN_RINOK(ListArchive(inner, list));

    OutputPlan plan;
    // Pairing reports conflicts by an exception that carries a readable text. The text goes to the
    // sink, as the result code alone would not explain it.
    try {
        PlanBuilder builder(inner, list, UString(folderPath), sink.Get(), scan.Get());
        const HRESULT built = builder.Build(change, writer.Get(), plan);
        if (built != S_OK)
            return built;
    } catch (const UpdatePairingError& e) {
        if (sink)
            (void)sink->ReportError(e.text.c_str());
        return E_OUTOFMEMORY;
    }

    bool encrypt = false;
    UString password;
    // Done before the lock is taken, so that getting the password does not keep other changes
    // waiting, and before the plan's items are moved into the callback.
    TN_RINOK(PasswordForNewData(agent, plan, progress, encrypt, password));

    // From here to the swap no other change of ours may touch the archive; one that ran
    // since the agent read it shows as a changed identity.
    ArchiveLock lock;
    // ReportDone serves as a sign of life during the wait and lets the user cancel it. Without a
    // sink the wait goes on until the lock is free.
    TN_RINOK(lock.Acquire(agent.ArchivePath(),
                          [&]() -> HRESULT { return sink ? sink->ReportDone(nullptr) : S_OK; }));
    FileIdentity opened;
    if (!opened.Read(agent.ArchivePath()))
        return LastErrnoAsResult();
    // The plan refers to items by their index in the archive as the agent read it. In a file
    // changed since then, the same indices could mean other items.
    if (!agent.OpenedIdentity().SameAs(opened))
        return kArchiveChangedOutside;

    ArchiveSwap swap;
    TN_RINOK(swap.Begin(agent.ArchivePath()));
    const ArchiveRecord& first = chain.levels.front();
    // The stub is measured at the outermost level, the only one whose positions are positions in
    // the file itself.
    const uint64_t stub = first.ArcStart();
    if (stub > 0)
        TN_RINOK(CopyStub(agent.ArchivePath(), stub, swap.Stream()));
    ComPtr<IOutStream> out(swap.Stream());
    if (stub > 0)
        out = MakeCom<OffsetOutStream>(out, stub);

    // The callback gets pointers to the disk list and the listing, so `plan` and `list` must stay
    // alive and unchanged while it is in use. The items are moved into it, which is why the count
    // below is taken from the callback.
    auto callback = MakeCom<AgentUpdateCallback>(progress, inner.reader.Get(), &plan.disk,
                                                 std::move(plan.items));
    if (encrypt)
        callback->SetPassword(std::move(password));
    callback->SetNewNames(plan.newNames);
    callback->SetArchivePaths(&list.paths);
    if (plan.commentIndex >= 0)
        callback->SetComment(plan.commentIndex, plan.comment);
    const uint32_t count = uint32_t(callback->Items().size());

    if (chain.levels.size() == 2) {
        auto source = chain.levels.front().reader.As<CompressingStreamSource>();
        ComPtr<ISequentialOutStream> packed;
        // The inner writer produces its archive into `packed`, which compresses it on the way to
        // `out`. Finish has to come after the last item to complete the compressed stream.
        TN_RINOK(source->CreateCompressingStream(out.Get(), packed.Out()));
        TN_RINOK(writer->UpdateItems(packed.Get(), count, callback.Get()));
        auto finisher = packed.As<OutStreamFinisher>();
        if (!finisher)
            return E_FAIL;
        TN_RINOK(finisher->Finish());
    } else {
        HRESULT written = writer->UpdateItems(out.Get(), count, callback.Get());
        // A kept item that cannot be found where the headers say: the archive is damaged.
        if (written == HResultFromErrno(EBADMSG))
            return kArchiveDamaged;
        TN_RINOK(written);
    }
    // Lets go of the stream, and of the offset wrapper if there is one, before the swap closes the
    // file.
    out.Reset();
    uint64_t newSize = 0;
    TN_RINOK(swap.Finish(&newSize));
    // The check opens the file by its path, so it must come after Finish has flushed and closed
    // it. A failure here leaves the old archive untouched.
    TN_RINOK(VerifyNewArchive(agent, swap.TempPath(), callback->ExpectedPaths(), progress));

    // The readers belong to the agent's chain, so they are told before Close.
    for (const ArchiveRecord& level : chain.levels)
        if (auto keep = level.reader.As<KeepModeHint>())
            (void)keep->KeepModeForNextOpen();
    // The last point at which the sink can still stop the update with the old archive in place.
    if (moveSink)
        TN_RINOK(
            moveSink->MoveStart(swap.TempPath().c_str(), agent.ArchivePath().c_str(), newSize, 1));
    // Copied because the path is still needed after the agent is closed.
    const UString archivePath = agent.ArchivePath();
    agent.Close();
    // Compares the identity once more, since the lock holds back only programs that ask for it.
    // The result is kept rather than returned at once, so that the agent is opened again in either
    // case.
    HRESULT moved = swap.Commit(opened);
    if (moveSink) {
        (void)moveSink->MoveProgress(newSize, newSize);
        (void)moveSink->MoveFinish();
        (void)moveSink->BeforeReopen();
    }
    // Open again what is now on disk: the new archive, or the old one after a failure.
    UString typeName;
    HRESULT reopened = agent.Open(nullptr, archivePath, UString(), openCallback, typeName);
    if (moved != S_OK)
        return moved;
    // Sources are deleted only once the new archive, already read back, stands under its name.
    if (change.op == UpdateOperation::Add && change.move)
        DeleteMovedSources(plan.disk, callback->DiskItemsWritten());
    return reopened;
}
