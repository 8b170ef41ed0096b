#pragma once
// The alternate streams of one file as a folder: its "user." extended attributes, each
// an item that can be viewed (copied out as a file), created, renamed and deleted. The
// folder's path is the file's path followed by a colon ("/d/f.txt:").
//
// Thread contract: one thread at a time (see IPanelFolder.h).
#include <string>
#include <vector>

#include "folders/IPanelFolder.h"

class AltStreamsFolder final : public ComObject<IPanelFolder, IPanelFolderOps> {
  public:
    /// `path` must end with a colon and name an existing file or folder (E_FAIL, or the
    /// system error of the look-up).
    [[nodiscard]] static HRESULT Create(UStringView path, ComPtr<AltStreamsFolder>& out);

    HRESULT Reload() override;
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;

    HRESULT MakeFolder(const char16_t* name, IProgressSink* progress) override;
    HRESULT MakeFile(const char16_t* name, IProgressSink* progress) override;
    HRESULT RenameItem(uint32_t index, const char16_t* newName, IProgressSink* progress) override;
    HRESULT DeleteItems(const uint32_t* indices, uint32_t count, IProgressSink* progress) override;
    HRESULT CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                    int32_t includeAltStreams, int32_t replaceAltStreamChars,
                    const char16_t* destPath, ICopyOutSink* sink) override;
    HRESULT CopyIn(int32_t moveMode, const char16_t* fromFolderPath, const char16_t** itemPaths,
                   uint32_t count, IProgressSink* progress) override;
    HRESULT SetItemProp(uint32_t index, PROPID id, const PROPVARIANT* value,
                        IProgressSink* progress) override;
    HRESULT ReplaceItemFromFile(uint32_t index, const char16_t* fullFilePath,
                                IProgressSink* progress) override;

  private:
    struct Item {
        UString name;
        uint64_t size = 0;
    };
    UString m_path;  // ends with ":"
    UString m_host;
    std::vector<Item> m_items;
};
