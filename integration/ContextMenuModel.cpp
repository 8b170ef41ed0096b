/*
 * Builds the command group for a selection as a flat list of entries and later turns a chosen
 * entry into an action. Build examines the items, applies the settings bits and the number of
 * identifiers left, and appends entries in a fixed order: open, extraction, compression,
 * checksums. Submenu members refer to their header by its position. Build also stores copies of
 * the input and settings that Invoke reads, so Invoke needs a successful Build first. For large
 * selections Build samples the first names, and Invoke repeats the name proposal over the full
 * list.
 */
#include "integration/ContextMenuModel.h"

#include <sys/stat.h>

#include "fs/PosixPath.h"
#include "integration/ArchiveNames.h"

namespace {

// From this count on, a selection outside the file manager is sampled: Build looks up 16 names at
// most, which bounds the disk access needed to open a menu on thousands of items. Exactly 16 names
// already count as many.
constexpr uint32_t kManyNames = 16;

struct HashItem {
    const char16_t* caption;
    const char16_t* method;
};
// The order sets the kinds: Build numbers these rows upward from kCmHashFirst, so the 11 rows take
// 12 to 22 and "*" lands on kCmHashLast. A row added or removed means moving kCmHashLast and the
// kinds after it, or Invoke would take one kind for another.
constexpr HashItem kHashItems[] = {
    {u"CRC-32", u"CRC32"},
    {u"CRC-64", u"CRC64"},
    {u"XXH64", u"XXH64"},
    {u"MD5", u"MD5"},
    {u"SHA-1", u"SHA1"},
    {u"SHA-256", u"SHA256"},
    {u"SHA-384", u"SHA384"},
    {u"SHA-512", u"SHA512"},
    {u"SHA3-256", u"SHA3-256"},
    {u"BLAKE2sp", u"BLAKE2sp"},
    {u"*", u"*"},
};

// Each string is verb suffix, caption and archive type at once: "zip" gives the verb
// "Tarnel.Open.zip", and Invoke hands "zip" on unchanged.
constexpr const char16_t* kOpenTypes[] = {u"*", u"#", u"#:e", u"tn", u"zip", u"cab", u"rar"};

// Fills the first "{0}" only; a text without one comes back unchanged. The name goes through
// MenuQuotedName, so "a&b.tn" is inserted as "a&&b.tn" in double quotes.
UString ReplaceName(UString text, UStringView name) {
    const size_t at = text.find(u"{0}");
    if (at != UString::npos)
        text.replace(at, 3, MenuQuotedName(name));
    return text;
}

class DiskLookup final : public IItemLookup {
  public:
    bool Exists(const UString& path, bool& isDir) const override {
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder and a dangling link as
        // missing. On failure isDir keeps the caller's value, which is why callers preset it to
        // false.
        if (stat(UToUtf8(path).c_str(), &st) != 0)
            return false;
        isDir = S_ISDIR(st.st_mode);
        return true;
    }
};

}  // namespace

const IItemLookup& DiskItemLookup() {
    static const DiskLookup lookup;
    return lookup;
}

// Both arguments are kept as references and must outlive the model.
ContextMenuModel::ContextMenuModel(const ITextSource& texts, const IItemLookup& lookup)
    : m_texts(texts), m_lookup(lookup) {}

UString ContextMenuModel::Text(uint32_t id, const char16_t* fallback) const {
    UString t = m_texts.Text(id);
    if (t.empty() && fallback)
        t = fallback;
    return t;
}

// Entries are only appended during a build, so the returned position stays valid as a child's
// parent, where a pointer would dangle once the vector grows.
int ContextMenuModel::AddEntry(CmEntry e) {
    m_entries.push_back(std::move(e));
    return int(m_entries.size()) - 1;
}

// Headers are passed over because Invoke refuses them; their verbs give -1, just as an unknown
// verb does.
int ContextMenuModel::FindVerb(UStringView verb) const {
    for (size_t i = 0; i < m_entries.size(); i++)
        if (m_entries[i].kind != kCmHeader && m_entries[i].verb == verb)
            return int(i);
    return -1;
}

