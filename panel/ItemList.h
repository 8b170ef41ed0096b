#pragma once
// The item list of a panel without any window: the column set per folder kind, the sort
// order, the row permutation (row -> folder item index, -1 for ".."), selection flags and
// the focus, the texts of cells (made only when asked, so large folders stay fluid) and
// of the status bar. A view asks RowCount/CellText for what it shows and reports
// selection, focus and header changes back.
//
// Thread contract: window thread only; the folder it shows is not touched by anyone else
// while a call runs. Ownership: holds a reference to the current folder; the columns
// store must outlive the list.
#include <array>
#include <functional>
#include <vector>

#include "base/TextSource.h"
#include "folders/IFolderItemLocation.h"
#include "folders/IPanelFolder.h"
#include "integration/FmSettings.h"

class IColumnsStore;

/// One property the folder can list.
struct ColumnProp {
    PROPID id = 0;
    VARTYPE type = VT_EMPTY;
    UString title;
    int32_t order = -1;
    bool visible = true;
    bool raw = false;  // from RawPropertyReader
    int32_t width = 100;
};

enum class CellAlign { Left, Right, Center };

/// The four list modes.
enum class ListMode : uint32_t { LargeIcons = 0, SmallIcons = 1, List = 2, Details = 3 };

/// What a refresh restores: selection by name (prefix + name in flat view) and focus.
struct ListSelectionState {
    UString focusedName;
    int32_t focusedRow = -1;             // used when the name is not found, limited to the last row
    std::vector<UString> selectedNames;  // kept sorted
};

/// Display options the list reads.
struct ItemListOptions {
    bool showDots = false;
    bool showRealFileIcons = false;
    bool alternativeSelection = false;
};

class ItemList final {
  public:
    /// `texts` gives numbered texts (not owned; null: the program's text source).
    explicit ItemList(IColumnsStore* columnsStore, const ITextSource* texts = nullptr);
    ~ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    /// Shows another folder (the rows are cleared until the next Refresh).
    void SetFolder(const ComPtr<IPanelFolder>& folder);
    IPanelFolder* Folder() const { return m_folder.Get(); }
    UStringView FolderTypeId() const { return m_typeId; }
    FolderKind Kind() const { return m_kind; }

    /// Reloads the folder, rebuilds columns and rows, sorts and restores the state.
    /// A failing Reload or ItemCount leaves an empty list and returns the result.
    [[nodiscard]] HRESULT Refresh(const ListSelectionState& state, bool flat);
    /// The state to restore after a reload: focus and selected names.
    ListSelectionState SaveState() const;
    /// Writes the column set of the current kind when it changed (also on destruction).
    void SaveColumns();

    // Rows.
    size_t RowCount() const { return m_rows.size(); }
    /// Folder item index of a row, -1 for "..".
    int32_t RowItem(size_t row) const { return m_rows[row]; }
    /// Row of a folder item index (-1 for ".." when shown), -1 when absent.
    int32_t RowOfItem(int32_t item) const;
    uint32_t ItemCount() const { return uint32_t(m_isFolder.size()); }
    bool IsFolderItem(uint32_t item) const { return item < m_isFolder.size() && m_isFolder[item]; }
    /// Name of an item (fast view when the folder has one).
    UString ItemName(uint32_t item) const;
    /// Prefix + name in flat view, else the name.
    UString ItemRelativeName(uint32_t item) const;
    /// Item marked deleted (drawn in red).
    bool IsDeletedItem(uint32_t item) const;

    // Columns: the visible ones in display order.
    const std::vector<ColumnProp>& Properties() const { return m_props; }
    const std::vector<ColumnProp>& VisibleColumns() const { return m_visible; }
    static CellAlign AlignOf(const ColumnProp& column);
    /// Text of a cell; column is a position in VisibleColumns().
    UString CellText(size_t row, size_t column) const;
    /// Text of one property of an item (the same rules as the cells).
    UString ItemPropText(int32_t item, const ColumnProp& prop) const;
    /// Shows or hides a property (index into Properties()). Name cannot be hidden; hiding
    /// the sort column sorts by Name ascending.
    void ToggleColumn(size_t propertyIndex);
    /// Display order and widths as the view has them (visible columns only).
    void SetVisibleLayout(const std::vector<std::pair<PROPID, int32_t>>& orderAndWidths);

