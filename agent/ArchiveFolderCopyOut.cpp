// The archive folder's extraction: CopyOut, IArchiveFolderExtract and the zone marker.
#include <sys/xattr.h>

#include <algorithm>

#include "agent/ArchiveFolder.h"
#include "agent/DiskExtractor.h"
#include "agent/ExtractNames.h"
#include "base/PropIds.h"
#include "fs/PosixPath.h"

namespace {

constexpr size_t kMaxZoneSize = 32767;

// Stands between the reader and the disk extractor and notes which items came out whole:
// their data reached a file (or the folder was made) and the reader found them sound. Every
// other interface the reader asks for is the extractor's.
class ExtractRecorder final : public ComObject<ExtractCallback, ExtractResultSink> {
  public:
    // The extractor is held by reference, but the reader is a plain pointer and must outlive this
    // object; in ExtractRun the agent's chain holds it.
    ExtractRecorder(ComPtr<DiskExtractor> inner, ArchiveReader* reader)
        : m_inner(std::move(inner)), m_reader(reader) {}

    HRESULT QueryInterface(const Iid& iid, void** out) override {
        // Own interfaces come first, so that result calls pass through the recorder instead of
        // reaching the extractor directly.
        const HRESULT own = ComObject::QueryInterface(iid, out);
        return own == S_OK ? own : m_inner->QueryInterface(iid, out);
    }
    HRESULT SetTotal(uint64_t total) override { return m_inner->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* done) override { return m_inner->SetCompleted(done); }
    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override {
        // Cleared first, so a failed, skipped or test-only item cannot inherit the previous item's
        // index.
        m_current = -1;
        const HRESULT hr = m_inner->GetStream(index, stream, askMode);
        if (hr != S_OK || askMode != kAskExtract)
            return hr;
        PropVariant v;
        // Stays false when the property cannot be read; the item then counts only if it got a
        // stream.
        bool dir = false;
        if (m_reader->GetProperty(index, kpidIsDir, &v) == S_OK)
            v.GetBool(dir);
        // A file without a stream was skipped (the user kept the existing one).
        if (dir || (stream && *stream))
            m_current = int64_t(index);
        return hr;
    }
    HRESULT PrepareOperation(int32_t askMode) override {
        return m_inner->PrepareOperation(askMode);
    }
    HRESULT SetOperationResult(int32_t result) override {
        // The extractor can count a failure of its own while the reader's result is kOpOk, so its
        // counter is compared before and after the call.
        const uint64_t failedBefore = m_inner->FailedItems();
        const HRESULT hr = m_inner->SetOperationResult(result);
        if (result != kOpOk || m_inner->FailedItems() != failedBefore)
            m_failed = true;
        else if (hr == S_OK && m_current >= 0)
            m_verified.push_back(uint32_t(m_current));
        m_current = -1;
        return hr;
    }
    HRESULT ReportExtractResult(uint32_t indexKind, uint32_t index, int32_t result) override {
        // A result reported this way marks the whole run as failed but leaves the verified list
        // alone.
        if (result != kOpOk)
            m_failed = true;
        return m_inner->ReportExtractResult(indexKind, index, result);
    }

