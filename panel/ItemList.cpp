#include "panel/ItemList.h"

#include <algorithm>
#include <atomic>

#include "archive/PropText.h"
#include "folders/IFolderItemLocation.h"
#include "folders/NameCompare.h"
#include "integration/Texts.h"
#include "panel/IColumnsStore.h"

namespace {

// One switch for all lists, read each time a time value is turned into text.
std::atomic<bool> g_utcDisplay{false};

constexpr uint32_t kTextObjectsSelected = 3002;

// Only the starting state, used for file system and alternate stream folders; a saved layout
// overrides it.
bool StartsHidden(PROPID id) {
    switch (id) {
        case kpidPackSize:
        case kpidAttrib:
        case kpidATime:
        case kpidLinks:
        case kpidNtReparse:
        case kpidINode:
        case kpidChangeTime:
            return true;
        default:
            return false;
    }
}

// For these columns the first SortBy puts the largest or newest items on top; sorting by the same
// column again reverses it.
bool StartsDescending(PROPID id) {
    return id == kpidSize || id == kpidPackSize || id == kpidCTime || id == kpidATime ||
           id == kpidMTime;
}

// The result is a view into `name`, so the caller must keep that string alive. "a.tar.gz" gives
// "gz", and a name without a dot gives an empty view.
UStringView ExtensionOf(UStringView name) {
    const size_t dot = name.rfind(u'.');
    return dot == UStringView::npos ? UStringView() : name.substr(dot + 1);
}

template <class T>
int Cmp(const T& a, const T& b) {
    // Uses only operator<, so wide and unsigned values compare without the overflow a subtraction
    // could cause.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareValues(const PropVariant& a, const PropVariant& b) {
    // Values of different types are ordered by type number; VT_EMPTY is 0, so items without a
    // value come first.
    if (a.vt != b.vt)
        return Cmp(a.vt, b.vt);
    switch (a.vt) {
        case VT_BSTR:
            // A null BSTR is a valid empty string: SysStringLen gives 0 for it, and the literal
            // stands in for the pointer.
            return CompareNoCase(UStringView(a.bstrVal ? a.bstrVal : u"", SysStringLen(a.bstrVal)),
                                 UStringView(b.bstrVal ? b.bstrVal : u"", SysStringLen(b.bstrVal)));
        case VT_BOOL:
            // Reduced to false and true first, because VARIANT_TRUE is -1 and would otherwise sort
            // before false.
            return Cmp(a.boolVal != 0, b.boolVal != 0);
        case VT_UI1:
            return Cmp(a.bVal, b.bVal);
        case VT_UI2:
            return Cmp(a.uiVal, b.uiVal);
        case VT_UI4:
            return Cmp(a.ulVal, b.ulVal);
        case VT_I2:
            return Cmp(a.iVal, b.iVal);
        case VT_I4:
            return Cmp(a.lVal, b.lVal);
        case VT_I8:
            return Cmp(a.hVal, b.hVal);
        case VT_UI8:
            return Cmp(a.uhVal, b.uhVal);
        case VT_FILETIME:
            return CompareFILETIME(a.filetime, b.filetime);
        default:
            // Types not handled above count as equal, which leaves the order to the tie-breakers
            // in CompareItems.
            return 0;
    }
}

// The target text of a link record: the WSL form carries it in UTF-8 after a version
// word; other forms are left to the property formatter.
UString LinkText(const uint8_t* data, uint32_t size) {
    // A record that cannot be decoded gives an empty text, so in CompareRaw it sorts before the
    // records with a readable target.
    UString text;
    if (ReparseToText(data, size, text))
        return text;
    return UString();
}

UString ReplaceLineBreaks(UString s) {
    for (char16_t& c : s) {
        if (c == u'\r' || c == u'\n')
            c = u' ';
    }
    return s;
}

// Accepts unsigned integers only. For signed numbers, texts and empty values it returns false and
// leaves `out` untouched, and the caller then uses the general formatter.
bool IntegerValue(const PROPVARIANT& v, uint64_t& out) {
    switch (v.vt) {
        case VT_UI1:
            out = v.bVal;
            return true;
        case VT_UI2:
            out = v.uiVal;
            return true;
        case VT_UI4:
            out = v.ulVal;
            return true;
        case VT_UI8:
            out = v.uhVal;
            return true;
        default:
            return false;
    }
}

}  // namespace

UString GroupedNumber(uint64_t value) {
    const UString digits = UFromU64(value);
    UString r;
    r.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); i++) {
        // A space goes in where the count of digits still to come is a multiple of three. For
        // 1234567 that is before index 1 (6 left) and index 4 (3 left), giving "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            r += u' ';
        r += digits[i];
    }
    return r;
}

