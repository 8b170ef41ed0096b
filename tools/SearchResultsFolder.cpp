#include "tools/SearchResultsFolder.h"

#include "folders/FSFolder.h"

namespace {

struct Column {
    PROPID id;
    VARTYPE type;
};
constexpr Column kColumns[] = {
    {kpidName, VT_BSTR},      {kpidPath, VT_BSTR},       {kpidSize, VT_UI8},
    {kpidMTime, VT_FILETIME}, {kpidSearchLine, VT_BSTR},
};

}  // namespace

SearchResultsFolder::SearchResultsFolder(UString startFolder, UString lineTitle, bool withLines)
    : m_start(std::move(startFolder)), m_lineTitle(std::move(lineTitle)), m_withLines(withLines) {
    if (m_start.empty() || m_start.back() != u'/')
        m_start.push_back(u'/');
}

void SearchResultsFolder::Append(std::vector<SearchHit> hits) {
    m_hits.reserve(m_hits.size() + hits.size());
    for (SearchHit& h : hits) m_hits.push_back(std::move(h));
}

HRESULT SearchResultsFolder::ItemCount(uint32_t* count) {
    *count = uint32_t(m_hits.size());
    return S_OK;
}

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
    if (FSFolder::Create(m_start, folder) == S_OK)
        *out = folder.Detach();
    return S_OK;
}

HRESULT SearchResultsFolder::ColumnCount(uint32_t* count) {
    *count = m_withLines ? 5 : 4;
    return S_OK;
}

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

HRESULT SearchResultsFolder::ItemLocation(uint32_t index, BSTR* folderPath, BSTR* name) {
    *folderPath = nullptr;
    *name = nullptr;
    if (index >= m_hits.size())
        return E_INVALIDARG;
    *folderPath = SysAllocString(UStringView(m_hits[index].folderPath));
    *name = SysAllocString(UStringView(m_hits[index].name));
    return S_OK;
}