HRESULT ContextMenuModel::Build(const ContextMenuInput& input, const ContextMenuSettings& settings,
                                uint32_t firstId, uint32_t lastId, uint32_t flags,
                                uint32_t& created) {
    // Cleared before any check, so that an early return leaves no entries of an earlier build
    // behind.
    created = 0;
    m_entries.clear();
    if (lastId < firstId)
        return E_INVALIDARG;
    // A value in the low four bits without 0x2 or 0x4 asks for no entries: 0x1 returns here, while
    // 0x0 and 0x3 go on.
    if ((flags & 0xF) != 0 && (flags & 0x6) == 0)
        return S_OK;
    try {
        m_input = input;
        m_settings = settings;
        // The identifier range is inclusive: 100 to 129 leaves room for 30 entries. Left() is an
        // unsigned subtraction that would wrap below zero, so each section checks for room before
        // it adds.
        m_budget = lastId - firstId + 1;
        m_cascaded = settings.cascaded;
        m_icons = settings.menuIcons;
        const uint32_t bits = settings.flags;
        if (input.names.empty())
            return E_INVALIDARG;
        bool firstIsDir = false;
        if (!m_lookup.Exists(input.names[0], firstIsDir))
            return HResultFromErrno(ENOENT);
        const UString itemsFolder = PosixPath::ItemFolder(input.names[0]);
        m_manyNames = !input.forFileManager && input.names.size() >= kManyNames;
        const size_t examined = m_manyNames ? kManyNames : input.names.size();
        std::vector<NameSource> sources;
        bool anyNonArchive = false;
        // Only the first item has to exist. A later one that the disk lookup does not find stays
        // in the list as a file, so it still counts for the name proposal.
        for (size_t i = 0; i < examined; i++) {
            bool isDir = false;
            if (i == 0)
                isDir = firstIsDir;
            else
                (void)m_lookup.Exists(input.names[i], isDir);
            sources.push_back({input.names[i], isDir});
            if (IsNonArchiveName(PosixPath::ItemName(input.names[i])))
                anyNonArchive = true;
        }
        const UString firstName = PosixPath::ItemName(input.names[0]);
        // Dropped items are extracted or packed into the drop target. The checksum file further
        // down uses itemsFolder even in drop mode.
        const UString dest = input.dropMode ? input.dropFolder : itemsFolder;

        // Open items.
        if (input.names.size() == 1 && Left() >= 14 && !firstIsDir &&
            !IsNonArchiveName(firstName)) {
            if (bits & 0x20)
                AddEntry({kCmOpen, u"TarnelOpen", Text(2322), {}, {}, {}, {}});
            // With 0x40 alone the plain open command goes inside the submenu; with 0x20 it already
            // stands outside. Either way the open section adds at most nine entries, within the 14
            // required above.
            if (bits & 0x40) {
                CmEntry header{kCmHeader, u"Tarnel.OpenWithType.", Text(2322), {}, {}, {}, {}};
                header.submenu = CmSubmenu::OpenTypes;
                const int h = AddEntry(header);
                if (!(bits & 0x20)) {
                    CmEntry plain{kCmOpen, u"TarnelOpen", Text(2322), {}, {}, {}, {}};
                    plain.parent = h;
                    AddEntry(plain);
                }
                for (const char16_t* type : kOpenTypes) {
                    CmEntry e{kCmOpen, u"Tarnel.Open." + UString(type), type, {}, {}, type, {}};
                    e.parent = h;
                    AddEntry(e);
                }
            }
        }

        // Extraction items.
        const bool noFolders =
            m_manyNames ? (input.firstFolderIndex < 0 || input.firstFolderIndex >= int(kManyNames))
                        : input.firstFolderIndex < 0;
        // With many names, a folder past the sample does not hide these items: if the first folder
        // is at index 17 they are still offered, and Invoke answers with a message. A known
        // non-archive extension hides them unless the extended flag is set.
        if (Left() >= 10 && noFolders && ((flags & kCmfExtendedVerbs) || !anyNonArchive)) {
            UString namePart =
                input.names.size() > 1 ? UString(u"*") : ExtractFolderName(firstName);
            namePart += u'/';
            if (bits & 0x1)
                AddEntry({kCmExtract, u"TarnelExtract", Text(2323), dest + namePart, {}, {}, {}});
            if (bits & 0x2)
                AddEntry({kCmExtractHere, u"TarnelExtractHere", Text(2326), dest, {}, {}, {}});
            if (bits & 0x4)
                AddEntry({kCmExtractTo,
                          u"TarnelExtractTo",
                          ReplaceName(Text(2327), namePart),
                          dest + namePart,
                          {},
                          {},
                          {}});
            if (bits & 0x10)
                AddEntry({kCmTest, u"TarnelTest", Text(2325), {}, {}, {}, {}});
        }

        // Compression items.
        if (Left() >= 10) {
            const UString n = ProposedArchiveName(sources, false);
            // With many names the proposal rests on the first 16, and Invoke works it out again
            // over all of them. The "_" is added to the caption only; the stored name goes without
            // it.
            const UString shown = m_manyNames ? n + u"_" : n;
            if (bits & 0x100)
                AddEntry({kCmCompress, u"TarnelCompress", Text(2324), dest, n, {}, {}});
            if ((bits & 0x400) && !input.dropMode)
                AddEntry({kCmCompressEmail, u"TarnelCompressEmail", Text(2329), dest, n, {}, {}});
            // Leaves out packing an item into itself: for the single file "data.tn" the proposal
            // is "data", and "data.tn" equals the item's own name. The comparison ignores case,
            // and the zip entry below follows the same rule.
            if ((bits & 0x200) && !EqualNoCaseU(n + u".tn", firstName))
                AddEntry({kCmCompressToTn,
                          u"TarnelCompressTotn",
                          ReplaceName(Text(2328), shown + u".tn"),
                          dest,
                          n + u".tn",
                          u"tn",
                          {}});
            if ((bits & 0x800) && !input.dropMode)
                AddEntry({kCmCompressToTnEmail,
                          u"TarnelCompressTotnEmail",
                          ReplaceName(Text(2330), shown + u".tn"),
                          dest,
                          n + u".tn",
                          u"tn",
                          {}});
            if ((bits & 0x1000) && !EqualNoCaseU(n + u".zip", firstName))
                AddEntry({kCmCompressToZip,
                          u"TarnelCompressToZip",
                          ReplaceName(Text(2328), shown + u".zip"),
                          dest,
                          n + u".zip",
                          u"zip",
                          {}});
            if ((bits & 0x2000) && !input.dropMode)
                AddEntry({kCmCompressToZipEmail,
                          u"TarnelCompressToZipEmail",
                          ReplaceName(Text(2330), shown + u".zip"),
                          dest,
                          n + u".zip",
                          u"zip",
                          {}});
        }

        // The checksum submenu.
        if ((bits & 0xC0000000u) && Left() >= 2) {
            CmEntry header{kCmHeader, u"Tarnel.Checksum", u"CRC SHA", {}, {}, {}, {}};
            header.submenu = CmSubmenu::Checksums;
            // The submenu sits inside the product popup only when the menu is cascaded and
            // 0x40000000 is set; with 0x80000000 alone it stands beside it.
            header.inMainMenu = !(m_cascaded && (bits & 0x40000000u));
            const int h = AddEntry(header);
            // Hash mode keeps the extension, so "data.txt" leads to "data.txt.sha256".
            const UString hashName = ProposedArchiveName(sources, true);
            std::vector<CmEntry> items;
            int kind = kCmHashFirst;
            for (const HashItem& item : kHashItems) {
                CmEntry e{kind++,       u"Tarnel.Checksum.Calc." + UString(item.method),
                          item.caption, {},
                          {},           {},
                          item.method};
                items.push_back(e);
            }
            items.push_back({kCmHashGenerate,
                             u"Tarnel.Checksum.Generate.SHA256",
                             u"SHA-256 -> " + hashName + u".sha256",
                             itemsFolder,
                             hashName + u".sha256",
                             {},
                             u"SHA256"});
            items.push_back({kCmHashTest,
                             u"Tarnel.Checksum.Test.Hash",
                             Text(2325, u"Test archive") + u" : " + Text(1046, u"Checksum"),
                             {},
                             {},
                             {},
                             u"Hash"});
            // Fills whatever room is left instead of requiring space for the whole set: with five
            // identifiers left, the header takes one and the first four methods follow.
            for (CmEntry& e : items) {
                if (Left() == 0)
                    break;
                e.parent = h;
                AddEntry(std::move(e));
            }
        }
        if (m_entries.size() > m_budget)
            return E_FAIL;
        created = uint32_t(m_entries.size());
        return S_OK;
    } catch (const std::bad_alloc&) {
        // A partly built list must not stay, since Entries would then show items while `created`
        // says 0.
        m_entries.clear();
        return E_OUTOFMEMORY;
    }
}