// The id alone does not decide: ItemPropText also needs an unsigned integer value before it groups
// the digits.
bool IsGroupedNumberId(PROPID id) {
    switch (id) {
        case 7:
        case 8:
        case 31:
        case 32:
        case 36:
        case 37:
        case 38:
        case 39:
        case 44:
        case 45:
        case 56:
        case 57:
        case 58:
        case 70:
        case 74:
        case 75:
        case 76:
        case 77:
        case 78:
        case 79:
        case 87:
        case 88:
            return true;
        default:
            return false;
    }
}

void ItemList::SetUtcDisplay(bool on) {
    g_utcDisplay = on;
}
bool ItemList::UtcDisplay() {
    return g_utcDisplay;
}

ItemList::ItemList(IColumnsStore* columnsStore, const ITextSource* texts)
    : m_store(columnsStore), m_texts(texts) {}

ItemList::~ItemList() {
    // Writes the last layout, so a columns store that was passed in must outlive the list.
    SaveColumns();
}

UString ItemList::Text(uint32_t id) const {
    // Without a text source of its own the list uses the program's Texts().
    return (m_texts ? *m_texts : Texts()).Text(id);
}

void ItemList::SetFolder(const ComPtr<IPanelFolder>& folder) {
    m_rows.clear();
    m_isFolder.clear();
    m_selected.clear();
    m_focusedRow = -1;
    m_folder = folder;
    m_order = m_folder.As<IFolderItemOrder>();
    m_fastNames = m_folder.As<IFolderFastNames>();
    m_located = m_folder.As<IFolderItemLocation>();
    m_raw = m_folder.As<RawPropertyReader>();
    m_icons = m_folder.As<IFolderIcons>();
}

ColumnsInfo ItemList::CurrentColumnsInfo() const {
    ColumnsInfo info;
    info.sortId = m_sortId;
    info.ascending = m_ascending;
    // The position in this list is the stored column order: shown columns come first from left to
    // right, hidden ones follow. BuildColumns numbers the columns again from that sequence.
    for (const ColumnProp& c : VisibleColumns())
        info.columns.push_back(::ColumnInfo{c.id, true, c.width});
    for (const ColumnProp& c : m_props) {
        if (!c.visible)
            info.columns.push_back(::ColumnInfo{c.id, false, c.width});
    }
    return info;
}

void ItemList::SaveColumns() {
    // Nothing to save before the first BuildColumns, or for a folder without a type id.
    if (m_props.empty() || m_savedTypeId.empty())
        return;
    const ColumnsInfo info = CurrentColumnsInfo();
    // An unchanged layout is not written again, so repeated refreshes cause no needless writes.
    if (m_savedLoaded && info == m_saved)
        return;
    // Remembered even without a store, so a rebuild for the same folder type gets the current
    // layout back.
    m_saved = info;
    m_savedLoaded = true;
    if (m_store)
        m_store->SaveColumns(m_savedTypeId, info);
}

