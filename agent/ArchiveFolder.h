#pragma once
// One folder of an open archive: a light view (agent, tree, dir, view flags) that
// implements the folder contract, so a panel lists, sorts and enters archive folders as
// it does on disk.
//
// Thread contract: like every folder, used by one thread at a time. It keeps the agent and
// the tree alive; item indexes and name views are valid until the next Reload.
#include <vector>

#include "agent/ArchiveAgent.h"
#include "agent/ArchiveFolderExtract.h"
#include "agent/ExtractOptions.h"
#include "folders/IPanelFolder.h"

class ArchiveFolder;

/// 01-0C: hands out the ArchiveFolder object behind a folder interface.
struct IArchiveFolderInternal : IUnknown {
    TN_IID(0x01, 0x0C);
    using Base = IUnknown;
    virtual HRESULT GetArchiveFolder(ArchiveFolder** out) = 0;
};

class ArchiveFolder final
    : public ComObject<IPanelFolder, IPanelFolderOps, IFolderFlatView, IFolderSummaryProps,
                       IFolderArchiveProps, IFolderItemOrder, IFolderFastNames, IFolderStreams,
                       RawPropertyReader, ItemStreamGetter, IArchiveFolderInternal,
                       IArchiveFolderExtract, IFolderZoneMode, IFolderZoneData> {
  public:
    /// Exactly one of the trees is set.
    ArchiveFolder(ComPtr<ArchiveAgent> agent, std::shared_ptr<const PathTree> tree,
                  std::shared_ptr<const LinkTree> link, uint32_t dir);

    uint32_t DirIndex() const { return m_dir; }
    /// Whether the flat view also lists alternate streams (link trees only).
    void SetFlatIncludesAltStreams(bool include) { m_flatAltStreams = include; }
    ArchiveAgent* Agent() const { return m_agent.Get(); }
    /// The archive indices of the items at these positions: a sub-dir adds its own index
    /// and, outside the flat view, everything below it. Sorted ascending.
    std::vector<uint32_t> ArchiveIndices(const uint32_t* positions, uint32_t count) const;

    // IPanelFolder
    HRESULT Reload() override;
    HRESULT ItemCount(uint32_t* count) override;
    HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) override;
    HRESULT OpenChild(uint32_t index, IPanelFolder** out) override;
    HRESULT OpenParent(IPanelFolder** out) override;
    HRESULT ColumnCount(uint32_t* count) override;
    HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    HRESULT FolderProp(PROPID id, PROPVARIANT* value) override;
    // IPanelFolderOps: every change rewrites the archive (ArchiveUpdate) and brings this
    // folder back to the same place in the new tree.
    HRESULT MakeFolder(const char16_t* name, IProgressSink* progress) override;
    HRESULT MakeFile(const char16_t* name, IProgressSink* progress) override;
    HRESULT RenameItem(uint32_t index, const char16_t* newName, IProgressSink* progress) override;
    HRESULT DeleteItems(const uint32_t* indices, uint32_t count, IProgressSink* progress) override;
    /// Extracts the items at these positions to a disk folder (or to a new full name for
    /// one item). A move then deletes from the archive what came out whole (MoveOut).
    HRESULT CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                    int32_t includeAltStreams, int32_t replaceAltStreamChars,
                    const char16_t* destPath, ICopyOutSink* sink) override;
    HRESULT CopyIn(int32_t move, const char16_t* sourcePrefix, const char16_t** names,
                   uint32_t count, IProgressSink* progress) override;
    HRESULT SetItemProp(uint32_t index, PROPID id, const PROPVARIANT* value,
                        IProgressSink* progress) override;
    HRESULT ReplaceItemFromFile(uint32_t index, const char16_t* filePath,
                                IProgressSink* progress) override;
    // IFolderFlatView
    HRESULT SetFlat(int32_t flat) override;
    // IFolderSummaryProps
    HRESULT SummaryPropCount(uint32_t* count) override;
    HRESULT SummaryPropInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) override;
    // IFolderArchiveProps
    HRESULT ArchiveProps(IArchiveLevelProps** out) override;
    // IFolderItemOrder
    int32_t OrderItems(uint32_t index1, uint32_t index2, PROPID id, int32_t propIsRaw) override;
    // IFolderFastNames
    HRESULT ItemNameView(uint32_t index, const char16_t** name, uint32_t* length) override;
    HRESULT ItemPrefixView(uint32_t index, const char16_t** prefix, uint32_t* length) override;
    uint64_t ItemSizeFast(uint32_t index) override;
    // IFolderStreams: alternate streams exist in archives that describe their own tree.
    HRESULT OpenStreamsByName(const char16_t*, IPanelFolder** out) override;
    HRESULT OpenStreams(uint32_t, IPanelFolder** out) override;
    HRESULT CanOpenStreams(uint32_t, int32_t* yes) override;
    // RawPropertyReader (forwarded to the innermost reader)
    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) override;
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* propType) override;
    HRESULT GetNumRawProps(uint32_t* count) override;
    HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) override;
    // ItemStreamGetter: an item's data by its position in this folder
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;
    // IArchiveFolderInternal
    HRESULT GetArchiveFolder(ArchiveFolder** out) override;
    // IArchiveFolderExtract, IFolderZoneMode, IFolderZoneData
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t includeAltStreams,
                    int32_t replaceAltStreamChars, int32_t pathMode, int32_t overwriteMode,
                    const char16_t* outputFolder, int32_t testMode,
                    ArchiveExtractSink* sink) override;
    HRESULT SetZoneMode(int32_t mode) override;
    HRESULT SetZoneData(const uint8_t* data, uint32_t size) override;

    /// Whether CopyOut can move items out of this folder: the archive can be changed and
    /// the folder is part of its own tree.
    bool CanMoveOut() const;

    /// The archive index of the item at a position (-1 for a dir without an entry).
    int64_t ArcIndexAt(uint32_t position) const;
    bool IsDirAt(uint32_t position) const;

  private:
    struct Entry {
        uint32_t dir;  // the dir that lists it
        uint32_t pos;  // position in that dir's listing
    };
    struct Totals {
        uint64_t size = 0, packSize = 0;
        uint32_t crc = 0;
        bool crcDefined = false;
        uint64_t numDirs = 0, numFiles = 0;
    };
    // One view over both tree kinds.
    uint32_t ListSize(uint32_t dir) const;
    bool EntryIsDir(const Entry& e) const;
    uint32_t EntryDir(const Entry& e) const;  // the dir a folder entry stands for
    int64_t EntryArcIndex(const Entry& e) const;
    UStringView EntryName(const Entry& e) const;
    Totals DirTotals(uint32_t dir) const;
    int32_t DirArcIndex(uint32_t dir) const;
    int32_t ParentDir(uint32_t dir) const;
    UString DirPathOf(uint32_t dir) const;
    Entry At(uint32_t index) const;
    UString Prefix(const Entry& e) const;
    void AddFlat(uint32_t dir);
    void CollectBelow(uint32_t dir, std::vector<uint32_t>& out) const;
    ArchiveReader* Reader() const { return m_agent->Innermost().reader.Get(); }
    HRESULT NewFolder(uint32_t dir, IPanelFolder** out);
    /// Runs a change and walks back to this folder's path in the new tree, as far as it
    /// still exists.
    HRESULT RunChange(struct ArchiveChange& change, IProgressSink* progress);
    /// What an extraction run wrote: the archive indices whose data came out whole and
    /// passed the reader's check, and whether anything failed.
    struct ExtractOutcome {
        std::vector<uint32_t> verified;  // sorted
        bool failed = false;
    };
    /// The extraction run shared by CopyOut and Extract; `outcome`, when given, is filled.
    HRESULT ExtractRun(const uint32_t* positions, uint32_t count, ExtractOptions options,
                       ArchiveExtractSink* sink, ExtractOutcome* outcome = nullptr);
    /// Move out: the extraction, then one update that deletes the items that came out
    /// whole; after any failure the archive stays as it was and the sink is told which
    /// items were only copied.
    HRESULT MoveOut(const uint32_t* positions, uint32_t count, ExtractOptions options,
                    ArchiveExtractSink* sink);

    ComPtr<ArchiveAgent> m_agent;
    std::shared_ptr<const PathTree> m_tree;
    std::shared_ptr<const LinkTree> m_link;
    uint32_t m_dir;
    bool m_flatAltStreams = false;
    bool m_flat = false;
    bool m_flatLoaded = false;
    std::vector<Entry> m_flatList;
    std::vector<PROPID> m_columns;
    std::vector<UString> m_prefixCache;  // flat view prefixes, built on Reload
    int32_t m_zoneMode = 0;
    std::vector<uint8_t> m_zoneData;
};