    std::vector<uint32_t> Verified() const {
        // MoveOut searches this list with binary_search, so it must be sorted; 7, 3, 7 becomes 3,
        // 7.
        std::vector<uint32_t> out = m_verified;
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    bool Failed() const { return m_failed; }

  private:
    ComPtr<DiskExtractor> m_inner;
    ArchiveReader* m_reader;
    // Wider than an item index, so that -1 cannot collide with a real one.
    int64_t m_current = -1;
    std::vector<uint32_t> m_verified;
    bool m_failed = false;
};

/// Reports the outer levels (the compressed stream around a tar) whose data did not check
/// out, once the extraction has read through them: their items were delivered as decoded,
/// so the run must not end as if they were sound. True when there was one.
bool ReportOuterLevelFaults(const ArchiveChain& chain, ArchiveExtractSink* sink) {
    auto sink2 = QueryAs<ArchiveExtractSink2>(sink);
    bool any = false;
    // Stops before the innermost level: with a tar inside gzip only level 0 is looked at, and a
    // single-level archive has nothing to report.
    for (size_t i = 0; i + 1 < chain.levels.size(); ++i) {
        const ArchiveRecord& level = chain.levels[i];
        // Flags noted at opening are joined with those the reader gives now, because a bad
        // checksum may show only after the data was read.
        uint64_t flags = level.errors.errorFlags;
        PropVariant v;
        uint64_t now = 0;
        if (level.reader->GetArchiveProperty(kpidErrorFlags, &v) == S_OK && v.GetU64(now))
            flags |= now;
        // A checksum error wins over a data error when both bits are set; other flags are not
        // reported here.
        const int32_t result = (flags & kArcErrCrcError)    ? kOpCrcError
                               : (flags & kArcErrDataError) ? kOpDataError
                                                            : kOpOk;
        if (result == kOpOk)
            continue;
        // Counted even when the sink lacks the second interface and cannot be told.
        any = true;
        if (sink2)
            (void)sink2->ReportItemResult(result, 0, level.path.c_str());
    }
    return any;
}

}  // namespace

std::vector<uint8_t> ReadZoneMarker(const UString& filePath) {
    // One byte over the limit: a value of 32768 bytes fits and is then rejected by its size, while
    // a longer one makes getxattr fail.
    std::vector<uint8_t> data(kMaxZoneSize + 1);
    const ssize_t n =
        getxattr(UToUtf8(filePath).c_str(), "user.Zone.Identifier", data.data(), data.size());
    if (n <= 0 || size_t(n) > kMaxZoneSize)
        return {};
    data.resize(size_t(n));
    return data;
}

// Shared by CopyOut, MoveOut and Extract: completes the options, turns positions into archive
// indices, and lets the reader drive a DiskExtractor. With `outcome` given, a recorder sits
// between the two.
HRESULT ArchiveFolder::ExtractRun(const uint32_t* positions, uint32_t count, ExtractOptions options,
                                  ArchiveExtractSink* sink, ExtractOutcome* outcome) {
    try {
        if (!sink)
            return E_INVALIDARG;
        // A checksum listing can be tested but not extracted.
        if (!options.testMode && m_agent->IsHashListing())
            return E_NOTIMPL;
        const ArchiveRecord& arc = m_agent->Innermost();
        TN_RINOK(sink->ReportTotal(arc.phySizeDefined ? arc.phySize : arc.fileSize));
        if (!options.testMode) {
            UString full;
            if (!PosixPath::MakeFullPath(nullptr, options.outputFolder, full))
                return E_INVALIDARG;
            PosixPath::AddTrailingSeparator(full);
            options.outputFolder = full;
        }
        // Data set through SetZoneData wins; without it the marker of the archive file itself is
        // used, if the archive has a path.
        if (m_zoneMode != 0) {
            options.zoneMode = uint32_t(m_zoneMode);
            options.zoneData = m_zoneData.empty() && !m_agent->ArchivePath().empty()
                                   ? ReadZoneMarker(m_agent->ArchivePath())
                                   : m_zoneData;
        }
        const UString dirPath = DirPathOf(m_dir);
        if (dirPath.find(u"[LONG_PATH]") != UString::npos)
            return E_NOTIMPL;
        // Strips this folder's own path from the items: inside "a/b", the item "a/b/c.txt" comes
        // out as "c.txt".
        for (UString& part : SplitItemPath(dirPath))
            if (!part.empty())
                options.removePathParts.push_back(std::move(part));
        if (m_link)
            options.baseFolderIndex = DirArcIndex(m_dir);
        // The listed files are looked up beside the checksum list; a list path without a folder
        // part means the current folder.
        if (m_agent->IsHashListing() && m_agent->Chain().levels.size() == 1) {
            const UString& listPath = m_agent->ArchivePath();
            options.hashListFolder = PosixPath::FolderPart(listPath);
            if (options.hashListFolder.empty())
                options.hashListFolder = u"./";
        }
        const std::vector<uint32_t> indices = ArchiveIndices(positions, count);
        // Copied now, because `options` is moved into the extractor on the next line.
        const bool test = options.testMode;
        auto extractor = MakeCom<DiskExtractor>(arc, std::move(options), sink);
        TN_RINOK(extractor->Init());
        // Needs the complete index list before the reader delivers the first item.
        if (!test)
            TN_RINOK(extractor->PrepareHardLinks(indices));
        ComPtr<ExtractCallback> callback(extractor.Get());
        ComPtr<ExtractRecorder> recorder;
        if (outcome) {
            recorder = MakeCom<ExtractRecorder>(extractor, arc.reader.Get());
            callback = ComPtr<ExtractCallback>(recorder.Get());
        }
        const HRESULT hr =
            arc.reader->Extract(indices.data(), uint32_t(indices.size()), test, callback.Get());
        // Runs even when the reader failed; its own result is returned only if the reader gave
        // S_OK.
        const HRESULT finished = extractor->Finish();
        // Outer levels are asked only after a complete run, when their data has been read through.
        const bool outerFault = hr == S_OK && ReportOuterLevelFaults(m_agent->Chain(), sink);
        if (outcome) {
            // Nothing read through a stream that failed its check counts as sound.
            if (!outerFault)
                outcome->verified = recorder->Verified();
            // An outer fault also leaves `verified` empty, so MoveOut deletes nothing from the
            // archive.
            outcome->failed = recorder->Failed() || extractor->FailedItems() > 0 || outerFault;
        }
        return hr != S_OK ? hr : finished;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ArchiveFolder::CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                               int32_t includeAltStreams, int32_t replaceAltStreamChars,
                               const char16_t* destPath, ICopyOutSink* sink) {
    if (moveMode && !CanMoveOut())
        return E_NOTIMPL;
    if (count == 0)
        return S_OK;
    if (!destPath || !*destPath || !sink)
        return E_INVALIDARG;
    ExtractOptions o;
    // A flat view mixes items of many folders and drops their paths; otherwise paths are kept from
    // this folder down.
    o.pathMode =
        m_flat ? (m_link && m_flatAltStreams ? PathMode::NoneExceptAltStreams : PathMode::None)
               : PathMode::Current;
    o.overwriteMode = OverwriteMode::Ask;
    o.includeAltStreams = includeAltStreams != 0;
    o.replaceStreamColon = replaceAltStreamChars != 0;
    UString dest(destPath);
    // A trailing slash marks a folder. "/tmp/new.txt" instead extracts one item into /tmp under
    // the name new.txt, and a bare "new.txt" goes to the current folder.
    if (dest.back() != u'/') {
        // The new full name of the one item.
        if (count > 1)
            return E_INVALIDARG;
        o.newTopName = PosixPath::NamePart(dest);
        dest = PosixPath::FolderPart(dest);
        if (dest.empty())
            dest = u"./";
    }
    o.outputFolder = dest;
    ComPtr<ArchiveExtractSink> extractSink;
    // The copy sink must also offer the extraction interface; if not, its own error code goes back
    // to the caller.
    const HRESULT hr = sink->QueryInterface(ArchiveExtractSink::kIid, extractSink.OutVoid());
    if (hr != S_OK)
        return hr;
    if (moveMode)
        return MoveOut(indices, count, std::move(o), extractSink.Get());
    return ExtractRun(indices, count, std::move(o), extractSink.Get());
}

HRESULT ArchiveFolder::Extract(const uint32_t* indices, uint32_t count, int32_t includeAltStreams,
                               int32_t replaceAltStreamChars, int32_t pathMode,
                               int32_t overwriteMode, const char16_t* outputFolder,
                               int32_t testMode, ArchiveExtractSink* sink) {
    // Checked before the casts below, so that only 0 to 4 reach the enums.
    if (pathMode < 0 || pathMode > 4 || overwriteMode < 0 || overwriteMode > 4)
        return E_INVALIDARG;
    ExtractOptions o;
    o.pathMode = PathMode(pathMode);
    o.overwriteMode = OverwriteMode(overwriteMode);
    o.includeAltStreams = includeAltStreams != 0;
    o.replaceStreamColon = replaceAltStreamChars != 0;
    o.testMode = testMode != 0;
    o.outputFolder = outputFolder ? outputFolder : u"";
    // A null or empty output folder is accepted for a test run only.
    if (!o.testMode && o.outputFolder.empty())
        return E_INVALIDARG;
    return ExtractRun(indices, count, std::move(o), sink);
}

HRESULT ArchiveFolder::SetZoneMode(int32_t mode) {
    // Only stored; the next ExtractRun reads it, and 0 leaves the zone options unset.
    m_zoneMode = mode;
    return S_OK;
}

HRESULT ArchiveFolder::SetZoneData(const uint8_t* data, uint32_t size) {
    try {
        // Null data gives an empty range whatever the size, which clears the override and brings
        // back the archive's own marker.
        m_zoneData.assign(data, data + (data ? size : 0));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