void ItemList::BuildColumns() {
    // Must come first: it saves the columns still in m_props under the previous type id, before
    // both are replaced below.
    SaveColumns();
    const UString typeId = FolderTypeIdOf(m_folder.Get());
    // The store is read only when the folder type changes. For the same type m_saved already holds
    // the current layout, just updated by SaveColumns.
    if (!m_infoRead || typeId != m_savedTypeId) {
        m_savedTypeId = typeId;
        m_infoRead = true;
        m_savedLoaded = false;
        m_saved = ColumnsInfo();
        if (m_store) {
            if (auto info = m_store->ReadColumns(typeId)) {
                m_saved = *info;
                m_savedLoaded = true;
            }
        }
    }
    m_typeId = typeId;
    m_kind = FolderKindOf(typeId);
    const bool hideSome = m_kind == FolderKind::FS || m_kind == FolderKind::AltStreams;

    m_props.clear();
    // Takes ownership of `name` and frees it after use. The title is the program's own text for
    // the property, else the folder's name for it, else the id as a number.
    auto add = [&](PROPID id, VARTYPE type, BSTR name, bool raw) {
        ColumnProp c;
        c.id = id;
        c.type = type;
        c.raw = raw;
        const uint32_t textId = id < 1000 ? PropNameTextId(id) : 0;
        UString title = textId ? Text(textId) : UString();
        if (title.empty() && name)
            title = UString(name, SysStringLen(name));
        if (title.empty())
            title = UFromU64(id);
        c.title = std::move(title);
        c.width = id == kpidName ? 160 : 100;
        c.visible = !(hideSome && StartsHidden(id));
        m_props.push_back(std::move(c));
        if (name)
            SysFreeString(name);
    };
    uint32_t count = 0;
    if (m_folder && m_folder->ColumnCount(&count) == S_OK) {
        for (uint32_t i = 0; i < count; i++) {
            BSTR name = nullptr;
            PROPID id = 0;
            VARTYPE type = VT_EMPTY;
            if (m_folder->ColumnInfo(i, &name, &id, &type) != S_OK)
                continue;
            // The folder flag is no column, as Refresh reads it separately; the name still has to
            // be freed because `add` is skipped.
            if (id == kpidIsDir) {
                SysFreeString(name);
                continue;
            }
            add(id, type, name, false);
        }
    }
    if (m_raw && m_raw->GetNumRawProps(&count) == S_OK) {
        for (uint32_t i = 0; i < count; i++) {
            BSTR name = nullptr;
            PROPID id = 0;
            if (m_raw->GetRawPropInfo(i, &name, &id) != S_OK)
                continue;
            add(id, VT_EMPTY, name, true);
        }
    }

    // Numbers the columns in three passes: saved ones that are shown, then shown ones the saved
    // layout does not know, then the hidden ones. With Name, Size (hidden) and Modified saved and
    // a new visible column Comment, the result is Name 0, Modified 1, Comment 2, Size 3.
    int32_t next = 0;
    std::vector<uint8_t> applied(m_props.size(), 0);
    for (const ::ColumnInfo& s : m_saved.columns) {
        for (size_t k = 0; k < m_props.size(); k++) {
            // Each column takes at most one saved entry, so two columns with the same id are
            // matched one after the other.
            if (applied[k] || m_props[k].id != s.propId)
                continue;
            applied[k] = 1;
            ColumnProp& c = m_props[k];
            // The name column stays visible even if the saved layout hides it.
            c.visible = s.isVisible || c.id == kpidName;
            c.width = s.width;
            if (c.visible)
                c.order = next++;
            break;
        }
    }
    for (ColumnProp& c : m_props) {
        if (c.visible && c.order < 0)
            c.order = next++;
    }
    for (ColumnProp& c : m_props) {
        if (!c.visible)
            c.order = next++;
    }

    // Without a saved layout, file system, alternate stream and archive folders start sorted by
    // name; other kinds start with property id 0.
    if (m_savedLoaded)
        m_sortId = m_saved.sortId;
    else
        m_sortId = (m_kind == FolderKind::FS || m_kind == FolderKind::AltStreams ||
                    m_kind == FolderKind::Archive)
                       ? PROPID(kpidName)
                       : PROPID(0);
    m_ascending = m_savedLoaded ? m_saved.ascending : true;
    UpdateVisible();
    // The sort id may belong to a raw column, and CompareByProp has to know that to read the value
    // from the right interface.
    m_sortRaw = false;
    for (const ColumnProp& c : m_props) {
        if (c.id == m_sortId) {
            m_sortRaw = c.raw;
            break;
        }
    }
}

void ItemList::UpdateVisible() {
    m_visible.clear();
    for (const ColumnProp& c : m_props) {
        if (c.visible)
            m_visible.push_back(c);
    }
    // m_visible holds copies, so a change of order, width or visibility in m_props shows up only
    // after this method has run.
    std::stable_sort(m_visible.begin(), m_visible.end(),
                     [](const ColumnProp& a, const ColumnProp& b) { return a.order < b.order; });
}

CellAlign ItemList::AlignOf(const ColumnProp& c) {
    // Time columns are recognised by id before the type is looked at, so they stay left aligned
    // whatever type the folder reports.
    if (c.id == kpidCTime || c.id == kpidATime || c.id == kpidMTime || c.id == kpidChangeTime)
        return CellAlign::Left;
    switch (c.type) {
        case VT_EMPTY:
        case VT_BSTR:
        case VT_I1:
        case VT_FILETIME:
            return CellAlign::Left;
        case VT_I2:
        case VT_I4:
        case VT_BOOL:
            return CellAlign::Right;
        default:
            return (c.type >= 17 && c.type <= 23) ? CellAlign::Right : CellAlign::Center;
    }
}

void ItemList::ToggleColumn(size_t propertyIndex) {
    if (propertyIndex >= m_props.size())
        return;
    ColumnProp& c = m_props[propertyIndex];
    if (c.visible) {
        // The name column cannot be hidden.
        if (c.id == kpidName)
            return;
        c.visible = false;
        UpdateVisible();
        // The list must not stay sorted by a column that is no longer shown, so it goes back to
        // ascending names.
        if (c.id == m_sortId) {
            m_sortId = kpidName;
            m_sortRaw = false;
            m_ascending = true;
            Sort();
        }
        return;
    }
    int32_t maxOrder = -1;
    for (const ColumnProp& o : m_props) {
        if (o.visible)
            maxOrder = std::max(maxOrder, o.order);
    }
    c.visible = true;
    // Shown columns go to the end; hidden ones keep numbers behind them.
    for (ColumnProp& o : m_props) {
        // Makes room right behind the last shown column. With shown columns at 0 and 1 and hidden
        // A at 2 and B at 3, showing B moves A to 3 and gives B the free 2.
        if (!o.visible && o.order > maxOrder)
            o.order++;
    }
    c.order = maxOrder + 1;
    UpdateVisible();
}