// The index is the entry's position, so an identifier offset from the same Build can be passed as
// it is. The action carries the full selection, also when Build only sampled it.
HRESULT ContextMenuModel::Invoke(int index, CmAction& action) const {
    if (index < 0 || size_t(index) >= m_entries.size() ||
        m_entries[size_t(index)].kind == kCmHeader)
        return E_INVALIDARG;
    const CmEntry& e = m_entries[size_t(index)];
    action = CmAction();
    action.paths = m_input.names;
    const bool largePages = m_input.largePages;
    std::vector<NameSource> all;
    // The extra lookups are made only after a sampled Build; otherwise the stored names already
    // take in every item.
    if (m_manyNames)
        for (const UString& n : m_input.names) {
            bool isDir = false;
            (void)m_lookup.Exists(n, isDir);
            all.push_back({n, isDir});
        }
    switch (e.kind) {
        case kCmOpen:
            action.type = CmAction::Type::OpenInFileManager;
            action.path = m_input.names[0];
            action.archiveType = e.archiveType;
            return S_OK;
        case kCmExtract:
        case kCmExtractHere:
        case kCmExtractTo: {
            if (m_input.firstFolderIndex >= 0) {
                action.type = CmAction::Type::Message;
                action.messageId = 3015;
                return S_OK;
            }
            const uint32_t zone = m_settings.writeZone;
            action.type = CmAction::Type::Tool;
            // Only kCmExtractTo passes elimDup on, and an undefined zone setting travels as -1 to
            // keep it apart from real values.
            action.request = ToolRequest::Extract(
                e.folder, e.kind == kCmExtract, e.kind == kCmExtractTo && m_settings.elimDup,
                zone == kSettingUndefined ? -1 : int32_t(zone), largePages);
            return S_OK;
        }
        case kCmTest:
            action.type = CmAction::Type::Tool;
            action.request = ToolRequest::Test(false, largePages);
            return S_OK;
        case kCmHashTest:
            action.type = CmAction::Type::Tool;
            action.request = ToolRequest::Test(true, largePages);
            return S_OK;
        case kCmHashGenerate: {
            UString name = e.archiveName;
            if (m_manyNames)
                name = ProposedArchiveName(all, true) + u".sha256";
            action.type = CmAction::Type::Tool;
            action.request = ToolRequest::ChecksumFile(e.folder, name, largePages);
            return S_OK;
        }
        default:
            break;
    }
    if (e.kind >= kCmHashFirst && e.kind <= kCmHashLast) {
        action.type = CmAction::Type::Tool;
        action.request = ToolRequest::Checksums(e.method, largePages);
        return S_OK;
    }
    // Kinds 6 to 11.
    UString name = e.archiveName;
    // Replaces the name taken from the sample. The new proposal has no extension, so the kinds
    // with a fixed type get theirs back; the two dialog kinds go without, as in Build.
    if (m_manyNames) {
        name = ProposedArchiveName(all, false);
        if (e.kind == kCmCompressToTn || e.kind == kCmCompressToTnEmail)
            name += u".tn";
        else if (e.kind == kCmCompressToZip || e.kind == kCmCompressToZipEmail)
            name += u".zip";
    }
    const bool dialog = e.kind == kCmCompress || e.kind == kCmCompressEmail;
    const bool email = e.kind == kCmCompressEmail || e.kind == kCmCompressToTnEmail ||
                       e.kind == kCmCompressToZipEmail;
    action.type = CmAction::Type::Tool;
    action.request =
        ToolRequest::Add(e.folder, name, e.archiveType, dialog, email, dialog, false, largePages);
    return S_OK;
}