    // Sorting.
    /// The same id toggles the direction; a new id sorts ascending, except 7, 8, 10, 11
    /// and 12, which start descending.
    void SortBy(PROPID id);
    void Sort();
    PROPID SortId() const { return m_sortId; }
    bool Ascending() const { return m_ascending; }
    /// Comparison of two folder item indexes (-1 = ".."), direction included.
    int CompareItems(int32_t a, int32_t b) const;

    // Selection and focus.
    bool IsSelected(uint32_t item) const { return item < m_selected.size() && m_selected[item]; }
    void SetSelected(uint32_t item, bool on);
    void SelectAll(bool on);
    int32_t FocusedRow() const { return m_focusedRow; }
    void SetFocusedRow(int32_t row);
    /// Alternative selection: toggles the focused item and moves the focus down.
    void ToggleFocusedAndAdvance();
    /// Alternative selection with Shift: every row between the two (both included) gets
    /// the state.
    void SetRangeState(size_t fromRow, size_t toRow, bool on);
    /// Range marking with Shift in alternative selection: Shift going down takes the
    /// focused row as the anchor; each later focus move gives every row from the anchor
    /// to the focus one state (the opposite of the first row's mark), and the focus
    /// becomes the next anchor.
    void StartRangeMarking();
    void ExtendRangeMarking();
    /// The operated items' relative names in row order, joined by CR LF (clipboard text).
    UString OperatedNamesText() const;
    /// Selected items in folder order.
    std::vector<uint32_t> SelectedIndices() const;
    /// The selected items, else the focused item (not "..") in alternative selection.
    std::vector<uint32_t> OperatedIndices() const;
    /// The operated items, or every item when there are none.
    std::vector<uint32_t> AllOrOperatedIndices() const;

    /// The four status-bar texts.
    std::array<UString, 4> StatusTexts() const;

    // Options.
    void SetOptions(const ItemListOptions& options) { m_options = options; }
    const ItemListOptions& Options() const { return m_options; }
    void SetTimestampLevel(int level) { m_timestampLevel = level; }
    int TimestampLevel() const { return m_timestampLevel; }
    /// UTC display for the whole program.
    static void SetUtcDisplay(bool on);
    static bool UtcDisplay();
    /// Icon index (IFolderIcons) or -1 when the view picks by attributes and name.
    int32_t IconIndex(int32_t item) const;
    /// Attributes of an item (id 9), 0 when unknown.
    uint32_t ItemAttrib(uint32_t item) const;
    /// Size of an item (fast view or id 7), false when the item has none.
    bool ItemSize(uint32_t item, uint64_t& size) const;

  private:
    struct SortKey;
    void BuildColumns();
    void UpdateVisible();
    ColumnsInfo CurrentColumnsInfo() const;
    int CompareByProp(int32_t a, int32_t b, PROPID id, bool raw) const;
    int CompareRaw(uint32_t a, uint32_t b, PROPID id, bool& decided) const;
    UString Text(uint32_t id) const;
    UString NameCellText(uint32_t item) const;
    UString RawCellText(uint32_t item, PROPID id) const;

    IColumnsStore* m_store;
    const ITextSource* m_texts;
    ComPtr<IPanelFolder> m_folder;
    ComPtr<IFolderItemOrder> m_order;
    ComPtr<IFolderFastNames> m_fastNames;
    ComPtr<IFolderItemLocation> m_located;
    ComPtr<RawPropertyReader> m_raw;
    ComPtr<IFolderIcons> m_icons;
    UString m_typeId;
    FolderKind m_kind = FolderKind::Unknown;
    bool m_flat = false;
    bool m_showDeleted = false;

    std::vector<uint8_t> m_isFolder;
    std::vector<uint8_t> m_selected;
    std::vector<int32_t> m_rows;
    int32_t m_focusedRow = -1;
    int32_t m_rangeAnchor = -1;
    bool m_rangeStarted = false;
    bool m_rangeState = false;

    std::vector<ColumnProp> m_props;
    std::vector<ColumnProp> m_visible;  // visible properties in display order
    PROPID m_sortId = 0;
    bool m_ascending = true;
    bool m_sortRaw = false;

    ColumnsInfo m_saved;
    bool m_savedLoaded = false;  // m_saved holds a set for m_savedTypeId
    bool m_infoRead = false;     // the store was asked for m_savedTypeId
    UString m_savedTypeId;

    ItemListOptions m_options;
    int m_timestampLevel = -1;
};

/// Digits in groups of three separated by a space ("1 234 567").
UString GroupedNumber(uint64_t value);
/// Ids whose integer values show as grouped numbers.
bool IsGroupedNumberId(PROPID id);
