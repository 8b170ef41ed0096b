/*
 * Shows search matches from many folders as one flat panel folder. Rows, columns and properties
 * are answered from the stored hits, while copying and deleting are passed to the folders that
 * really hold the items. For that, OpenHolder opens a hit's folder on disk or in an archive, and
 * PositionOf turns the hit's name into an index there. A row index is a place in m_hits: Append
 * keeps the existing ones, but Reload, which DeleteItems also runs, closes the gaps of vanished
 * items, so indices must not be kept across either.
 */
#include "tools/SearchResultsFolder.h"

#include "agent/ArchiveFolder.h"
#include "folders/FSFolder.h"
#include "fs/FileInfo.h"

namespace {

struct Column {
    PROPID id;
    VARTYPE type;
};
// The line column must stay last: without lines ColumnCount reports 4, which cuts off just this
// entry. ColumnCount and ColumnInfo spell out the counts 4 and 5, so a new column has to be added
// there too.
constexpr Column kColumns[] = {
    {kpidName, VT_BSTR},      {kpidPath, VT_BSTR},       {kpidSize, VT_UI8},
    {kpidMTime, VT_FILETIME}, {kpidSearchLine, VT_BSTR},
};

}  // namespace

SearchResultsFolder::SearchResultsFolder(UString startFolder, UString lineTitle, bool withLines)
    : m_start(std::move(startFolder)), m_lineTitle(std::move(lineTitle)), m_withLines(withLines) {
    // An empty start folder becomes "/".
    if (m_start.empty() || m_start.back() != u'/')
        m_start.push_back(u'/');
}

void SearchResultsFolder::Append(std::vector<SearchHit> hits) {
    m_hits.reserve(m_hits.size() + hits.size());
    for (SearchHit& h : hits) m_hits.push_back(std::move(h));
}

HRESULT SearchResultsFolder::Reload() {
    // Path and name are simply joined, so folderPath has to end in "/". Matches inside archives
    // are kept without a check.
    std::erase_if(m_hits, [](const SearchHit& h) {
        return !h.inArchive && !PathExists(h.folderPath + h.name);
    });
    return S_OK;
}

HRESULT SearchResultsFolder::ItemCount(uint32_t* count) {
    *count = uint32_t(m_hits.size());
    return S_OK;
}

// Only a bad index is an error. A folder's size, an unset time, a line when lines are off or an
// unknown id comes back as an empty value with S_OK.
HRESULT SearchResultsFolder::ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (index >= m_hits.size())
        return E_INVALIDARG;
    const SearchHit& h = m_hits[index];
    PropVariant v;
    switch (id) {
        case kpidName:
            v = h.name;
            break;
        case kpidPath:
            v = h.relPath;
            break;
        case kpidIsDir:
            v = h.isDir;
            break;
        case kpidSize:
            if (!h.isDir)
                v = h.size;
            break;
        case kpidMTime:
            if (!h.mtime.IsZero())
                v = h.mtime;
            break;
        case kpidSearchLine:
            if (m_withLines)
                v = h.line;
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

// Matches from different folders may share a name, so a name does not settle which row is meant;
// rows are opened by index.
HRESULT SearchResultsFolder::OpenChildByName(const char16_t*, IPanelFolder** out) {
    *out = nullptr;
    return E_INVALIDARG;
}

HRESULT SearchResultsFolder::OpenChild(uint32_t index, IPanelFolder** out) {
    // A folder match is entered where it lives on disk; inside archives the panel goes
    // there through the item's location.
    *out = nullptr;
    if (index >= m_hits.size() || !m_hits[index].isDir || m_hits[index].inArchive)
        return E_INVALIDARG;
    ComPtr<FSFolder> folder;
    TN_RINOK(FSFolder::Create(m_hits[index].folderPath + m_hits[index].name, folder));
    *out = folder.Detach();
    return S_OK;
}

HRESULT SearchResultsFolder::OpenParent(IPanelFolder** out) {
    *out = nullptr;
    ComPtr<FSFolder> folder;
    // A start folder that cannot be opened is not reported as an error: the caller gets S_OK with
    // a null folder and has to check for it.
    if (FSFolder::Create(m_start, folder) == S_OK)
        *out = folder.Detach();
    return S_OK;
}

HRESULT SearchResultsFolder::ColumnCount(uint32_t* count) {
    *count = m_withLines ? 5 : 4;
    return S_OK;
}

// Only the line column brings a title, the one given to the constructor; for the others `name` is
// null and the caller has `id` to go by.
HRESULT SearchResultsFolder::ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) {
    if (index >= (m_withLines ? 5u : 4u))
        return E_INVALIDARG;
    *id = kColumns[index].id;
    *type = kColumns[index].type;
    *name = *id == kpidSearchLine ? SysAllocString(UStringView(m_lineTitle)) : nullptr;
    return S_OK;
}

HRESULT SearchResultsFolder::FolderProp(PROPID id, PROPVARIANT* value) {
    PropVariant v;
    if (id == kpidType)
        v = kTypeId;
    else if (id == kpidPath)
        v = m_start;
    v.Detach(value);
    return S_OK;
}

// Both strings are new allocations that pass to the caller; on a bad index both are null.
HRESULT SearchResultsFolder::ItemLocation(uint32_t index, BSTR* folderPath, BSTR* name) {
    *folderPath = nullptr;
    *name = nullptr;
    if (index >= m_hits.size())
        return E_INVALIDARG;
    *folderPath = SysAllocString(UStringView(m_hits[index].folderPath));
    *name = SysAllocString(UStringView(m_hits[index].name));
    return S_OK;
}

