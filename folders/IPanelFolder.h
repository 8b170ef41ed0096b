#pragma once
// The folder contract: every source of items a panel shows (file system folder, root,
// drives, alternate streams, a folder inside an archive) implements IPanelFolder and any
// of the optional interfaces below, found with QueryInterface. Slots are listed in order
// after the three IUnknown slots; ids are {6A3C51E2-9B07-4D18-0000-000800XX0000}.
//
// Thread contract: a folder object is not locked. One thread uses it at a time: the
// window thread, or the one worker thread of a long operation while the window thread
// leaves the folder alone. Callbacks (IProgressSink, ICopyOutSink) are called on the
// thread that runs the operation.
//
// Ownership: a folder handed out through an out parameter (OpenChild, OpenChildByName,
// OpenParent, Duplicate, OpenStreams...) carries one reference owned by the caller; on
// failure the out pointer is null. Property values written to out parameters are owned
// by the caller (PropVariantClear); BSTR names too (SysFreeString). Item indexes, name
// views and cached item data are valid until the next Reload.
#include <cstdint>

#include "base/Com.h"
#include "base/IArchive.h"
#include "base/PropIds.h"
#include "base/PropVariant.h"

/// Index that stands for the folder itself where an operation allows it.
constexpr uint32_t kFolderSelfIndex = 0xFFFFFFFFu;

/// Progress and cancellation for folder operations. Both calls return S_OK to go on;
/// any other result stops the operation, which returns that result unchanged. A null
/// `done` is a pure cancellation check. Implementations may offer more interfaces
/// through QueryInterface (the update callbacks of archive folders).
struct IProgressSink : IUnknown {
    TN_IID(0x08, 0x01);
    using Base = IUnknown;
    virtual HRESULT ReportTotal(uint64_t total) = 0;
    virtual HRESULT ReportDone(const uint64_t* done) = 0;
};

/// Callback of CopyOut: progress plus the overwrite question and error lines.
struct ICopyOutSink : IProgressSink {
    TN_IID(0x08, 0x0B);
    using Base = IProgressSink;
    /// Asked before each file is written. *writeAnswer 0 skips the file; non-zero writes
    /// it to *destPathResult (the request or a renamed path). When the answer is to
    /// overwrite, the sink has already removed the existing file.
    virtual HRESULT AskOverwrite(const char16_t* srcPath, int32_t srcIsFolder,
                                 const FILETIME* srcTime, const uint64_t* srcSize,
                                 const char16_t* destPathRequest, BSTR* destPathResult,
                                 int32_t* writeAnswer) = 0;
    /// An error line: message, " : ", path.
    virtual HRESULT ReportMessage(const char16_t* text) = 0;
    virtual HRESULT ReportCurrentPath(const char16_t* path) = 0;
    /// Number of files, sent once before the first file.
    virtual HRESULT ReportFileCount(uint64_t count) = 0;
};

