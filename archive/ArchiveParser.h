#pragma once
// The parser pseudo-format: the archives (and the gaps between them) found by scanning a
// file, listed as numbered items whose data is their byte range.
//
// Thread contract: filled by the opener, then read-only like any reader.
#include <vector>

#include "base/IArchive.h"

struct ParserItem {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool sizeUnknown = false;
    int formatIndex = -1;  // -1: unknown data (a gap)
    UString name;          // archive property 4 of the found archive
    UString extension;     // its property 5, else the format's first extension
    UString type;          // format name
    UString comment;
    FileTime mtime;
    bool mtimeDefined = false;
    bool isPreArc = false;
    bool isNotArcType = false;
    uint64_t unpackSize = 0;
    bool unpackSizeDefined = false;
    uint64_t numFolders = 0, numFiles = 0;
    bool numFoldersDefined = false, numFilesDefined = false;
};

class ArchiveParser final : public ComObject<ArchiveReader, ItemStreamGetter> {
  public:
    explicit ArchiveParser(ComPtr<IInStream> stream) : m_stream(std::move(stream)) {}
    /// Adds a gap item for any space before the item, then inserts it in (offset, size) order.
    void AddItem(const ParserItem& item);
    /// Adds a gap item for the space between the last item and the end.
    void AddGapToEnd(uint64_t fileSize);
    const std::vector<ParserItem>& Items() const { return m_items; }

    HRESULT Open(IInStream*, const uint64_t*, OpenCallback*) override { return S_OK; }
    HRESULT Close() override;
    HRESULT GetNumberOfItems(uint32_t* count) override;
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* cb) override;
    HRESULT GetArchiveProperty(PROPID, PROPVARIANT* value) override;
    HRESULT GetNumberOfProperties(uint32_t* count) override;
    HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT GetNumberOfArchiveProperties(uint32_t* count) override;
    HRESULT GetArchivePropertyInfo(uint32_t, BSTR*, PROPID*, VARTYPE*) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;

  private:
    void InsertSorted(const ParserItem& item);
    ComPtr<IInStream> m_stream;
    std::vector<ParserItem> m_items;
};