namespace {

// Compares names exactly and takes the first that fits; ENOENT tells that the item is no longer
// listed. The position holds only for the listing `folder` has at this moment.
HRESULT PositionOf(IPanelFolder* folder, const UString& name, uint32_t& position) {
    uint32_t count = 0;
    TN_RINOK(folder->ItemCount(&count));
    for (uint32_t i = 0; i < count; i++) {
        PropVariant v;
        UString n;
        if (folder->ItemProp(i, kpidName, &v) == S_OK && v.GetText(n) && n == name) {
            position = i;
            return S_OK;
        }
    }
    return HResultFromErrno(ENOENT);
}

}  // namespace

HRESULT SearchResultsFolder::OpenHolder(uint32_t index, ComPtr<IPanelFolder>& folder,
                                        uint32_t& position) {
    if (index >= m_hits.size())
        return E_INVALIDARG;
    const SearchHit& hit = m_hits[index];
    folder.Reset();
    if (!hit.inArchive) {
        ComPtr<FSFolder> fs;
        TN_RINOK(FSFolder::Create(hit.folderPath, fs));
        folder = fs;
    } else {
        ArchivePathFolder at;
        TN_RINOK(OpenArchivePath(hit.folderPath, m_registry, at));
        folder = at.folder;
    }
    // The lookup comes after the reload, so that the position counts in the listing just loaded.
    TN_RINOK(folder->Reload());
    return PositionOf(folder.Get(), hit.name, position);
}

HRESULT SearchResultsFolder::CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                                     int32_t includeAltStreams, int32_t replaceAltStreamChars,
                                     const char16_t* destPath, ICopyOutSink* sink) {
    if (!destPath || !*destPath || count == 0)
        return E_INVALIDARG;
    // All indices are checked before the first copy, so a bad one cannot leave the job half done.
    for (uint32_t k = 0; k < count; k++)
        if (indices[k] >= m_hits.size())
            return E_INVALIDARG;
    // Matches that share a folder go in one run of that folder's own copy.
    std::vector<bool> done(count, false);
    // With rows 0 and 2 in /a/ and row 1 in /b/, k = 0 copies 0 and 2 together and marks both, k =
    // 1 copies row 1, and k = 2 is skipped. An error returns at once; groups copied before it stay
    // copied.
    for (uint32_t k = 0; k < count; k++) {
        if (done[k])
            continue;
        ComPtr<IPanelFolder> folder;
        uint32_t position = 0;
        TN_RINOK(OpenHolder(indices[k], folder, position));
        std::vector<uint32_t> positions{position};
        done[k] = true;
        const SearchHit& first = m_hits[indices[k]];
        for (uint32_t j = k + 1; j < count; j++) {
            const SearchHit& h = m_hits[indices[j]];
            if (done[j] || h.folderPath != first.folderPath || h.inArchive != first.inArchive)
                continue;
            uint32_t p = 0;
            TN_RINOK(PositionOf(folder.Get(), h.name, p));
            positions.push_back(p);
            done[j] = true;
        }
        auto ops = folder.As<IPanelFolderOps>();
        if (!ops)
            return E_NOTIMPL;
        TN_RINOK(ops->CopyOut(moveMode, positions.data(), uint32_t(positions.size()),
                              includeAltStreams, replaceAltStreamChars, destPath, sink));
    }
    return S_OK;
}

HRESULT SearchResultsFolder::DeleteItems(const uint32_t* indices, uint32_t count,
                                         IProgressSink* progress) {
    // Unlike in CopyOut, an empty selection is a success.
    if (count == 0)
        return S_OK;
    if (!indices)
        return E_INVALIDARG;
    for (uint32_t k = 0; k < count; k++) {
        if (indices[k] >= m_hits.size())
            return E_INVALIDARG;
        // Refused before anything is deleted. From here on all matches are on disk, so comparing
        // folderPath alone is enough to group them.
        if (m_hits[indices[k]].inArchive)
            return E_NOTIMPL;
    }
    // Matches that share a folder go in one delete of that folder; the list drops what
    // is gone afterwards, also after a failure part way.
    HRESULT result = S_OK;
    std::vector<bool> done(count, false);
    for (uint32_t k = 0; k < count && result == S_OK; k++) {
        if (done[k])
            continue;
        ComPtr<IPanelFolder> folder;
        uint32_t position = 0;
        result = OpenHolder(indices[k], folder, position);
        if (result != S_OK)
            break;
        std::vector<uint32_t> positions{position};
        done[k] = true;
        // The reference stays valid because m_hits is not changed before the Reload at the end.
        const UString& where = m_hits[indices[k]].folderPath;
        for (uint32_t j = k + 1; j < count && result == S_OK; j++) {
            if (done[j] || m_hits[indices[j]].folderPath != where)
                continue;
            uint32_t p = 0;
            result = PositionOf(folder.Get(), m_hits[indices[j]].name, p);
            positions.push_back(p);
            done[j] = true;
        }
        // A failed lookup has just put 0 into `positions`; leaving here keeps the first item of
        // that folder from being deleted in its place.
        if (result != S_OK)
            break;
        auto ops = folder.As<IPanelFolderOps>();
        result = ops ? ops->DeleteItems(positions.data(), uint32_t(positions.size()), progress)
                     : E_NOTIMPL;
    }
    (void)Reload();
    // Reports the first failure of the deletion, whatever the Reload returned.
    return result;
}
