#pragma once
// The product's command group for selected (or dropped) items: which items are offered,
// their captions, identifiers and verbs, the proposed archive and folder names, and what
// each item does when chosen. Pure logic: the panel's menu view and the desktop files are
// built from it, and choosing an item gives an action that the caller carries out.
//
// Thread contract: one model per menu, used on the window thread.
#include <cstdint>
#include <vector>

#include "base/HResult.h"
#include "base/TextSource.h"
#include "integration/SharedSettings.h"
#include "integration/ToolRequest.h"

/// Item kinds; 0 is a submenu header.
enum CmKind : int {
    kCmHeader = 0,
    kCmOpen = 1,
    kCmExtract = 2,
    kCmExtractHere = 3,
    kCmExtractTo = 4,
    kCmTest = 5,
    kCmCompress = 6,
    kCmCompressEmail = 7,
    kCmCompressToTn = 8,
    kCmCompressToTnEmail = 9,
    kCmCompressToZip = 10,
    kCmCompressToZipEmail = 11,
    kCmHashFirst = 12,  // 12-22: checksums of one method ("*" last)
    kCmHashLast = 22,
    kCmHashGenerate = 23,
    kCmHashTest = 24,
};

enum class CmSubmenu : uint8_t { None, OpenTypes, Checksums };

/// One command-map entry, in creation order; its position is its identifier offset.
struct CmEntry {
    int kind = kCmHeader;
    UString verb;
    UString caption;
    UString folder;       // destination folder (ending in "/")
    UString archiveName;  // archive (or checksum file) name
    UString archiveType;
    UString method;                       // checksum method
    CmSubmenu submenu = CmSubmenu::None;  // a header's role
    int parent = -1;                      // the header entry it is inside, -1: the product group
    bool inMainMenu = false;              // a checksum header placed beside the product group
};

/// What the menu is built for.
struct ContextMenuInput {
    std::vector<UString> names;  // full paths, in selection order
    int firstFolderIndex = -1;   // the first selected folder, -1 for none
    bool dropMode = false;
    UString dropFolder;  // ending in "/"
    bool forFileManager = false;
    bool largePages = false;  // the LargePages setting: " -slp" on every request
};

/// Whether a path exists and is a folder (the disk; tests give a fake).
class IItemLookup {
  public:
    virtual bool Exists(const UString& path, bool& isDir) const = 0;

  protected:
    ~IItemLookup() = default;
};

/// The disk as the model looks items up (links followed, as the selection shows them).
const IItemLookup& DiskItemLookup();

/// The "extended verbs" flag (Shift held): extraction is offered for any extension.
constexpr uint32_t kCmfExtendedVerbs = 0x100;

/// What choosing an item does.
struct CmAction {
    enum class Type { None, OpenInFileManager, Tool, Message } type = Type::None;
    UString path, archiveType;  // OpenInFileManager: the archive and its "-t" type
    ToolRequest request = ToolRequest::Benchmark(false, false);
    std::vector<UString> paths;  // Tool: the file list
    uint32_t messageId = 0;      // Message: the text to show
};

class ContextMenuModel final {
  public:
    ContextMenuModel(const ITextSource& texts, const IItemLookup& lookup);

    /// Builds the entries for identifiers firstId..lastId; `created` gets their number.
    /// E_INVALIDARG when lastId < firstId; nothing (S_OK, 0) for a default-only request;
    /// a failure when the first item does not exist.
    [[nodiscard]] HRESULT Build(const ContextMenuInput& input, const ContextMenuSettings& settings,
                                uint32_t firstId, uint32_t lastId, uint32_t flags,
                                uint32_t& created);

    const std::vector<CmEntry>& Entries() const { return m_entries; }
    /// A cascaded menu puts the entries into one popup titled "Tarnel" (verb "Tarnel").
    bool Cascaded() const { return m_cascaded; }
    bool Icons() const { return m_icons; }
    /// The entry with this verb, or -1.
    int FindVerb(UStringView verb) const;
    /// The action of entry `index` (a position, as from FindVerb or an identifier offset);
    /// E_INVALIDARG for no such entry.
    [[nodiscard]] HRESULT Invoke(int index, CmAction& action) const;

  private:
    int AddEntry(CmEntry e);
    UString Text(uint32_t id, const char16_t* fallback = nullptr) const;
    uint32_t Left() const { return m_budget - uint32_t(m_entries.size()); }

    const ITextSource& m_texts;
    const IItemLookup& m_lookup;
    ContextMenuInput m_input;
    ContextMenuSettings m_settings;
    std::vector<CmEntry> m_entries;
    uint32_t m_budget = 0;
    bool m_cascaded = true;
    bool m_icons = false;
    bool m_manyNames = false;
};