/// 08-00: the main folder interface.
struct IPanelFolder : IUnknown {
    TN_IID(0x08, 0x00);
    using Base = IUnknown;
    /// (Re)reads the items; indexes from before are invalid afterwards.
    virtual HRESULT Reload() = 0;
    virtual HRESULT ItemCount(uint32_t* count) = 0;
    /// Fills the value or leaves VT_EMPTY (an unknown property is not an error).
    virtual HRESULT ItemProp(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    /// A sub-folder by name (a relative path for file system folders; the root folder
    /// also takes absolute paths).
    virtual HRESULT OpenChildByName(const char16_t* name, IPanelFolder** out) = 0;
    /// The sub-folder an item stands for; E_INVALIDARG when the item is not a folder.
    /// Archive files are never opened here.
    virtual HRESULT OpenChild(uint32_t index, IPanelFolder** out) = 0;
    /// S_OK with a null folder: this kind has no parent object (go up by path).
    virtual HRESULT OpenParent(IPanelFolder** out) = 0;
    virtual HRESULT ColumnCount(uint32_t* count) = 0;
    /// Name is usually null: columns are titled by id.
    virtual HRESULT ColumnInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    /// Properties of the folder itself: at least 20 (type id); 3 (path) where it has one.
    virtual HRESULT FolderProp(PROPID id, PROPVARIANT* value) = 0;
};

/// 08-13: operations. Unsupported ones return E_NOTIMPL.
struct IPanelFolderOps : IUnknown {
    TN_IID(0x08, 0x13);
    using Base = IUnknown;
    virtual HRESULT MakeFolder(const char16_t* name, IProgressSink* progress) = 0;
    /// Creates an empty file; fails when it exists.
    virtual HRESULT MakeFile(const char16_t* name, IProgressSink* progress) = 0;
    virtual HRESULT RenameItem(uint32_t index, const char16_t* newName,
                               IProgressSink* progress) = 0;
    /// ReportTotal(count) first, ReportDone(k) after item k (0-based) is done.
    virtual HRESULT DeleteItems(const uint32_t* indices, uint32_t count,
                                IProgressSink* progress) = 0;
    /// destPath ending in "/" (or a stream colon) is a container; otherwise it is the new
    /// full name of the one item (more items: E_INVALIDARG). Empty destPath: E_INVALIDARG.
    virtual HRESULT CopyOut(int32_t moveMode, const uint32_t* indices, uint32_t count,
                            int32_t includeAltStreams, int32_t replaceAltStreamChars,
                            const char16_t* destPath, ICopyOutSink* sink) = 0;
    virtual HRESULT CopyIn(int32_t moveMode, const char16_t* fromFolderPath,
                           const char16_t** itemPaths, uint32_t count, IProgressSink* progress) = 0;
    /// Used for id 28 (comment); VT_EMPTY or an empty text removes the value.
    virtual HRESULT SetItemProp(uint32_t index, PROPID id, const PROPVARIANT* value,
                                IProgressSink* progress) = 0;
    virtual HRESULT ReplaceItemFromFile(uint32_t index, const char16_t* fullFilePath,
                                        IProgressSink* progress) = 0;
};

/// 08-04: *changed non-zero when the source changed since the last call.
struct IFolderChangeWatch : IUnknown {
    TN_IID(0x08, 0x04);
    using Base = IUnknown;
    virtual HRESULT PollChanged(int32_t* changed) = 0;
};

/// 08-07: icon of an item, an index into the program's icon cache (-1 none).
struct IFolderIcons : IUnknown {
    TN_IID(0x08, 0x07);
    using Base = IUnknown;
    virtual HRESULT IconIndex(uint32_t index, int32_t* iconIndex) = 0;
};

/// 08-09: a second, independent folder object on the same location.
struct IFolderDuplicate : IUnknown {
    TN_IID(0x08, 0x09);
    using Base = IUnknown;
    virtual HRESULT Duplicate(IPanelFolder** out) = 0;
};

/// 08-0A: when flat, the next Reload lists the whole tree; items below the top carry
/// their relative folder in id 30.
struct IFolderFlatView : IUnknown {
    TN_IID(0x08, 0x0A);
    using Base = IUnknown;
    virtual HRESULT SetFlat(int32_t flat) = 0;
};

/// 08-0E: folder-level summary properties (properties view).
struct IFolderSummaryProps : IUnknown {
    TN_IID(0x08, 0x0E);
    using Base = IUnknown;
    virtual HRESULT SummaryPropCount(uint32_t* count) = 0;
    virtual HRESULT SummaryPropInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
};

/// 08-10: the properties of each nesting level of an open archive (outermost first).
/// The second set describes, for level L > 0, the item of level L - 1 that holds level L.
struct IArchiveLevelProps : IUnknown {
    TN_IID(0x08, 0x10);
    using Base = IUnknown;
    virtual HRESULT LevelCount(uint32_t* count) = 0;
    virtual HRESULT LevelPropCount(uint32_t level, uint32_t* count) = 0;
    virtual HRESULT LevelPropInfo(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                                  VARTYPE* type) = 0;
    virtual HRESULT LevelProp(uint32_t level, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT LevelProp2Count(uint32_t level, uint32_t* count) = 0;
    virtual HRESULT LevelProp2Info(uint32_t level, uint32_t index, BSTR* name, PROPID* id,
                                   VARTYPE* type) = 0;
    virtual HRESULT LevelProp2(uint32_t level, PROPID id, PROPVARIANT* value) = 0;
};

/// 08-11: hands out the folder's IArchiveLevelProps object.
struct IFolderArchiveProps : IUnknown {
    TN_IID(0x08, 0x11);
    using Base = IUnknown;
    virtual HRESULT ArchiveProps(IArchiveLevelProps** out) = 0;
};

/// 08-14: totals of a folder item (ids 7, 31, 32), computed on request.
/// ReportDone(nullptr) is called once per visited folder as the cancellation point.
struct IFolderItemTotals : IUnknown {
    TN_IID(0x08, 0x14);
    using Base = IUnknown;
    virtual HRESULT ComputeItemTotals(uint32_t index, IProgressSink* progress) = 0;
};

/// 08-15: the folder's own item comparison, preferred by the panel's sorting.
struct IFolderItemOrder : IUnknown {
    TN_IID(0x08, 0x15);
    using Base = IUnknown;
    /// Negative, 0 or positive.
    virtual int32_t OrderItems(uint32_t index1, uint32_t index2, PROPID id, int32_t propIsRaw) = 0;
};

/// 08-16: names and prefixes as views into the folder's storage (valid until the next
/// Reload). A null pointer tells the caller to use ItemProp instead.
struct IFolderFastNames : IUnknown {
    TN_IID(0x08, 0x16);
    using Base = IUnknown;
    virtual HRESULT ItemNameView(uint32_t index, const char16_t** name, uint32_t* length) = 0;
    virtual HRESULT ItemPrefixView(uint32_t index, const char16_t** prefix, uint32_t* length) = 0;
    /// Size of an item, 0 for folders.
    virtual uint64_t ItemSizeFast(uint32_t index) = 0;
};

/// 08-17: the alternate streams of an item (index kFolderSelfIndex: of the folder's own
/// file). Archive folders only.
struct IFolderStreams : IUnknown {
    TN_IID(0x08, 0x17);
    using Base = IUnknown;
    virtual HRESULT OpenStreamsByName(const char16_t* name, IPanelFolder** out) = 0;
    virtual HRESULT OpenStreams(uint32_t index, IPanelFolder** out) = 0;
    virtual HRESULT CanOpenStreams(uint32_t index, int32_t* yes) = 0;
};

/// Folder type ids (FolderProp 20) and how the panel recognises them: the local kinds by
/// exact equality, archive folders by a case-insensitive "Tarnel" prefix.
namespace FolderTypeId {
inline constexpr const char16_t* kFS = u"FSFolder";
inline constexpr const char16_t* kDrives = u"FSDrives";
inline constexpr const char16_t* kRoot = u"RootFolder";
inline constexpr const char16_t* kNet = u"NetFolder";
inline constexpr const char16_t* kAltStreams = u"AltStreamsFolder";
inline constexpr const char16_t* kArchivePrefix = u"Tarnel";
}  // namespace FolderTypeId

enum class FolderKind { Unknown, FS, Drives, Root, Net, AltStreams, Archive };

/// The kind a type id stands for.
FolderKind FolderKindOf(UStringView typeId);
/// The type id of a folder (FolderProp 20), empty when it gives none.
UString FolderTypeIdOf(IPanelFolder* folder);
/// The folder's own path (FolderProp 3), empty when it gives none.
UString FolderPathOf(IPanelFolder* folder);

/// Text number of the display name of a property id (1000 + id), 0 for the ids that
/// have none (0, 1, 2, 40) and for ids beyond the table.
uint32_t PropNameTextId(PROPID id);