void ItemList::SetVisibleLayout(const std::vector<std::pair<PROPID, int32_t>>& orderAndWidths) {
    int32_t next = 0;
    std::vector<uint8_t> used(m_props.size(), 0);
    // Ids that match no shown column are skipped. Shown columns missing from the argument keep
    // their width and follow the listed ones, and hidden columns are numbered last.
    for (const auto& [id, width] : orderAndWidths) {
        for (size_t k = 0; k < m_props.size(); k++) {
            if (!used[k] && m_props[k].visible && m_props[k].id == id) {
                used[k] = 1;
                m_props[k].order = next++;
                m_props[k].width = width;
                break;
            }
        }
    }
    for (size_t k = 0; k < m_props.size(); k++) {
        if (!used[k] && m_props[k].visible)
            m_props[k].order = next++;
    }
    for (size_t k = 0; k < m_props.size(); k++) {
        if (!m_props[k].visible)
            m_props[k].order = next++;
    }
    UpdateVisible();
}

HRESULT ItemList::Refresh(const ListSelectionState& state, bool flat) {
    // Emptied before anything can fail, so an early error return leaves a list without rows rather
    // than rows that point at old items.
    m_rows.clear();
    m_isFolder.clear();
    m_selected.clear();
    m_focusedRow = -1;
    if (!m_folder)
        return S_OK;
    try {
        m_flat = flat;
        // The flat mode has to be set before Reload, which reads the items.
        if (auto fv = m_folder.As<IFolderFlatView>())
            fv->SetFlat(flat ? 1 : 0);
        TN_RINOK(m_folder->Reload());
        // Also sets m_kind, which decides below whether there is a ".." row.
        BuildColumns();
        uint32_t count = 0;
        TN_RINOK(m_folder->ItemCount(&count));
        // Collected in a local vector, so a failure halfway does not leave flags for only some of
        // the items. A missing value means "not a folder"; any type other than a boolean is an
        // error.
        std::vector<uint8_t> isFolder(count, 0);
        for (uint32_t i = 0; i < count; i++) {
            PropVariant v;
            TN_RINOK(m_folder->ItemProp(i, kpidIsDir, &v));
            if (v.vt == VT_BOOL)
                isFolder[i] = v.boolVal != 0;
            else if (v.vt != VT_EMPTY)
                return E_FAIL;
        }
        m_isFolder = std::move(isFolder);
        m_selected.assign(count, 0);

        m_showDeleted = false;
        if (auto ap = m_folder.As<IFolderArchiveProps>()) {
            ComPtr<IArchiveLevelProps> levels;
            uint32_t n = 0;
            if (ap->ArchiveProps(levels.Out()) == S_OK && levels &&
                levels->LevelCount(&n) == S_OK && n > 0) {
                PropVariant v;
                // Only the last archive level is asked whether it can hold deleted items;
                // IsDeletedItem relies on the answer.
                if (levels->LevelProp(n - 1, kpidIsDeleted, &v) == S_OK && v.vt == VT_BOOL)
                    m_showDeleted = v.boolVal != 0;
            }
        }

        const bool dots = m_options.showDots && m_kind != FolderKind::Root;
        m_rows.reserve(count + (dots ? 1 : 0));
        if (dots)
            m_rows.push_back(-1);
        // -2 means "not found", because -1 already stands for the ".." row.
        int32_t focusItem = -2;
        // Without names to restore, the name of each item need not be read here.
        const bool wantNames = !state.selectedNames.empty() || !state.focusedName.empty();
        for (uint32_t i = 0; i < count; i++) {
            m_rows.push_back(int32_t(i));
            if (!wantNames)
                continue;
            const UString name = ItemRelativeName(i);
            // The binary search needs selectedNames in ascending order, as SaveState delivers it.
            // Every item with a matching name is selected, while the focus goes to the first
            // match.
            if (std::binary_search(state.selectedNames.begin(), state.selectedNames.end(), name))
                m_selected[i] = 1;
            if (focusItem == -2 && !state.focusedName.empty() && name == state.focusedName)
                focusItem = int32_t(i);
        }
        // The focus can be placed only after sorting, when the items have their final rows.
        Sort();
        if (focusItem != -2)
            m_focusedRow = RowOfItem(focusItem);
        else if (!m_rows.empty())
            m_focusedRow = state.focusedRow < 0
                               ? 0
                               : std::min<int32_t>(state.focusedRow, int32_t(m_rows.size()) - 1);
        return S_OK;
    } catch (const std::bad_alloc&) {
        m_rows.clear();
        m_isFolder.clear();
        m_selected.clear();
        return E_OUTOFMEMORY;
    }
}

