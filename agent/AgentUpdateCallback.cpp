/*
 * Feeds an archive writer from a fixed list of output items whose data and properties come from
 * disk, from the old archive or from both. The writer asks by output index: GetUpdateItemInfo says
 * what is new, GetProperty and GetStream deliver it, and SetOperationResult closes the item.
 * GetStream notes the items it had to skip in m_skipped, and ExpectedPaths and DiskItemsWritten
 * read that set, so their answers hold after the run and not before. Progress, errors and password
 * questions go on to the UI interfaces found in the constructor; where one is missing, the method
 * that needs it has a fallback.
 */
#include "agent/AgentUpdateCallback.h"

#include <algorithm>
#include <cerrno>

#include "archive/Streams.h"
#include "base/PropIds.h"
#include "fs/FileInfo.h"
#include "fs/Links.h"
#include "fs/SystemError.h"

namespace {

// Tells the writer that an output item has no counterpart in the old archive.
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A time cut to a precision code: whole seconds for Unix and DOS times (the writer makes
// the DOS steps itself), n fraction digits for 16 + n; 100 ns otherwise.
FileTime CutTime(FileTime t, uint16_t prec) {
    // The part finer than a tick is dropped in every case, as one tick is the finest step kept
    // here.
    t.ns100 = 0;
    uint64_t step = 1;
    if (prec == kTimePrecUnix || prec == kTimePrecDos) {
        step = kTicksPerSecond;
        // DOS times leave here marked as Unix ones, so the result says whole seconds and not
        // two-second steps.
        prec = kTimePrecUnix;
    } else if (prec >= kTimePrecBase && prec < kTimePrec100ns) {
        // One factor of ten for each fraction digit that is lost. With 3 digits kept, prec is 19
        // and the loop runs four times up to 23: step is 10000 ticks, and 1234567 ticks are cut to
        // 1230000.
        for (uint16_t d = prec; d < kTimePrec100ns; d++) step *= 10;
    } else {
        prec = kTimePrec100ns;
    }
    t.ticks -= t.ticks % step;
    t.prec = prec;
    return t;
}

// A symbolic link's target as the data of its item.
HRESULT LinkTargetStream(const UString& path, ISequentialInStream** stream) {
    std::string bytes;
    if (!ReadSymlinkTarget(path, bytes))
        return LastErrorAsResult();
    // The bytes are copied into the memory stream, so it does not depend on the local string.
    // Detach hands the reference to the caller, who must release it.
    auto mem = MemInStream::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    *stream = mem.Detach();
    return S_OK;
}

}  // namespace

AgentUpdateCallback::AgentUpdateCallback(IUnknown* ui, ArchiveReader* reader,
                                         const DiskItemList* disk, std::vector<UpdateItem> items)
    : m_reader(reader), m_disk(disk), m_items(std::move(items)) {
    // Each interface is optional: a pointer stays null when the UI object does not offer it, and
    // the methods below test it before use.
    if (ui) {
        m_sink = QueryAs<ArchiveUpdateSink>(ui);
        m_sink2 = QueryAs<ArchiveUpdateSink2>(ui);
        m_password2 = QueryAs<PasswordSource2>(ui);
        m_password = QueryAs<PasswordSource>(ui);
        m_ratio = QueryAs<RatioSink>(ui);
    }
}

UString AgentUpdateCallback::ArchivePathOf(uint32_t archiveIndex) const {
    // The paths given by SetArchivePaths win over the reader's own, so names match what the user
    // sees. An index past that list falls through to the reader, and the result is empty when that
    // has no path either.
    if (m_archivePaths && archiveIndex < m_archivePaths->size())
        return (*m_archivePaths)[archiveIndex];
    PropVariant v;
    UString path;
    if (m_reader && m_reader->GetProperty(archiveIndex, kpidPath, &v) == S_OK)
        v.GetText(path);
    return path;
}

// Picks the name by precedence: a new name, then the disk item's archive path, then the path in
// the old archive. The index is not checked here, so callers must pass one below m_items.size(),
// and SetNewNames must have supplied the names that newNameIndex points to.
UString AgentUpdateCallback::ItemPath(uint32_t index) const {
    const UpdateItem& u = m_items[index];
    if (u.newNameIndex >= 0)
        return m_newNames[size_t(u.newNameIndex)];
    if (u.diskIndex >= 0 && m_disk)
        return m_disk->ArchivePath(uint32_t(u.diskIndex));
    if (u.archiveIndex >= 0)
        return ArchivePathOf(uint32_t(u.archiveIndex));
    return UString();
}

std::vector<UString> AgentUpdateCallback::ExpectedPaths() const {
    std::vector<UString> out;
    for (uint32_t i = 0; i < m_items.size(); i++)
        if (!m_items[i].isAnti && !m_skipped.count(i))
            out.push_back(ItemPath(i));
    return out;
}

// An item counts when it has a disk source, was marked for new data and was not skipped by
// GetStream. An item that takes just its properties from disk is left out, because its data was
// not read from there.
std::vector<uint32_t> AgentUpdateCallback::DiskItemsWritten() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < m_items.size(); i++) {
        const UpdateItem& u = m_items[i];
        if (u.diskIndex >= 0 && u.newData && !m_skipped.count(i))
            out.push_back(uint32_t(u.diskIndex));
    }
    return out;
}

