#pragma once
// A folder on disk: lists a directory (or, in flat view, the whole tree below it), answers
// item properties, binds to sub-folders and the parent, watches for changes with inotify
// and offers the folder operations (create, rename, delete, set comment).
//
// Thread contract: one thread at a time (see IPanelFolder.h); Reload of a large folder
// shares its look-ups with a few helper threads of its own and joins them before it
// returns. Ownership: made with FSFolder::Create, which hands out the first reference.
#include <vector>

#include "base/FileTime.h"
#include "folders/CommentList.h"
#include "folders/IPanelFolder.h"
#include "fs/ChangeWatch.h"

/// One directory entry (its name is kept by the folder, see FSFolder::ItemName).
struct FSItem {
    uint64_t size = 0;  // 0 for folders until totals are computed
    uint64_t packSize = 0;
    uint64_t fileIndex = 0;
    uint64_t numFolders = 0;
    uint64_t numFiles = 0;
    FileTime cTime, aTime, mTime, changeTime;
    uint32_t attrib = 0;
    uint32_t numLinks = 0;
    int32_t parentIndex = -1;  // into the prefixes; -1 for entries of the folder itself
    bool cTimeDefined = false;
    bool folderStats = false;
    std::vector<uint8_t> reparse;  // raw link record of a symbolic link, else empty

    bool IsFolder() const { return (attrib & 0x10) != 0; }
};

class FSFolder final
    : public ComObject<IPanelFolder, IPanelFolderOps, IFolderChangeWatch, IFolderIcons,
                       IFolderDuplicate, IFolderFlatView, IFolderItemTotals, IFolderItemOrder,
                       IFolderFastNames, RawPropertyReader> {
  public:
    /// A folder at an absolute path ("/" is added when missing). Fails only when the path can
    /// neither be watched nor listed (with the watch's error); an unwatchable but listable folder
    /// works without change reports.
    [[nodiscard]] static HRESULT Create(UStringView path, ComPtr<FSFolder>& out);
    ~FSFolder() override;

    const UString& Path() const { return m_path; }
    bool IsWatched() const { return m_watch.IsWatched(); }
    const std::vector<FSItem>& Items() const { return m_items; }
    /// Name of an item; valid until the next Reload.
    UStringView ItemName(uint32_t index) const {
        const NameSpan& n = m_names[index];
        return UStringView(m_namePool.data() + n.offset, n.length);
    }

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

    // IPanelFolderOps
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

    // IFolderChangeWatch
    HRESULT PollChanged(int32_t* changed) override;
    // IFolderIcons
    HRESULT IconIndex(uint32_t index, int32_t* iconIndex) override;
    // IFolderDuplicate
    HRESULT Duplicate(IPanelFolder** out) override;
    // IFolderFlatView
    HRESULT SetFlat(int32_t flat) override;
    // IFolderItemTotals
    HRESULT ComputeItemTotals(uint32_t index, IProgressSink* progress) override;
    // IFolderItemOrder
    int32_t OrderItems(uint32_t index1, uint32_t index2, PROPID id, int32_t propIsRaw) override;
    // IFolderFastNames
    HRESULT ItemNameView(uint32_t index, const char16_t** name, uint32_t* length) override;
    HRESULT ItemPrefixView(uint32_t index, const char16_t** prefix, uint32_t* length) override;
    uint64_t ItemSizeFast(uint32_t index) override;
    // RawPropertyReader
    HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentKind) override;
    HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                       uint32_t* propType) override;
    HRESULT GetNumRawProps(uint32_t* count) override;
    HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) override;

  private:
    HRESULT Initialise(UStringView path);
    void EnumerateLevel(int32_t parentIndex, const UString& prefix);
    UString RelativePath(uint32_t index) const;
    UString FullPath(uint32_t index) const { return m_path + RelativePath(index); }
    void LoadComments();
    [[nodiscard]] HRESULT WriteComments();
    UString TargetPath(const char16_t* name) const;

    // Names live in one pool, their spans in a compact array beside the items, so that
    // sorting a large folder by name stays within a few cache-friendly arrays.
    struct NameSpan {
        uint32_t offset;
        uint32_t length;
    };

    UString m_path;
    std::vector<FSItem> m_items;
    std::vector<NameSpan> m_names;
    UString m_namePool;
    std::vector<UString> m_prefixes;
    bool m_flat = false;
    bool m_commentsLoaded = false;
    // The comment file exists but could not be read or decoded (the errno to report, else
    // 0): writing it would lose what it holds, so comment changes are refused.
    int m_commentsError = 0;
    CommentList m_comments;
    ChangeWatch m_watch;
};

/// The file name that holds a folder's comments.
inline constexpr const char16_t* kCommentFileName = u"descript.ion";