ListSelectionState ItemList::SaveState() const {
    ListSelectionState s;
    s.focusedRow = m_focusedRow;
    // On the ".." row only the row number is saved, since that row has no item name.
    if (m_focusedRow >= 0 && size_t(m_focusedRow) < m_rows.size()) {
        const int32_t item = m_rows[size_t(m_focusedRow)];
        if (item >= 0)
            s.focusedName = ItemRelativeName(uint32_t(item));
    }
    for (uint32_t i = 0; i < m_selected.size(); i++) {
        if (m_selected[i])
            s.selectedNames.push_back(ItemRelativeName(i));
    }
    // Refresh looks the names up by binary search and depends on this order.
    std::sort(s.selectedNames.begin(), s.selectedNames.end());
    return s;
}

int32_t ItemList::RowOfItem(int32_t item) const {
    for (size_t r = 0; r < m_rows.size(); r++) {
        if (m_rows[r] == item)
            return int32_t(r);
    }
    return -1;
}

UString ItemList::ItemName(uint32_t item) const {
    // The direct name view saves building a property value; if it is missing or fails, the name
    // property is read. If both fail the result is empty.
    if (m_fastNames) {
        const char16_t* p = nullptr;
        uint32_t len = 0;
        if (m_fastNames->ItemNameView(item, &p, &len) == S_OK && p)
            return UString(p, len);
    }
    PropVariant v;
    UString s;
    if (m_folder && m_folder->ItemProp(item, kpidName, &v) == S_OK)
        v.GetText(s);
    return s;
}

UString ItemList::ItemRelativeName(uint32_t item) const {
    // Items that live in other folders (search results) may share a name: their full
    // path tells them apart, for the selection kept over a refresh as for the clipboard.
    if (m_located) {
        BSTR folder = nullptr, name = nullptr;
        UString full;
        if (m_located->ItemLocation(item, &folder, &name) == S_OK && folder && name)
            full = UString(folder, SysStringLen(folder)) + UString(name, SysStringLen(name));
        SysFreeString(folder);
        SysFreeString(name);
        if (!full.empty())
            return full;
    }
    if (!m_flat)
        return ItemName(item);
    UString prefix;
    bool have = false;
    if (m_fastNames) {
        const char16_t* p = nullptr;
        uint32_t len = 0;
        if (m_fastNames->ItemPrefixView(item, &p, &len) == S_OK) {
            have = true;
            if (p)
                prefix.assign(p, len);
        }
    }
    if (!have && m_folder) {
        PropVariant v;
        if (m_folder->ItemProp(item, kpidPrefix, &v) == S_OK)
            v.GetText(prefix);
    }
    return prefix + ItemName(item);
}

bool ItemList::IsDeletedItem(uint32_t item) const {
    // Skips the property query for each item when the archive reports no deleted items.
    if (!m_showDeleted || !m_folder)
        return false;
    PropVariant v;
    return m_folder->ItemProp(item, kpidIsDeleted, &v) == S_OK && v.vt == VT_BOOL && v.boolVal != 0;
}

void ItemList::SortBy(PROPID id) {
    // The same column again flips the direction; another column starts with its own default
    // direction.
    if (id == m_sortId) {
        m_ascending = !m_ascending;
    } else {
        m_sortId = id;
        m_ascending = !StartsDescending(id);
        m_sortRaw = false;
        for (const ColumnProp& c : m_props) {
            if (c.id == id) {
                m_sortRaw = c.raw;
                break;
            }
        }
    }
    Sort();
}

void ItemList::Sort() {
    // The focus belongs to the item, not to the row, so the item is noted before the rows move and
    // looked up again afterwards. The selection is stored by item and needs no such step.
    const int32_t focusedItem = (m_focusedRow >= 0 && size_t(m_focusedRow) < m_rows.size())
                                    ? m_rows[size_t(m_focusedRow)]
                                    : -2;
    std::sort(m_rows.begin(), m_rows.end(),
              [this](int32_t a, int32_t b) { return CompareItems(a, b) < 0; });
    if (focusedItem != -2)
        m_focusedRow = RowOfItem(focusedItem);
}

