// Moving items out of an archive: the extraction, then one update that deletes what came
// out whole. The archive changes only when every extracted item passed the reader's check,
// and then only by the items whose data is on disk.
#include <algorithm>
#include <set>

#include "agent/ArchiveFolder.h"
#include "agent/ArchiveUpdate.h"
#include "fs/FsOps.h"

namespace {

// The update's progress object: progress and the reopen's password question go to the
// extraction's UI object, whose dialog is still open.
class MoveOutProgress final : public ComObject<ArchiveUpdateSink, PasswordSource> {
  public:
    explicit MoveOutProgress(ArchiveExtractSink* sink)
        : m_sink(sink), m_password(QueryAs<PasswordSource>(sink)) {}
    HRESULT ReportTotal(uint64_t total) override { return m_sink->ReportTotal(total); }
    HRESULT ReportDone(const uint64_t* done) override { return m_sink->ReportDone(done); }
    HRESULT BeginCompress(const char16_t*) override { return S_OK; }
    HRESULT BeginDelete(const char16_t*) override { return S_OK; }
    HRESULT EndItem(int32_t) override { return S_OK; }
    HRESULT ReportError(const char16_t* text) override { return m_sink->ReportError(text); }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
    HRESULT GetPassword(BSTR* password) override {
        return m_password ? m_password->GetPassword(password) : E_NOTIMPL;
    }

  private:
    ArchiveExtractSink* m_sink;
    ComPtr<PasswordSource> m_password;
};

UString ParentPath(const UString& path) {
    const size_t slash = path.rfind(u'/');
    return slash == UString::npos ? UString() : path.substr(0, slash);
}

// The items that may go: every verified item except a folder above an item of the archive
// that did not come out (a folder entry's deletion takes everything below it).
std::vector<uint32_t> DeletableItems(const ArchiveRecord& arc,
                                     const std::vector<uint32_t>& verified) {
    uint32_t n = 0;
    if (arc.reader->GetNumberOfItems(&n) != S_OK)
        return {};
    std::vector<UString> paths(n);
    std::set<UString> blocked;
    for (uint32_t i = 0; i < n; i++) {
        if (GetItemPath(arc, i, paths[i]) != S_OK)
            return {};
        while (!paths[i].empty() && paths[i].back() == u'/') paths[i].pop_back();
        if (std::binary_search(verified.begin(), verified.end(), i))
            continue;
        for (UString p = ParentPath(paths[i]); !p.empty(); p = ParentPath(p))
            if (!blocked.insert(p).second)
                break;
    }
    std::vector<uint32_t> out;
    for (uint32_t i : verified)
        if (i < n && !blocked.count(paths[i]))
            out.push_back(i);
    return out;
}

}  // namespace

bool ArchiveFolder::CanMoveOut() const {
    // A checksum listing has no data to give out, so nothing can move out of it.
    return m_tree && !m_link && !m_agent->IsHashListing() && CanChangeArchive(*m_agent);
}

HRESULT ArchiveFolder::MoveOut(const uint32_t* positions, uint32_t count, ExtractOptions options,
                               ArchiveExtractSink* sink) {
    try {
        uint32_t n = 0;
        TN_RINOK(ItemCount(&n));
        // The selected items with their archive indices, to say what became of each.
        std::vector<UString> names;
        std::vector<std::vector<uint32_t>> owned;
        for (uint32_t k = 0; k < count; k++) {
            if (positions[k] >= n)
                return E_INVALIDARG;
            names.emplace_back(EntryName(At(positions[k])));
            owned.push_back(ArchiveIndices(&positions[k], 1));
        }
        options.parallelSmallFiles = false;
        const UString outputFolder = options.outputFolder;
        ExtractOutcome outcome;
        const HRESULT extracted = ExtractRun(positions, count, std::move(options), sink, &outcome);
        std::vector<uint32_t> gone;
        if (extracted == S_OK && !outcome.failed)
            gone = DeletableItems(m_agent->Innermost(), outcome.verified);
        HRESULT hr = extracted;
        // What came out must be on the disk before the archive lets go of it.
        if (hr == S_OK && !gone.empty() && !SyncFileSystemOf(outputFolder)) {
            hr = LastErrnoAsResult();
            gone.clear();
        }
        if (hr == S_OK && !gone.empty()) {
            ArchiveChange change;
            change.op = UpdateOperation::Delete;
            change.indices = gone;
            auto progress = MakeCom<MoveOutProgress>(sink);
            hr = RunChange(change, progress.Get());
            if (hr != S_OK)
                gone.clear();
        }
        // Say what did not move whole: the archive keeps it, the disk has what came out.
        for (size_t k = 0; k < names.size(); k++) {
            size_t out = 0, moved = 0;
            for (uint32_t i : owned[k]) {
                out += std::binary_search(outcome.verified.begin(), outcome.verified.end(), i);
                moved += std::binary_search(gone.begin(), gone.end(), i);
            }
            if (out == 0 || moved == owned[k].size())
                continue;
            const UString text = moved == 0 ? u"Copied, not moved (the archive keeps it) : "
                                            : u"Partly moved (the archive keeps the rest) : ";
            const HRESULT told = sink->ReportError((text + names[k]).c_str());
            if (hr == S_OK)
                hr = told;
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
