#pragma once
// The file manager's own saved settings under "Software\Tarnel\FM": window placement,
// panels, column sets per folder kind, panel paths, list modes, histories, bookmarks,
// view options, toolbar flags and the external programs.
// Thread contract: a process-wide mutex serialises "Position", "Panels", the column sets,
// the panel paths and the three string lists; the other values go straight to the store,
// which is itself thread-safe. Reads fall back to defaults silently; writes ignore
// failures (they return false for callers that care).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/UString.h"

class RegStore;

/// Normal window rectangle in screen pixels and the maximized state ("Position").
struct WindowPosition {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool maximized = false;
};

/// Number of panels, focused panel and divider position ("Panels").
struct PanelsInfo {
    uint32_t numPanels = 1;
    uint32_t focusedPanel = 0;
    uint32_t splitterPos = 0;
};

/// One column of a column set.
struct ColumnInfo {
    uint32_t propId = 0;
    bool isVisible = true;
    int32_t width = 0;
    bool operator==(const ColumnInfo&) const = default;
};

/// A folder kind's column set: sort key (0 = folder order), direction, columns in the
/// saved order (visible ones in display order first, then hidden ones).
struct ColumnsInfo {
    uint32_t sortId = 0;
    bool ascending = true;
    std::vector<ColumnInfo> columns;
    bool operator==(const ColumnsInfo&) const = default;
};

/// The seven view options read together at start and written by the options pages.
struct ViewOptions {
    bool showDots = false;
    bool showRealFileIcons = false;
    bool fullRow = false;
    bool showGrid = false;
    bool singleClick = false;
    bool alternativeSelection = false;
    bool showSystemMenu = false;
    bool operator==(const ViewOptions&) const = default;
};

/// The "Toolbars" flags.
struct ToolbarFlags {
    bool largeButtons = true;
    bool showButtonText = false;
    bool showStandardToolbar = true;
    bool showArchiveToolbar = true;
    bool operator==(const ToolbarFlags&) const = default;
};

/// List modes of the two panels: 0 large icons, 1 small icons, 2 list, 3 details.
struct ListModes {
    std::array<uint32_t, 2> panel{3, 3};
    bool operator==(const ListModes&) const = default;
};

constexpr size_t kFolderHistoryLimit = 100;
constexpr size_t kFolderShortcutCount = 10;
constexpr size_t kCopyHistoryLimit = 20;
constexpr size_t kMaxSavedColumns = 1000;

// Byte codecs of the records, pure and usable without a store.
std::vector<uint8_t> EncodePosition(const WindowPosition& pos);
/// Only a record of exactly 20 bytes is accepted.
std::optional<WindowPosition> DecodePosition(std::span<const uint8_t> data);
std::vector<uint8_t> EncodePanels(const PanelsInfo& info);
/// Only a record of exactly 12 bytes is accepted; a panel count other than 1 or 2 reads
/// as 1, a focused panel other than 0 or 1 as 0.
std::optional<PanelsInfo> DecodePanels(std::span<const uint8_t> data);
/// At most kMaxSavedColumns columns are written.
std::vector<uint8_t> EncodeColumns(const ColumnsInfo& info);
/// Fails for less than 12 bytes or a version other than 1; with a valid header the column
/// entries are used only when they form whole 12-byte entries within 12000 bytes.
std::optional<ColumnsInfo> DecodeColumns(std::span<const uint8_t> data);
/// UTF-16LE strings each followed by a 0 unit.
std::vector<uint8_t> EncodeStringList(const std::vector<UString>& list);
/// An odd byte count reads as an empty list; units after the last 0 are ignored.
std::vector<UString> DecodeStringList(std::span<const uint8_t> data);
/// Moves `item` to the front of a most-recent-first list: removes every entry equal to it
/// (exact comparison: Linux names are case-sensitive), inserts it first, cuts to `limit`.
void AddToHistory(std::vector<UString>& list, UStringView item, size_t limit);
/// Toolbar flags of a "Toolbars" value; a missing value or one with bit 31 set gives the
/// defaults (large buttons unless the screen is small).
ToolbarFlags DecodeToolbars(std::optional<uint32_t> value, bool smallScreen);
uint32_t EncodeToolbars(const ToolbarFlags& flags);
/// Modes above 3 are used as 3; a missing value gives details for both panels.
ListModes DecodeListModes(std::optional<uint32_t> value);
uint32_t EncodeListModes(const ListModes& modes);