int ItemList::CompareItems(int32_t a, int32_t b) const {
    if (a == b)
        return 0;
    // These two steps return before the direction is applied, so the ".." row stays on top and
    // folders stay ahead of files in descending order too.
    if (a < 0)
        return -1;
    if (b < 0)
        return 1;
    const bool fa = IsFolderItem(uint32_t(a)), fb = IsFolderItem(uint32_t(b));
    if (fa != fb)
        return fa ? -1 : 1;
    // Ties are settled by name, then prefix, then item index. The index makes different items
    // never compare equal, so the result does not depend on how std::sort treats equal elements.
    int r = CompareByProp(a, b, m_sortId, m_sortRaw);
    if (r == 0 && m_sortId != kpidName)
        r = CompareByProp(a, b, kpidName, false);
    if (r == 0)
        r = CompareByProp(a, b, kpidPrefix, false);
    if (r == 0)
        r = Cmp(a, b);
    // The tie-breakers are reversed along with the main key.
    return m_ascending ? r : -r;
}

int ItemList::CompareRaw(uint32_t a, uint32_t b, PROPID id, bool& decided) const {
    // `decided` tells CompareByProp whether the result is final. It is cleared only when both
    // values are non-empty binary data that this method does not compare itself.
    decided = true;
    const void *da = nullptr, *db = nullptr;
    uint32_t sa = 0, sb = 0, ta = 0, tb = 0;
    if (m_raw->GetRawProp(a, id, &da, &sa, &ta) != S_OK)
        da = nullptr, sa = 0;
    if (m_raw->GetRawProp(b, id, &db, &sb, &tb) != S_OK)
        db = nullptr, sb = 0;
    const bool ea = !da || sa == 0, eb = !db || sb == 0;
    // Items without data come before items with data, and two without data are equal.
    if (ea || eb)
        return ea == eb ? 0 : (ea ? -1 : 1);
    if (ta != kRawPropBinary || tb != kRawPropBinary)
        return 0;
    if (id == kpidNtReparse) {
        const UString la = LinkText(static_cast<const uint8_t*>(da), sa);
        const UString lb = LinkText(static_cast<const uint8_t*>(db), sb);
        return la.compare(lb) < 0 ? -1 : (la == lb ? 0 : 1);
    }
    decided = false;
    return 0;
}

int ItemList::CompareByProp(int32_t a, int32_t b, PROPID id, bool raw) const {
    if (id == kpidNoProperty)
        return Cmp(a, b);
    const uint32_t ia = uint32_t(a), ib = uint32_t(b);
    // Tried in this order: raw data, the folder's own comparison, natural name or extension order,
    // and last the plain property values.
    if (raw && m_raw) {
        bool decided = false;
        const int r = CompareRaw(ia, ib, id, decided);
        if (decided)
            return r;
    }
    if (m_order)
        return m_order->OrderItems(ia, ib, id, raw ? 1 : 0);
    if (id == kpidName)
        return CompareNamesNatural(ItemName(ia), ItemName(ib));
    if (id == kpidExtension) {
        // The names are kept in locals because ExtensionOf returns views into them.
        const UString na = ItemName(ia), nb = ItemName(ib);
        return CompareNamesNatural(ExtensionOf(na), ExtensionOf(nb));
    }
    PropVariant va, vb;
    m_folder->ItemProp(ia, id, &va);
    m_folder->ItemProp(ib, id, &vb);
    return CompareValues(va, vb);
}

UString ItemList::NameCellText(uint32_t item) const {
    const UString name = ItemName(item);
    // An empty name would leave nothing to see in the row, so a placeholder is shown.
    if (name.empty())
        return u"_";
    UString r;
    r.reserve(name.size() + 4);
    for (size_t i = 0; i < name.size();) {
        // Long runs of spaces could push the end of a name out of view. A run of five or more
        // becomes " ... ", so "a", six spaces and "b" show as "a ... b"; shorter runs stay.
        if (name[i] == u' ') {
            size_t e = i;
            while (e < name.size() && name[e] == u' ') e++;
            if (e - i >= 5)
                r += u" ... ";
            else
                r.append(e - i, u' ');
            i = e;
            continue;
        }
        // U+202E reverses the text after it and could make an extension look like another one, so
        // it is shown as "_". Only the cell text changes; operations use ItemName or
        // ItemRelativeName.
        r += name[i] == 0x202E ? u'_' : name[i];
        i++;
    }
    if (name.back() == u' ')
        r += char16_t(0x9C);
    return r;
}

