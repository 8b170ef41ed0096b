/*
 * Converts the file manager's saved state between structs and values in a RegStore. The Encode and
 * Decode functions define the stored layouts, and the FmSettings methods choose key and value name
 * and pass the data through. Decoders accept damaged data by rejecting the record or falling back
 * to permitted values. Window, column, sort, path and list records are handled under one
 * process-wide mutex, while single numbers, flags and program texts go to the store without it.
 * Writes that belong together share a RegStore::Batch.
 */
#include "integration/FmSettings.h"

#include <algorithm>
#include <mutex>

#include "integration/RegStore.h"

namespace {

constexpr char16_t kFmKey[] = u"Software\\Tarnel\\FM";
constexpr char16_t kColumnsKey[] = u"Software\\Tarnel\\FM\\Columns";
constexpr RegHive kUser = RegHive::CurrentUser;
// A saved column takes three 32-bit fields, 12 bytes; DecodeColumns uses this as the upper limit
// for the column part.
constexpr size_t kMaxColumnBytes = 12 * kMaxSavedColumns;

// Guards the records that the copy dialog and the panels may touch from several threads.
std::mutex& RecordsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Writes the low byte first on any machine, so 0x01020304 is stored as 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no range check: the caller must have made sure that offset + 4 lies within the data. The
// casts come before the shifts so that a high byte of 0x80 or more is not shifted into the sign
// bit of an int.
uint32_t Get32(std::span<const uint8_t> data, size_t offset) {
    return static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8) |
           (static_cast<uint32_t>(data[offset + 2]) << 16) |
           (static_cast<uint32_t>(data[offset + 3]) << 24);
}

// Only the lowest bit of the index counts, so the result ends in "0" or "1" whatever is passed: 0
// gives "PanelPath0", 1 gives "PanelPath1".
UString IndexedName(const char16_t* base, unsigned index) {
    return UString(base) + static_cast<char16_t>(u'0' + (index & 1));
}

}  // namespace

// Five fields of four bytes make the 20 bytes that DecodePosition insists on. Negative coordinates
// survive the trip: -8 is stored as 0xFFFFFFF8 and cast back to -8.
std::vector<uint8_t> EncodePosition(const WindowPosition& pos) {
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(pos.left));
    Put32(out, static_cast<uint32_t>(pos.top));
    Put32(out, static_cast<uint32_t>(pos.right));
    Put32(out, static_cast<uint32_t>(pos.bottom));
    Put32(out, pos.maximized ? 1 : 0);
    return out;
}

std::optional<WindowPosition> DecodePosition(std::span<const uint8_t> data) {
    if (data.size() != 20)
        return std::nullopt;
    WindowPosition pos;
    pos.left = static_cast<int32_t>(Get32(data, 0));
    pos.top = static_cast<int32_t>(Get32(data, 4));
    pos.right = static_cast<int32_t>(Get32(data, 8));
    pos.bottom = static_cast<int32_t>(Get32(data, 12));
    pos.maximized = Get32(data, 16) != 0;
    return pos;
}

std::vector<uint8_t> EncodePanels(const PanelsInfo& info) {
    std::vector<uint8_t> out;
    Put32(out, info.numPanels);
    Put32(out, info.focusedPanel);
    Put32(out, info.splitterPos);
    return out;
}

// A wrong size rejects the record, but odd values are only corrected: 5 panels become 1, and a
// focused panel of 2 becomes 0. The splitter position is passed on unchecked.
std::optional<PanelsInfo> DecodePanels(std::span<const uint8_t> data) {
    if (data.size() != 12)
        return std::nullopt;
    PanelsInfo info;
    const uint32_t num = Get32(data, 0);
    const uint32_t focused = Get32(data, 4);
    info.numPanels = num == 1 || num == 2 ? num : 1;
    info.focusedPanel = focused <= 1 ? focused : 0;
    info.splitterPos = Get32(data, 8);
    return info;
}

