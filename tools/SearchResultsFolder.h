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

class SearchResultsFolder final
    : public ComObject<IPanelFolder, IPanelFolderOps, IFolderItemLocation> {
  public:
    static constexpr const char16_t* kTypeId = u"SearchResults";

    /// `startFolder` is where the search began (the folder's path, and where going up
    /// leads); `lineTitle` titles the matching-line column.
    SearchResultsFolder(UString startFolder, UString lineTitle, bool withLines);

    void Append(std::vector<SearchHit> hits);
    void Clear() { m_hits.clear(); }
    const std::vector<SearchHit>& Hits() const { return m_hits; }
    const UString& StartFolder() const { return m_start; }
    /// Registry for archives (tests); null: the process-wide one.
    void SetRegistry(ComPtr<FormatRegistry> registry) { m_registry = std::move(registry); }
    /// The folder that holds a match, opened on its own (disk, or through its archives).
    [[nodiscard]] HRESULT OpenHolder(uint32_t index, ComPtr<IPanelFolder>& folder,
                                     uint32_t& position);

    /// Whether a match is an item on disk (not inside an archive).
    bool OnDisk(uint32_t index) const { return index < m_hits.size() && !m_hits[index].inArchive; }

    // IPanelFolder: Reload keeps the matches (they come from the search, not a listing),
    // but drops disk matches that are gone, so deleted or trashed items leave the list.
    HRESULT Reload() override;
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    /// The start folder.
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;
    // IPanelFolderOps: copying (and moving) out goes through the folder that holds each
    // match, so archive members are extracted as from their own folder. Deleting takes
    // disk matches only, each through the disk folder that holds it; archive matches are
    // refused (the commands are greyed for them). Nothing else is done here.
    HRESULT MakeFolder(const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT MakeFile(const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT RenameItem(uint32_t, const char16_t*, IProgressSink*) override { return E_NOTIMPL; }
    HRESULT DeleteItems(const uint32_t* indices, uint32_t count, IProgressSink* progress) override;
    HRESULT CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                    int32_t includeAltStreams, int32_t replaceAltStreamChars,
                    const char16_t* destPath, ICopyOutSink* sink) override;
    HRESULT CopyIn(int32_t, const char16_t*, const char16_t**, uint32_t, IProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT SetItemProp(uint32_t, PROPID, const PROPVARIANT*, IProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT ReplaceItemFromFile(uint32_t, const char16_t*, IProgressSink*) override {
        return E_NOTIMPL;
    }
    // IFolderItemLocation
    HRESULT ItemLocation(uint32_t index, BSTR* folderPath, BSTR* name) override;

  private:
    ComPtr<FormatRegistry> m_registry;
    UString m_start;
    UString m_lineTitle;
    bool m_withLines;
    std::vector<SearchHit> m_hits;
};