/// Access to "Software\Tarnel\FM" of a settings store (by default the process's own).
/// The store must outlive this object.
class FmSettings final {
  public:
    explicit FmSettings(RegStore& store);
    /// The instance over RegStore::Default().
    static FmSettings& Default();

    [[nodiscard]] std::optional<WindowPosition> ReadPosition();
    [[nodiscard]] std::optional<PanelsInfo> ReadPanels();
    /// Writes "Position" and "Panels" together (one store write).
    bool SaveWindowInfo(const WindowPosition& pos, const PanelsInfo& panels);

    /// The column set saved for a folder type id ("FSFolder", "FSDrives", ...).
    [[nodiscard]] std::optional<ColumnsInfo> ReadColumns(UStringView folderTypeId);
    bool SaveColumns(UStringView folderTypeId, const ColumnsInfo& info);

    /// The sort of one panel for a folder type id: the column sets are shared by both
    /// panels, the sort is each panel's own ("Software\Tarnel\FM\PanelSort0" and
    /// "...1", 8 bytes: sort key, ascending). Only the two header fields of `info` count.
    [[nodiscard]] std::optional<ColumnsInfo> ReadPanelSort(unsigned panelIndex,
                                                           UStringView folderTypeId);
    bool SavePanelSort(unsigned panelIndex, UStringView folderTypeId, const ColumnsInfo& info);

    /// "PanelPath0" / "PanelPath1"; empty when missing.
    [[nodiscard]] UString ReadPanelPath(unsigned panelIndex);
    bool SavePanelPath(unsigned panelIndex, UStringView path);

    [[nodiscard]] ListModes ReadListModes();
    bool SaveListModes(const ListModes& modes);

    [[nodiscard]] ViewOptions ReadViewOptions();
    bool SaveViewOptions(const ViewOptions& options);

    /// "FlatViewArc0" / "FlatViewArc1".
    [[nodiscard]] bool ReadFlatView(unsigned panelIndex);
    bool SaveFlatView(unsigned panelIndex, bool on);

    [[nodiscard]] ToolbarFlags ReadToolbars(bool smallScreen);
    bool SaveToolbars(const ToolbarFlags& flags);

    /// Most recent first, at most kFolderHistoryLimit entries.
    [[nodiscard]] std::vector<UString> ReadFolderHistory();
    bool SaveFolderHistory(const std::vector<UString>& list);
    /// Exactly kFolderShortcutCount entries (bookmarks 0..9); missing ones are empty.
    [[nodiscard]] std::vector<UString> ReadFolderShortcuts();
    bool SaveFolderShortcuts(const std::vector<UString>& list);
    /// Most recent first.
    [[nodiscard]] std::vector<UString> ReadCopyHistory();
    bool SaveCopyHistory(const std::vector<UString>& list);
    /// Reads the copy history, adds the destination first (kCopyHistoryLimit) and saves it,
    /// all under the lock.
    bool AddToCopyHistory(UStringView destination);

    /// Earlier searches, most recent first (each entry as the Find dialog encodes it).
    [[nodiscard]] std::vector<UString> ReadFindHistory();
    bool SaveFindHistory(const std::vector<UString>& list);

    /// "Viewer", "Editor", "Diff" and "tnvc" texts; empty when missing.
    [[nodiscard]] UString ReadViewer();
    [[nodiscard]] UString ReadEditor();
    [[nodiscard]] UString ReadDiff();
    [[nodiscard]] UString ReadVersionControlRoot();
    bool SaveViewer(UStringView program);
    bool SaveEditor(UStringView program);
    bool SaveDiff(UStringView program);
    bool SaveVersionControlRoot(UStringView root);

    /// The underlying store.
    RegStore& Store() { return m_store; }

  private:
    UString ReadText(const char* name);
    bool SaveText(const char* name, UStringView text);
    std::vector<UString> ReadList(const char* name);
    bool SaveList(const char* name, const std::vector<UString>& list);

    RegStore& m_store;
};