// A 12-byte header (layout number 1, sort column, direction) is followed by 12 bytes per column,
// so two columns take 36 bytes. Columns beyond kMaxSavedColumns are dropped, which keeps the
// record within what DecodeColumns accepts.
std::vector<uint8_t> EncodeColumns(const ColumnsInfo& info) {
    std::vector<uint8_t> out;
    Put32(out, 1);
    Put32(out, info.sortId);
    Put32(out, info.ascending ? 1 : 0);
    const size_t count = std::min(info.columns.size(), kMaxSavedColumns);
    for (size_t i = 0; i < count; i++) {
        Put32(out, info.columns[i].propId);
        Put32(out, info.columns[i].isVisible ? 1 : 0);
        Put32(out, static_cast<uint32_t>(info.columns[i].width));
    }
    return out;
}

std::optional<ColumnsInfo> DecodeColumns(std::span<const uint8_t> data) {
    if (data.size() < 12 || Get32(data, 0) != 1)
        return std::nullopt;
    ColumnsInfo info;
    info.sortId = Get32(data, 4);
    info.ascending = Get32(data, 8) != 0;
    const size_t rest = data.size() - 12;
    // A damaged column part costs only the columns; the sort order is still returned. With 40
    // bytes, 28 remain after the header, which is no multiple of 12, so the column list stays
    // empty.
    if (rest % 12 != 0 || rest > kMaxColumnBytes)
        return info;
    for (size_t offset = 12; offset < data.size(); offset += 12)
        info.columns.push_back({Get32(data, offset), Get32(data, offset + 4) != 0,
                                static_cast<int32_t>(Get32(data, offset + 8))});
    return info;
}

