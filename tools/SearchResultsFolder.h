#pragma once
// "Search results": the matches of a search as a folder. Each row names an item that
// lives elsewhere (on disk or inside an archive), so the folder also says where each one
// is (IFolderItemLocation) and the panel goes there to open it.
//
// Thread contract: one thread at a time, as every folder; a running search hands its
// matches over on the window thread (Append), and the panel refreshes afterwards.
#include <vector>

#include "folders/IFolderItemLocation.h"
#include "folders/IPanelFolder.h"
#include "tools/FileSearch.h"

/// The column of the first matching line of a contents search.
constexpr PROPID kpidSearchLine = 0x10100;

class SearchResultsFolder final : public ComObject<IPanelFolder, IFolderItemLocation> {
  public:
    static constexpr const char16_t* kTypeId = u"SearchResults";

    /// `startFolder` is where the search began (the folder's path, and where going up
    /// leads); `lineTitle` titles the matching-line column.
    SearchResultsFolder(UString startFolder, UString lineTitle, bool withLines);

    void Append(std::vector<SearchHit> hits);
    void Clear() { m_hits.clear(); }
    const std::vector<SearchHit>& Hits() const { return m_hits; }
    const UString& StartFolder() const { return m_start; }

    // IPanelFolder: Reload keeps the matches (they come from the search, not a listing).
    HRESULT Reload() override { return S_OK; }
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    /// The start folder.
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;
    // IFolderItemLocation
    HRESULT ItemLocation(uint32_t index, BSTR* folderPath, BSTR* name) override;

  private:
    UString m_start;
    UString m_lineTitle;
    bool m_withLines;
    std::vector<SearchHit> m_hits;
};