UString ItemList::RawCellText(uint32_t item, PROPID id) const {
    if (!m_raw)
        return {};
    const void* data = nullptr;
    uint32_t size = 0, type = 0;
    if (m_raw->GetRawProp(item, id, &data, &size, &type) != S_OK || !data || size == 0)
        return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // If either decoder gives no text, the data falls through to the generic size or hex form
    // below.
    if (id == kpidNtReparse) {
        UString text;
        if (ReparseToText(p, size, text))
            return text;
    } else if (id == kpidNtSecure) {
        const UString text = SecurityToText(p, size);
        if (!text.empty())
            return text;
    }
    // Up to 64 bytes are written out as hex digits; from 65 bytes on only the size is shown, as in
    // "data:65".
    if (size >= 65)
        return u"data:" + UFromU64(size);
    // Checksums of up to 8 bytes use upper case digits, everything else lower case. The bytes keep
    // their stored order.
    const bool upper = (id == kpidCRC || id == kpidChecksum) && size <= 8;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    UString r;
    for (uint32_t i = 0; i < size; i++) {
        r += char16_t(digits[p[i] >> 4]);
        r += char16_t(digits[p[i] & 15]);
    }
    return r;
}

UString ItemList::ItemPropText(int32_t item, const ColumnProp& c) const {
    // The ".." row has text in the name column only.
    if (item < 0)
        return c.id == kpidName ? u".." : u"";
    const uint32_t i = uint32_t(item);
    if (c.raw)
        return RawCellText(i, c.id);
    if (c.id == kpidName && m_fastNames)
        return NameCellText(i);
    // Without a usable prefix view this goes on to the ordinary property below.
    if (c.id == kpidPrefix && m_fastNames) {
        const char16_t* p = nullptr;
        uint32_t len = 0;
        if (m_fastNames->ItemPrefixView(i, &p, &len) == S_OK && p)
            return UString(p, len);
    }
    PropVariant v;
    if (!m_folder || m_folder->ItemProp(i, c.id, &v) != S_OK)
        return u"Error: ";
    uint64_t n = 0;
    if (IsGroupedNumberId(c.id) && IntegerValue(v, n))
        return GroupedNumber(n);
    // A cell is a single line, so each line break character becomes a space.
    if (v.vt == VT_BSTR)
        return ReplaceLineBreaks(UString(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
    return PropertyToText(v, c.id, m_timestampLevel, UtcDisplay());
}

UString ItemList::CellText(size_t row, size_t column) const {
    if (row >= m_rows.size())
        return {};
    if (column >= m_visible.size())
        return {};
    return ItemPropText(m_rows[row], m_visible[column]);
}

void ItemList::SetSelected(uint32_t item, bool on) {
    if (item < m_selected.size())
        m_selected[item] = on ? 1 : 0;
}

void ItemList::SelectAll(bool on) {
    std::fill(m_selected.begin(), m_selected.end(), on ? 1 : 0);
}

void ItemList::SetFocusedRow(int32_t row) {
    m_focusedRow = (row >= 0 && size_t(row) < m_rows.size()) ? row : -1;
}

void ItemList::ToggleFocusedAndAdvance() {
    if (m_focusedRow < 0)
        return;
    const int32_t item = m_rows[size_t(m_focusedRow)];
    // The ".." row cannot be selected, but the focus still moves on from it. On the last row the
    // focus stays where it is.
    if (item >= 0)
        m_selected[size_t(item)] ^= 1;
    if (size_t(m_focusedRow) + 1 < m_rows.size())
        m_focusedRow++;
}

void ItemList::SetRangeState(size_t fromRow, size_t toRow, bool on) {
    // Both ends are included and may come in either order; rows past the end and the ".." row are
    // skipped.
    if (fromRow > toRow)
        std::swap(fromRow, toRow);
    for (size_t r = fromRow; r <= toRow && r < m_rows.size(); r++) {
        if (m_rows[r] >= 0)
            m_selected[size_t(m_rows[r])] = on ? 1 : 0;
    }
}

std::vector<uint32_t> ItemList::SelectedIndices() const {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < m_selected.size(); i++) {
        if (m_selected[i])
            v.push_back(i);
    }
    return v;
}

std::vector<uint32_t> ItemList::OperatedIndices() const {
    std::vector<uint32_t> v = SelectedIndices();
    // With alternative selection the focused item is used only when nothing is selected; a focus
    // on ".." adds nothing.
    if (v.empty() && m_options.alternativeSelection && m_focusedRow >= 0) {
        const int32_t item = m_rows[size_t(m_focusedRow)];
        if (item >= 0)
            v.push_back(uint32_t(item));
    }
    return v;
}

std::vector<uint32_t> ItemList::AllOrOperatedIndices() const {
    std::vector<uint32_t> v = OperatedIndices();
    // With nothing to operate on, the result is every item, in index order rather than row order.
    if (v.empty()) {
        v.resize(m_isFolder.size());
        for (uint32_t i = 0; i < v.size(); i++) v[i] = i;
    }
    return v;
}

bool ItemList::ItemSize(uint32_t item, uint64_t& size) const {
    if (m_fastNames) {
        // With fast names the size is always reported as known; otherwise the return value tells
        // whether the property held a number.
        size = m_fastNames->ItemSizeFast(item);
        return true;
    }
    PropVariant v;
    if (!m_folder || m_folder->ItemProp(item, kpidSize, &v) != S_OK)
        return false;
    return v.GetU64(size);
}

uint32_t ItemList::ItemAttrib(uint32_t item) const {
    PropVariant v;
    // Stays 0 when the property cannot be read, so callers cannot tell that from an item without
    // attributes.
    uint32_t a = 0;
    if (m_folder && m_folder->ItemProp(item, kpidAttrib, &v) == S_OK)
        v.GetU32(a);
    return a;
}

int32_t ItemList::IconIndex(int32_t item) const {
    if (item < 0 || !m_icons)
        return -1;
    const bool local = m_kind == FolderKind::FS || m_kind == FolderKind::AltStreams;
    // For file system and alternate stream folders the index is asked for only when real file
    // icons are switched on. -1 means that there is none.
    if (local && !m_options.showRealFileIcons)
        return -1;
    int32_t index = -1;
    if (m_icons->IconIndex(uint32_t(item), &index) != S_OK)
        return -1;
    return index;
}

std::array<UString, 4> ItemList::StatusTexts() const {
    std::array<UString, 4> t;
    const std::vector<uint32_t> operated = OperatedIndices();
    UString counts = UFromU64(operated.size()) + u" / " + UFromU64(m_isFolder.size());
    UString line = Text(kTextObjectsSelected);
    if (line.empty())
        line = u"{0} object(s) selected";
    // "{0}" is replaced by "operated / total", for example "2 / 10". A translated text without the
    // placeholder gets the counts in front, so they are not lost.
    const size_t ph = line.find(u"{0}");
    if (ph != UString::npos)
        line.replace(ph, 3, counts);
    else
        line = counts + u" " + line;
    t[0] = std::move(line);
    // The sum, and the size and time of the focused item, are filled in only while there are
    // operated items; otherwise these three texts stay empty.
    if (!operated.empty()) {
        uint64_t sum = 0;
        for (uint32_t i : operated) {
            uint64_t s = 0;
            // Items without a known size are left out of the sum.
            if (ItemSize(i, s))
                sum += s;
        }
        t[1] = GroupedNumber(sum);
        const int32_t focused = (m_focusedRow >= 0 && size_t(m_focusedRow) < m_rows.size())
                                    ? m_rows[size_t(m_focusedRow)]
                                    : -1;
        if (focused >= 0) {
            uint64_t s = 0;
            if (ItemSize(uint32_t(focused), s))
                t[2] = GroupedNumber(s);
            PropVariant v;
            if (m_folder->ItemProp(uint32_t(focused), kpidMTime, &v) == S_OK && v.vt == VT_FILETIME)
                t[3] = PropertyToText(v, kpidMTime, m_timestampLevel, UtcDisplay());
        }
    }
    return t;
}

void ItemList::StartRangeMarking() {
    // Only notes where the marking begins; whether it selects or clears is decided by the first
    // ExtendRangeMarking.
    m_rangeAnchor = m_focusedRow;
    m_rangeStarted = false;
}

void ItemList::ExtendRangeMarking() {
    const int32_t row = m_focusedRow;
    if (row < 0)
        return;
    if (!m_rangeStarted) {
        const int32_t item = m_rows[size_t(row)];
        // The row the focus has reached decides for the whole marking: if its item is not selected
        // the marking selects, otherwise it clears. The ".." row counts as not selected.
        m_rangeState = item < 0 || !IsSelected(uint32_t(item));
        m_rangeStarted = true;
        if (m_rangeAnchor < 0)
            m_rangeAnchor = row;
    }
    SetRangeState(size_t(std::min(m_rangeAnchor, row)), size_t(std::max(m_rangeAnchor, row)),
                  m_rangeState);
    // The next step continues from here. Starting at row 3 and moving to 5 and then 7 marks rows 3
    // to 5, then 5 to 7, with the same state.
    m_rangeAnchor = row;
}

UString ItemList::OperatedNamesText() const {
    std::vector<bool> wanted(ItemCount(), false);
    for (uint32_t item : OperatedIndices()) wanted[item] = true;
    UString text;
    bool first = true;
    // Walks the rows instead of the indices, so the names come out in the order shown on screen.
    // Line breaks go between names only, not after the last.
    for (int32_t item : m_rows) {
        if (item < 0 || !wanted[size_t(item)])
            continue;
        if (!first)
            text += u"\r\n";
        first = false;
        text += ItemRelativeName(uint32_t(item));
    }
    return text;
}