// Stores UTF-16 units low byte first, each string closed by a zero unit: "a" becomes 61 00 00 00.
// An empty string still takes its two zero bytes, so the positions in the list are kept.
std::vector<uint8_t> EncodeStringList(const std::vector<UString>& list) {
    std::vector<uint8_t> out;
    for (const UString& s : list) {
        for (char16_t c : s) {
            out.push_back(static_cast<uint8_t>(c & 0xFF));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// An odd byte count gives an empty list. A string is added only when its closing zero is reached,
// so an unfinished tail is dropped.
std::vector<UString> DecodeStringList(std::span<const uint8_t> data) {
    std::vector<UString> list;
    if (data.size() % 2 != 0)
        return list;
    UString current;
    for (size_t i = 0; i < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            list.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next
            // string is collected.
            current.clear();
        } else {
            current += c;
        }
    }
    return list;
}

// Puts the item in front and keeps it unique, with case taken into account: adding "c" to a, b, c
// with limit 3 gives c, a, b. Removing the old copy first means that a repeated item pushes
// nothing else out.
void AddToHistory(std::vector<UString>& list, UStringView item, size_t limit) {
    std::erase_if(list, [&](const UString& s) { return s == item; });
    list.insert(list.begin(), UString(item));
    if (list.size() > limit)
        list.resize(limit);
}

ToolbarFlags DecodeToolbars(std::optional<uint32_t> value, bool smallScreen) {
    ToolbarFlags flags;
    // A missing value, or one with the top bit set, gives the defaults, where the button size
    // depends on the screen. EncodeToolbars uses bits 0 to 3 only, so a value saved here is not
    // mistaken for that case.
    if (!value || (*value & 0x80000000u) != 0) {
        flags.largeButtons = !smallScreen;
        return flags;
    }
    flags.largeButtons = (*value & 1) != 0;
    flags.showButtonText = (*value & 2) != 0;
    flags.showStandardToolbar = (*value & 4) != 0;
    flags.showArchiveToolbar = (*value & 8) != 0;
    return flags;
}

uint32_t EncodeToolbars(const ToolbarFlags& flags) {
    return (flags.largeButtons ? 1u : 0u) | (flags.showButtonText ? 2u : 0u) |
           (flags.showStandardToolbar ? 4u : 0u) | (flags.showArchiveToolbar ? 8u : 0u);
}

ListModes DecodeListModes(std::optional<uint32_t> value) {
    ListModes modes;
    if (!value)
        return modes;
    // Each panel has one byte, panel 0 the lowest, and modes above 3 are cut to 3: 0x0102 gives
    // modes 2 and 1, 0x0507 gives 3 and 3.
    for (unsigned i = 0; i < 2; i++)
        modes.panel[i] = std::min<uint32_t>((*value >> (8 * i)) & 0xFF, 3);
    return modes;
}

// Limits both modes before packing, since a larger value for panel 0 would spill into the byte of
// panel 1. Modes 3 and 1 give 0x0103.
uint32_t EncodeListModes(const ListModes& modes) {
    return std::min<uint32_t>(modes.panel[0], 3) | (std::min<uint32_t>(modes.panel[1], 3) << 8);
}

FmSettings::FmSettings(RegStore& store) : m_store(store) {}

FmSettings& FmSettings::Default() {
    static FmSettings settings(RegStore::Default());
    return settings;
}

std::optional<WindowPosition> FmSettings::ReadPosition() {
    std::lock_guard lock(RecordsMutex());
    const auto data = m_store.GetBinary(kUser, kFmKey, u"Position");
    return data ? DecodePosition(*data) : std::nullopt;
}

std::optional<PanelsInfo> FmSettings::ReadPanels() {
    std::lock_guard lock(RecordsMutex());
    const auto data = m_store.GetBinary(kUser, kFmKey, u"Panels");
    return data ? DecodePanels(*data) : std::nullopt;
}

bool FmSettings::SaveWindowInfo(const WindowPosition& pos, const PanelsInfo& panels) {
    std::lock_guard lock(RecordsMutex());
    RegStore::Batch batch(m_store);
    const bool ok = m_store.SetBinary(kUser, kFmKey, u"Position", EncodePosition(pos));
    // The call stands before `&& ok` so that the panels are written even when the position failed;
    // the other way round, the short circuit would skip it.
    return m_store.SetBinary(kUser, kFmKey, u"Panels", EncodePanels(panels)) && ok;
}

std::optional<ColumnsInfo> FmSettings::ReadColumns(UStringView folderTypeId) {
    std::lock_guard lock(RecordsMutex());
    const auto data = m_store.GetBinary(kUser, kColumnsKey, folderTypeId);
    return data ? DecodeColumns(*data) : std::nullopt;
}

bool FmSettings::SaveColumns(UStringView folderTypeId, const ColumnsInfo& info) {
    std::lock_guard lock(RecordsMutex());
    return m_store.SetBinary(kUser, kColumnsKey, folderTypeId, EncodeColumns(info));
}

// Each panel has its own subkey, such as "Software\Tarnel\FM\PanelSort0", with one value per
// folder type. The record is exactly two 32-bit fields, and the column list of the result stays
// empty.
std::optional<ColumnsInfo> FmSettings::ReadPanelSort(unsigned panelIndex,
                                                     UStringView folderTypeId) {
    std::lock_guard lock(RecordsMutex());
    const auto data = m_store.GetBinary(
        kUser, UString(kFmKey) + u"\\" + IndexedName(u"PanelSort", panelIndex), folderTypeId);
    if (!data || data->size() != 8)
        return std::nullopt;
    ColumnsInfo info;
    info.sortId = Get32(*data, 0);
    info.ascending = Get32(*data, 4) != 0;
    return info;
}

// Saves the sort column and direction only; the columns in `info` are ignored, as SaveColumns
// stores them per folder type for both panels.
bool FmSettings::SavePanelSort(unsigned panelIndex, UStringView folderTypeId,
                               const ColumnsInfo& info) {
    std::vector<uint8_t> data;
    Put32(data, info.sortId);
    Put32(data, info.ascending ? 1 : 0);
    std::lock_guard lock(RecordsMutex());
    return m_store.SetBinary(kUser, UString(kFmKey) + u"\\" + IndexedName(u"PanelSort", panelIndex),
                             folderTypeId, data);
}

UString FmSettings::ReadPanelPath(unsigned panelIndex) {
    std::lock_guard lock(RecordsMutex());
    return m_store.GetString(kUser, kFmKey, IndexedName(u"PanelPath", panelIndex))
        .value_or(UString());
}

bool FmSettings::SavePanelPath(unsigned panelIndex, UStringView path) {
    std::lock_guard lock(RecordsMutex());
    return m_store.SetString(kUser, kFmKey, IndexedName(u"PanelPath", panelIndex), path);
}

ListModes FmSettings::ReadListModes() {
    return DecodeListModes(m_store.GetDword(kUser, kFmKey, u"ListMode"));
}

bool FmSettings::SaveListModes(const ListModes& modes) {
    return m_store.SetDword(kUser, kFmKey, u"ListMode", EncodeListModes(modes));
}

namespace {

struct OptionField {
    const char16_t* name;
    bool ViewOptions::*field;
};

// Reading and saving both walk this table, so the value names cannot drift apart. A new option
// needs a row here, or it is neither loaded nor stored.
constexpr OptionField kViewOptionFields[] = {
    {u"ShowDots", &ViewOptions::showDots},
    {u"ShowRealFileIcons", &ViewOptions::showRealFileIcons},
    {u"FullRow", &ViewOptions::fullRow},
    {u"ShowGrid", &ViewOptions::showGrid},
    {u"SingleClick", &ViewOptions::singleClick},
    {u"AlternativeSelection", &ViewOptions::alternativeSelection},
    {u"ShowSystemMenu", &ViewOptions::showSystemMenu},
};

}  // namespace

ViewOptions FmSettings::ReadViewOptions() {
    ViewOptions options;
    for (const OptionField& f : kViewOptionFields)
        options.*f.field = m_store.GetBool(kUser, kFmKey, f.name);
    return options;
}

bool FmSettings::SaveViewOptions(const ViewOptions& options) {
    RegStore::Batch batch(m_store);
    bool ok = true;
    for (const OptionField& f : kViewOptionFields)
        ok = m_store.SetBool(kUser, kFmKey, f.name, options.*f.field) && ok;
    return ok;
}

bool FmSettings::ReadFlatView(unsigned panelIndex) {
    return m_store.GetBool(kUser, kFmKey, IndexedName(u"FlatViewArc", panelIndex));
}

bool FmSettings::SaveFlatView(unsigned panelIndex, bool on) {
    return m_store.SetBool(kUser, kFmKey, IndexedName(u"FlatViewArc", panelIndex), on);
}

ToolbarFlags FmSettings::ReadToolbars(bool smallScreen) {
    return DecodeToolbars(m_store.GetDword(kUser, kFmKey, u"Toolbars"), smallScreen);
}

bool FmSettings::SaveToolbars(const ToolbarFlags& flags) {
    return m_store.SetDword(kUser, kFmKey, u"Toolbars", EncodeToolbars(flags));
}

// Takes no lock; the callers hold RecordsMutex. A missing value gives an empty list, the same as a
// stored empty one.
std::vector<UString> FmSettings::ReadList(const char* name) {
    const auto data = m_store.GetBinary(kUser, kFmKey, U(name));
    return data ? DecodeStringList(*data) : std::vector<UString>();
}

bool FmSettings::SaveList(const char* name, const std::vector<UString>& list) {
    return m_store.SetBinary(kUser, kFmKey, U(name), EncodeStringList(list));
}

std::vector<UString> FmSettings::ReadFolderHistory() {
    std::lock_guard lock(RecordsMutex());
    std::vector<UString> list = ReadList("FolderHistory");
    if (list.size() > kFolderHistoryLimit)
        list.resize(kFolderHistoryLimit);
    return list;
}

bool FmSettings::SaveFolderHistory(const std::vector<UString>& list) {
    std::lock_guard lock(RecordsMutex());
    // Cuts a copy and leaves the caller's list alone. The smaller of size and limit keeps the end
    // iterator within a short list.
    std::vector<UString> cut(list.begin(), list.begin() + static_cast<ptrdiff_t>(std::min(
                                                              list.size(), kFolderHistoryLimit)));
    return SaveList("FolderHistory", cut);
}

std::vector<UString> FmSettings::ReadFolderShortcuts() {
    std::lock_guard lock(RecordsMutex());
    std::vector<UString> list = ReadList("FolderShortcuts");
    // The list has a fixed number of slots and a shortcut is known by its position, so a short or
    // missing record is filled up with empty strings.
    list.resize(kFolderShortcutCount);
    return list;
}

bool FmSettings::SaveFolderShortcuts(const std::vector<UString>& list) {
    std::lock_guard lock(RecordsMutex());
    std::vector<UString> fixed = list;
    // Brings the copy to the fixed slot count; unused slots are stored as empty strings, which
    // keeps the later ones in place.
    fixed.resize(kFolderShortcutCount);
    return SaveList("FolderShortcuts", fixed);
}

std::vector<UString> FmSettings::ReadCopyHistory() {
    std::lock_guard lock(RecordsMutex());
    return ReadList("CopyHistory");
}

// Stores the list as given; kCopyHistoryLimit is applied in AddToCopyHistory only.
bool FmSettings::SaveCopyHistory(const std::vector<UString>& list) {
    std::lock_guard lock(RecordsMutex());
    return SaveList("CopyHistory", list);
}

std::vector<UString> FmSettings::ReadFindHistory() {
    std::lock_guard lock(RecordsMutex());
    return ReadList("FindHistory");
}

bool FmSettings::SaveFindHistory(const std::vector<UString>& list) {
    std::lock_guard lock(RecordsMutex());
    return SaveList("FindHistory", list);
}

// Takes the mutex first and then the batch, the order SaveWindowInfo also uses; keeping to it
// avoids a deadlock between two threads.
bool FmSettings::AddToCopyHistory(UStringView destination) {
    std::lock_guard lock(RecordsMutex());
    // The read and the write share one file lock, so another process cannot slip between.
    RegStore::Batch batch(m_store);
    std::vector<UString> list = ReadList("CopyHistory");
    AddToHistory(list, destination, kCopyHistoryLimit);
    return SaveList("CopyHistory", list);
}

// An unset value and a stored empty text both come back as an empty string, so callers cannot tell
// them apart.
UString FmSettings::ReadText(const char* name) {
    return m_store.GetString(kUser, kFmKey, U(name)).value_or(UString());
}

bool FmSettings::SaveText(const char* name, UStringView text) {
    return m_store.SetString(kUser, kFmKey, U(name), text);
}

UString FmSettings::ReadViewer() {
    return ReadText("Viewer");
}
UString FmSettings::ReadEditor() {
    return ReadText("Editor");
}
UString FmSettings::ReadDiff() {
    return ReadText("Diff");
}
// The value name is "tnvc", unlike the three program settings, whose value names match their
// methods; the save method must use the same name.
UString FmSettings::ReadVersionControlRoot() {
    return ReadText("tnvc");
}
bool FmSettings::SaveViewer(UStringView program) {
    return SaveText("Viewer", program);
}
bool FmSettings::SaveEditor(UStringView program) {
    return SaveText("Editor", program);
}
bool FmSettings::SaveDiff(UStringView program) {
    return SaveText("Diff", program);
}
bool FmSettings::SaveVersionControlRoot(UStringView root) {
    return SaveText("tnvc", root);
}