HRESULT AgentUpdateCallback::SetTotal(uint64_t total) {
    // Without a sink the answer is S_OK, so a missing UI does not stop the run.
    return m_sink ? m_sink->ReportTotal(total) : S_OK;
}

HRESULT AgentUpdateCallback::SetCompleted(const uint64_t* done) {
    return m_sink ? m_sink->ReportDone(done) : S_OK;
}

HRESULT AgentUpdateCallback::GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProps,
                                               uint32_t* indexInArchive) {
    // The out pointers below are optional and are tested one by one, but a bad index fails before
    // any of them is written.
    if (index >= m_items.size())
        return E_INVALIDARG;
    const UpdateItem& u = m_items[index];
    if (newData)
        *newData = u.newData ? 1 : 0;
    if (newProps)
        *newProps = u.newProps ? 1 : 0;
    if (indexInArchive)
        *indexInArchive = u.archiveIndex >= 0 ? uint32_t(u.archiveIndex) : kNoIndex;
    return S_OK;
}

// Answers from the disk item alone. The caller must have checked that u.diskIndex is not negative
// and that m_disk is set. An id not handled here gives an empty value with S_OK, which means not
// defined rather than failed.
HRESULT AgentUpdateCallback::DiskProperty(const UpdateItem& u, PROPID id,
                                          PROPVARIANT* value) const {
    const DiskItem& d = m_disk->items[size_t(u.diskIndex)];
    PropVariant v;
    switch (id) {
        case kpidPath:
            v = m_disk->ArchivePath(uint32_t(u.diskIndex));
            break;
        case kpidIsDir:
            v = d.IsDir();
            break;
        case kpidSize:
            // Folders report 0 whatever size the file system gave them, since GetStream delivers
            // no data for them.
            v = uint64_t(d.IsDir() ? 0 : d.size);
            break;
        case kpidAttrib:
            v = d.attrib;
            break;
        case kpidCTime:
        case kpidATime:
        case kpidMTime: {
            FileTime t = id == kpidCTime ? d.cTime : (id == kpidATime ? d.aTime : d.mTime);
            // A time that was not recorded stays empty, so it is not stored as a real date at the
            // zero point.
            if (t.IsZero())
                break;
            t.prec = kTimePrec100ns;
            t.ns100 = 0;
            v = t;
            break;
        }
        case kpidPosixAttrib:
            // The item's own type and permission bits: a folder stays a folder, a link a
            // link, and no file becomes executable that was not.
            if (d.mode != 0)
                v = uint32_t(d.mode & 0xFFFF);
            else
                v = uint32_t(d.IsDir() ? (0x4000 | 0755) : (0x8000 | 0644));
            break;
        case kpidSymLink:
            if (S_ISLNK(d.mode)) {
                std::string target;
                // If the target cannot be read the value stays empty and the call still succeeds;
                // the failure comes up in GetStream, which reads the target again as the item's
                // data.
                if (ReadSymlinkTarget(m_disk->DiskPath(uint32_t(u.diskIndex)), target))
                    v = Utf8ToU(target);
            }
            break;
        case kpidIsAltStream:
            v = d.isAltStream;
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

// Serves an item that gets new data but keeps its identity in the archive. Size and link target
// must describe the new data and so come from disk, the modification time is the disk's cut to the
// archive's precision, and all else is the reader's. GetProperty calls it only when both indexes,
// the reader and the disk list are present.
HRESULT AgentUpdateCallback::DataOnlyProperty(const UpdateItem& u, PROPID id,
                                              PROPVARIANT* value) const {
    const uint32_t arcIndex = uint32_t(u.archiveIndex);
    if (id == kpidSize || id == kpidSymLink)
        return DiskProperty(u, id, value);
    if (id != kpidMTime)
        return m_reader->GetProperty(arcIndex, id, value);
    // The new time, as precise as the archive keeps the item's own one.
    FileTime t = m_disk->items[size_t(u.diskIndex)].mTime;
    PropVariant old;
    FileTime kept;
    // Stays at full precision when the old item has no readable time to take the precision from.
    uint16_t prec = kTimePrec100ns;
    if (m_reader->GetProperty(arcIndex, kpidMTime, &old) == S_OK && old.GetTime(kept))
        prec = kept.prec;
    PropVariant v;
    if (!t.IsZero())
        v = CutTime(t, prec);
    v.Detach(value);
    return S_OK;
}

// The order of the tests is the rule here: anti-items first, then the values that override every
// source (new name, comment, short name, anti flag), then data-only items, and last the choice
// between archive and disk. Moving a source above the overrides would let an old name or comment
// reach the new archive.
HRESULT AgentUpdateCallback::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (index >= m_items.size())
        return E_INVALIDARG;
    const UpdateItem& u = m_items[index];
    PropVariant v;
    // An anti-item carries a path, a zero size and its flag. Whether it is a folder or an
    // alternate stream is asked of the old archive first and then of the disk; other ids stay
    // empty.
    if (u.isAnti) {
        switch (id) {
            case kpidPath:
                v = ItemPath(index);
                break;
            case kpidSize:
                v = uint64_t(0);
                break;
            case kpidIsAnti:
                v = true;
                break;
            case kpidIsDir:
            case kpidIsAltStream:
                if (u.archiveIndex >= 0 && m_reader)
                    return m_reader->GetProperty(uint32_t(u.archiveIndex), id, value);
                if (u.diskIndex >= 0 && m_disk)
                    return DiskProperty(u, id, value);
                break;
            default:
                break;
        }
        v.Detach(value);
        return S_OK;
    }
    if (id == kpidPath && u.newNameIndex >= 0) {
        v = m_newNames[size_t(u.newNameIndex)];
        v.Detach(value);
        return S_OK;
    }
    // The default m_commentIndex of -1 matches no item, because an index that converts to -1 has
    // already failed the range check.
    if (id == kpidComment && int32_t(index) == m_commentIndex) {
        v = m_comment;
        v.Detach(value);
        return S_OK;
    }
    // A renamed item gets an empty short name, as the stored one was made for the old name.
    if (id == kpidShortName && u.newNameIndex >= 0) {
        v.Detach(value);
        return S_OK;
    }
    if (id == kpidIsAnti) {
        v = false;
        v.Detach(value);
        return S_OK;
    }
    if (u.dataOnly && u.archiveIndex >= 0 && m_reader && u.diskIndex >= 0 && m_disk)
        return DataOnlyProperty(u, id, value);
    // An item without a usable disk source falls back to the archive even if useArchiveProps is
    // not set. If there is no archive item either, the value is empty and the result S_OK.
    bool fromArchive = u.useArchiveProps || u.diskIndex < 0 || !m_disk;
    if (fromArchive) {
        if (u.archiveIndex >= 0 && m_reader)
            return m_reader->GetProperty(uint32_t(u.archiveIndex), id, value);
        v.Detach(value);
        return S_OK;
    }
    return DiskProperty(u, id, value);
}

// S_OK with a null stream means there is no data to read, as for anti-items, folders and items
// without a disk source. S_FALSE means the source could not be opened and the item is skipped.
// Other results are errors or the UI's wish to stop.
HRESULT AgentUpdateCallback::GetStream(uint32_t index, ISequentialInStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (index >= m_items.size())
        return E_INVALIDARG;
    const UpdateItem& u = m_items[index];
    if (u.isAnti || u.diskIndex < 0 || !m_disk)
        return S_OK;
    // The next result ends an item with new data: those are the files the UI counts.
    m_newDataPending = u.newData;
    const DiskItem& d = m_disk->items[size_t(u.diskIndex)];
    if (d.IsDir())
        return S_OK;
    UString path = m_disk->DiskPath(uint32_t(u.diskIndex));
    // The UI hears of the item before its source is opened, and any answer but S_OK ends the call
    // with nothing opened.
    if (m_sink)
        if (HRESULT hr = m_sink->BeginCompress(m_disk->ArchivePath(uint32_t(u.diskIndex)).c_str());
            hr != S_OK)
            return hr;
    HRESULT hr = S_OK;
    if (d.noSource) {
        *stream = MemInStream::FromBytes({}).Detach();
    } else if (S_ISLNK(d.mode)) {
        hr = LinkTargetStream(path, stream);
    } else {
        auto file = MakeCom<FileInStream>();
        if (file->Open(path)) {
            // The hook runs during later reads, after this call has returned, so it holds its own
            // copy of the path. It holds a plain this, so the callback object must live as long as
            // the stream is read.
            file->SetReadErrorHook([this, path](HRESULT error) { return ReadError(path, error); });
            *stream = file.Detach();
            m_streamed.insert(index);
            return S_OK;
        }
        // Fetched right after the failed Open, before another call can replace the last error.
        hr = LastErrorAsResult();
    }
    if (hr == S_OK) {
        m_streamed.insert(index);
        return S_OK;
    }
    // The file could not be opened: the UI decides whether to skip it or stop.
    HRESULT answer;
    if (m_sink2) {
        answer = m_sink2->OpenFileError(path.c_str(), hr);
    } else {
        UString text = u"WARNING: " + SystemErrorText(uint32_t(hr)) + u": " + path;
        // With no sink at all the answer is S_FALSE, so the file is skipped just as if the user
        // had agreed.
        answer = m_sink ? m_sink->ReportError(text.c_str()) : S_FALSE;
    }
    if (answer == S_OK || answer == S_FALSE) {
        // Running out of memory is not a fault of this one file, so it is returned as an error
        // even when the answer was to go on.
        if (hr == HResultFromErrno(ENOMEM))
            return hr;
        // This entry keeps the item out of ExpectedPaths and DiskItemsWritten, so a move does not
        // count the file as archived.
        m_skipped.insert(index);
        return S_FALSE;
    }
    return answer;
}

HRESULT AgentUpdateCallback::ReadError(const UString& path, HRESULT error) {
    // The file is named to the user; the run stops with the error (a member cut short
    // must not go into the archive) unless the user's answer is to cancel.
    HRESULT answer = S_OK;
    if (m_sink2) {
        answer = m_sink2->ReadFileError(path.c_str(), error);
    } else if (m_sink) {
        const UString text = u"ERROR: " + SystemErrorText(uint32_t(error)) + u": " + path;
        answer = m_sink->ReportError(text.c_str());
    }
    return answer == S_OK || answer == S_FALSE ? error : answer;
}

HRESULT AgentUpdateCallback::SetOperationResult(int32_t result) {
    // Kept items that are copied from the old archive end too, but are no files done.
    if (!m_newDataPending)
        return S_OK;
    // Cleared before reporting, so a further result without a new GetStream is not counted as
    // another file.
    m_newDataPending = false;
    return m_sink ? m_sink->EndItem(result) : S_OK;
}

HRESULT AgentUpdateCallback::GetVolumeSize(uint32_t, uint64_t* size) {
    if (size)
        *size = 0;
    return S_FALSE;  // one volume
}

HRESULT AgentUpdateCallback::GetVolumeStream(uint32_t, ISequentialOutStream** stream) {
    if (stream)
        *stream = nullptr;
    return E_NOTIMPL;
}

// Every mode gets the same stream; the last argument has no effect.
HRESULT AgentUpdateCallback::GetStream2(uint32_t index, ISequentialInStream** stream, uint32_t) {
    return GetStream(index, stream);
}

// The index kind decides which list the index refers to: the disk items, the old archive or the
// output items. An unknown kind, an index out of range or an empty path leaves the name empty, and
// the UI then gets the number, such as #7.
HRESULT AgentUpdateCallback::ReportOperation(uint32_t indexKind, uint32_t index,
                                             uint32_t operation) {
    if (!m_sink2)
        return S_OK;
    UString name;
    bool isDir = false;
    if (indexKind == kIndexKindDisk && m_disk && index < m_disk->items.size()) {
        name = m_disk->RelativePath(index);
        isDir = m_disk->items[index].IsDir();
    } else if (indexKind == kIndexKindInArchive) {
        name = ArchivePathOf(index);
        PropVariant v;
        if (m_reader && m_reader->GetProperty(index, kpidIsDir, &v) == S_OK)
            v.GetBool(isDir);
    } else if (indexKind == kIndexKindOutArchive && index < m_items.size()) {
        name = ItemPath(index);
        const UpdateItem& u = m_items[index];
        if (u.diskIndex >= 0 && m_disk)
            isDir = m_disk->items[size_t(u.diskIndex)].IsDir();
    }
    if (name.empty())
        name = u"#" + UFromU64(index);
    return m_sink2->ReportOperation(operation, name.c_str(), isDir ? 1 : 0);
}

HRESULT AgentUpdateCallback::ReportExtractResult(uint32_t indexKind, uint32_t index,
                                                 int32_t result) {
    if (!m_sink2)
        return S_OK;
    // Only an index into the old archive can be turned into a path here; other kinds are shown by
    // number.
    UString name = indexKind == kIndexKindInArchive ? ArchivePathOf(index) : UString();
    if (name.empty())
        name = u"#" + UFromU64(index);
    return m_sink2->ReportItemResult(result, 0, name.c_str());
}

AgentUpdateCallback::~AgentUpdateCallback() {
    std::fill(m_fixedPassword.begin(), m_fixedPassword.end(), u'\0');
}

// A password set through SetPassword is answered at once and the UI is not asked. Otherwise the
// UI's source decides, and without one the reply is success with defined set to 0, meaning no
// password. The returned string belongs to the caller, who frees it with SysFreeString.
HRESULT AgentUpdateCallback::GetPassword2(int32_t* defined, BSTR* password) {
    if (m_hasFixedPassword) {
        if (!defined || !password)
            return E_INVALIDARG;
        *defined = 1;
        *password = SysAllocString(UStringView(m_fixedPassword));
        return *password ? S_OK : E_OUTOFMEMORY;
    }
    if (m_password2)
        return m_password2->GetPassword2(defined, password);
    if (defined)
        *defined = 0;
    if (password)
        *password = nullptr;
    return S_OK;
}

HRESULT AgentUpdateCallback::GetPassword(BSTR* password) {
    if (m_hasFixedPassword) {
        if (!password)
            return E_INVALIDARG;
        *password = SysAllocString(UStringView(m_fixedPassword));
        return *password ? S_OK : E_OUTOFMEMORY;
    }
    if (m_password)
        return m_password->GetPassword(password);
    // This form has no flag for saying that there is no password, so the lack of a source is
    // reported as a failure, unlike in GetPassword2.
    return E_NOTIMPL;
}

HRESULT AgentUpdateCallback::SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) {
    return m_ratio ? m_ratio->SetRatioInfo(inSize, outSize) : S_OK;
}
