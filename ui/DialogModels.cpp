/*
 * Turns counts, values, messages and folder listings into the texts and rows the dialogs show, and
 * keeps the browsing state. In BrowseModel control funnels into List: Start, Reload, GoUp, Enter
 * and MakeFolder end there, and it alone replaces the folder and its entries, then sorts them.
 * Start or a successful List has to come first, because GoUp, Enter, MakeFolder and Resolve build
 * paths on a current folder that ends in "/". The temporary-item functions share the listing
 * helpers but keep no state.
 */
#include "ui/DialogModels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "fs/FolderFd.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/PosixPath.h"
#include "fs/TempFiles.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"

namespace {

// Counts 100 ns ticks from 1601, the FILETIME epoch; the large constant is the distance to 1970.
// One second and 500 ns after 1970 gives 10000000 + 5 plus that constant. A time before 1970 has a
// negative tv_sec, which wraps as unsigned and comes right again in the sum.
FILETIME FileTimeOf(const struct statx_timestamp& ts) {
    const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
                           static_cast<uint64_t>(ts.tv_nsec) / 100 + 116444736000000000ull;
    return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Look-up of one entry of an open folder listing, through the file layer's seam.
bool StatEntry(DIR* d, const char* name, bool follow, struct statx& st) {
    return Fs().Statx(dirfd(d), name, follow ? 0 : AT_SYMLINK_NOFOLLOW,
                      STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) == 0;
}

uint64_t Ticks(const FILETIME& ft) {
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// Opening is the whole test, so a folder that exists but may not be read counts as not listable.
bool IsListable(const UString& folder) {
    DIR* d = OpenFolderListing(folder);
    if (!d)
        return false;
    closedir(d);
    return true;
}

}  // namespace

UString CopyDialogInfoText(uint64_t folders, uint64_t files, std::optional<uint64_t> folderSize,
                           std::optional<uint64_t> fileSize, const UString& sourceFolder,
                           const std::vector<CopyInfoItem>& items) {
    UString text;
    // An unknown size leaves out the brackets: "label: 3 (1200)" becomes "label: 3".
    auto countLine = [&](uint32_t id, uint64_t n, const std::optional<uint64_t>& size) {
        text += Texts().Text(id) + u": " + UFromU64(n);
        if (size)
            text += u" (" + UFromU64(*size) + u")";
        text += u"\n";
    };
    countLine(1031, folders, folderSize);
    countLine(1032, files, fileSize);
    // A total is shown only when both sizes are known, since half a sum would mislead.
    if (folderSize && fileSize)
        text +=
            Texts().Text(TextId::PropSizeText) + u": " + UFromU64(*folderSize + *fileSize) + u"\n";
    text += u"\n" + sourceFolder + u"\n";
    for (size_t i = 0; i < items.size() && i < 5; i++)
        text += u"  " + items[i].name + (items[i].isFolder ? u"/" : u"") + u"\n";
    if (!text.empty() && text.back() == u'\n')
        text.pop_back();
    return text;
}

// An empty path stays empty and does not become "/"; a caller that means the root has to pass "/"
// itself, as List does.
UString FolderWithSeparator(const UString& folder) {
    if (folder.empty() || folder.back() == u'/')
        return folder;
    return folder + u"/";
}

UString ListValueForRow(UStringView value) {
    // Cutting comes before the line breaks are replaced, so the limit counts characters of the
    // original value and a huge value is never scanned whole.
    UString v(value.substr(0, std::min<size_t>(value.size(), 1024)));
    const bool cut = value.size() > 1024;
    UString r;
    r.reserve(v.size() + 4);
    for (size_t i = 0; i < v.size(); i++) {
        // CR LF is taken as a pair and gives one blank, not two. A CR without LF is copied
        // unchanged.
        if (v[i] == u'\r' && i + 1 < v.size() && v[i + 1] == u'\n') {
            r += u' ';
            i++;
        } else if (v[i] == u'\n') {
            r += u' ';
        } else {
            r += v[i];
        }
    }
    if (cut)
        r += u" ...";
    return r;
}

UString EditTextForValue(UStringView value) {
    // One CR anywhere is taken to mean the line ends are already set, and the value is returned
    // untouched; otherwise "a\nb" becomes "a\r\nb".
    if (value.find(u'\r') != UStringView::npos)
        return UString(value);
    UString r;
    for (char16_t c : value) {
        if (c == u'\n')
            r += u'\r';
        r += c;
    }
    return r;
}

// Rows come out in the order of `rows`, and one beyond the names is skipped. `values` is null for
// a one-column list.
UString ListCopyText(const std::vector<UString>& names, const std::vector<UString>* values,
                     const std::vector<size_t>& rows) {
    UString text;
    for (size_t row : rows) {
        if (row >= names.size())
            continue;
        text += names[row];
        if (values && row < values->size())
            text += u": " + (*values)[row];
        text += u"\r\n";
    }
    return text;
}

std::vector<DiagRow> DiagnosticRows(const std::vector<UString>& messages) {
    std::vector<DiagRow> rows;
    for (const UString& msg : messages) {
        size_t start = 0;
        for (;;) {
            const size_t lf = msg.find(u'\n', start);
            // The number is the count of rows so far, so it runs on across messages. An empty
            // message still gives one empty row, and "a\n" gives two, the second empty.
            rows.push_back({UFromU64(rows.size()),
                            msg.substr(start, lf == UString::npos ? UString::npos : lf - start)});
            if (lf == UString::npos)
                break;
            start = lf + 1;
        }
    }
    return rows;
}

bool MatchMask(UStringView mask, UStringView name) {
    if (mask == u"*" || mask == u"*.*")
        return true;
    // Iterative matching with one backtrack point per "*".
    size_t m = 0, n = 0, starM = UString::npos, starN = 0;
    while (n < name.size()) {
        // The star is tested before the literal compare, so a "*" in the name cannot use it up. It
        // first matches nothing; the saved positions allow a retry.
        if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() &&
                   (mask[m] == u'?' || UpperChar(mask[m]) == UpperChar(name[n]))) {
            m++;
            n++;
        } else if (starM != UString::npos) {
            // On a mismatch the last star takes one more character and matching resumes behind it.
            // Mask "*ab" on "aab": "a" fits, "b" fails against the second "a", the star takes the
            // first "a", then "ab" fits. Earlier stars need no retry, as a later one can absorb
            // whatever they leave.
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') m++;
    return m == mask.size();
}

std::vector<UString> SplitMasks(UStringView masks) {
    std::vector<UString> r;
    UString cur;
    for (char16_t c : masks) {
        if (c == u';' || c == u' ') {
            if (!cur.empty())
                r.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is emptied before the next mask
            // is collected.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        r.push_back(std::move(cur));
    return r;
}

// With "/a/b/x.txt" outside folder mode, "/a/b/" is listed and "x.txt" returned. If "/a/b/" cannot
// be listed, "/a/" is tried next and the name is dropped, as it belonged to the folder that was
// given up.
UString BrowseModel::Start(const UString& startPath) {
    UString path = startPath.empty() ? UString(u"/") : startPath;
    if (path[0] != u'/') {
        char buf[4096];
        if (getcwd(buf, sizeof buf))
            path = FolderWithSeparator(Utf8ToU(buf)) + path;
    }
    UString folder, name;
    if (folderMode) {
        folder = FolderWithSeparator(path);
    } else if (path.back() == u'/') {
        folder = path;
    } else {
        folder = PosixPath::FolderPart(path);
        name = PosixPath::NamePart(path);
    }
    // Walk up until a folder can be listed; the root "/" always stays.
    while (folder.size() > 1 && !IsListable(folder)) {
        // The search starts before the trailing "/": in "/a/b/" it begins at index 3 and finds the
        // separator at 2, which leaves "/a/".
        const size_t sep = folder.rfind(u'/', folder.size() - 2);
        name.clear();
        folder = folder.substr(0, sep + 1);
    }
    (void)List(folder);
    return folderMode ? m_folder : name;
}

// No filters or an index out of range lets every name pass, but a selected filter with empty masks
// lets none pass.
bool BrowseModel::Matches(const UString& name) const {
    if (filters.empty() || selectedFilter < 0 || selectedFilter >= int(filters.size()))
        return true;
    for (const UString& mask : SplitMasks(filters[selectedFilter].masks))
        if (MatchMask(mask, name))
            return true;
    return false;
}

// The listing is built aside and stored only at the end, so a folder that cannot be opened leaves
// the current folder and entries as they were.
bool BrowseModel::List(const UString& folder) {
    const UString dir = FolderWithSeparator(folder.empty() ? UString(u"/") : folder);
    DIR* d = OpenFolderListing(dir);
    if (!d)
        return false;
    std::vector<BrowseEntry> entries;
    if (showDots && dir != u"/")
        entries.push_back({u"..", true, true, 0, {}});
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct statx st;
        // Links are followed first, so a link to a folder can be entered like one. The second
        // look-up describes the link itself, which keeps a dangling link in the list.
        if (!StatEntry(d, e->d_name, true, st) && !StatEntry(d, e->d_name, false, st))
            continue;
        BrowseEntry entry;
        entry.name = Utf8ToU(n);
        entry.isFolder = S_ISDIR(st.stx_mode);
        entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.stx_size);
        entry.modified = FileTimeOf(st.stx_mtime);
        if (!entry.isFolder && (folderMode || !Matches(entry.name)))
            continue;
        entries.push_back(std::move(entry));
    }
    closedir(d);
    m_folder = dir;
    m_entries = std::move(entries);
    Sort();
    return true;
}

void BrowseModel::Sort() {
    auto less = [this](const BrowseEntry& a, const BrowseEntry& b) {
        // The parent entry and the folders are placed before the direction is applied, so they
        // stay on top in reverse order too.
        if (a.isParent != b.isParent)
            return a.isParent;
        if (a.isFolder != b.isFolder)
            return a.isFolder;
        int c = 0;
        switch (m_sortColumn) {
            case kModified:
                c = Ticks(a.modified) < Ticks(b.modified) ? -1
                                                          : Ticks(a.modified) > Ticks(b.modified);
                break;
            case kSize:
                c = a.size < b.size ? -1 : a.size > b.size;
                break;
            default:
                break;
        }
        // Equal times or sizes fall back to the name. Folders all have size 0, so by size they are
        // ordered by name.
        if (c == 0)
            c = CompareNoCaseU(a.name, b.name);
        return m_sortReverse ? c > 0 : c < 0;
    };
    std::stable_sort(m_entries.begin(), m_entries.end(), less);
}

void BrowseModel::SortBy(Column column) {
    if (column == m_sortColumn)
        m_sortReverse = !m_sortReverse;
    else {
        m_sortColumn = column;
        m_sortReverse = false;
    }
    Sort();
}

std::optional<UString> BrowseModel::GoUp() {
    if (m_folder.size() <= 1)
        return std::nullopt;
    const size_t sep = m_folder.rfind(u'/', m_folder.size() - 2);
    // Taken before List replaces m_folder. For "/a/b/" the separator is at 2, so the name is one
    // character from index 3: "b".
    const UString left = m_folder.substr(sep + 1, m_folder.size() - sep - 2);
    if (!List(m_folder.substr(0, sep + 1)))
        return std::nullopt;
    return left;
}

bool BrowseModel::Enter(const UString& name) {
    if (name == u"..")
        return GoUp().has_value();
    return List(m_folder + name + u"/");
}

bool BrowseModel::MakeFolder(const UString& name) {
    // Only a single plain component is accepted, so the new folder lands directly in the current
    // one.
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != UString::npos) {
        errno = EINVAL;
        return false;
    }
    if (!CreateFolder(m_folder + name))
        return false;
    return Reload();
}

// Works on the text alone, without looking at the disk or resolving links. In "/a/b/", "../c"
// gives the parts a, b, then a, then a, c: "/a/c". Empty text in folder mode means the current
// folder.
std::optional<UString> BrowseModel::Resolve(const UString& typed) const {
    if (typed.empty() && !folderMode)
        return std::nullopt;
    UString path = typed.empty() ? m_folder : (typed[0] == u'/' ? typed : m_folder + typed);
    // Normalise "." and ".." components; a name cannot climb above the root.
    std::vector<UString> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t sep = path.find(u'/', start);
        if (sep == UString::npos)
            sep = path.size();
        const UString part = path.substr(start, sep - start);
        if (part == u"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = sep + 1;
    }
    UString full = u"/";
    for (size_t i = 0; i < parts.size(); i++) {
        full += parts[i];
        if (i + 1 < parts.size())
            full += u'/';
    }
    // A file name is needed outside folder mode, so the root and text ending in "/" are refused.
    if (!folderMode && (parts.empty() || path.back() == u'/'))
        return std::nullopt;
    if (folderMode)
        full = FolderWithSeparator(full);
    return full;
}

// `singleIsFolder` counts only for exactly one name. Otherwise the first ten names are listed, and
// an eleventh shows as "...".
DeleteQuestion TempDeleteQuestion(const std::vector<UString>& names, bool singleIsFolder) {
    DeleteQuestion q;
    if (names.size() == 1) {
        q.text = ReplaceArg0(
            Texts().Text(singleIsFolder ? TextId::AskDeleteFolder : TextId::AskDeleteFile),
            names[0]);
        q.caption =
            Texts().Text(singleIsFolder ? TextId::ConfirmFolderDelete : TextId::ConfirmFileDelete);
        return q;
    }
    q.text = ReplaceArg0(Texts().Text(TextId::AskDeleteItems), UFromU64(names.size())) + u"\n";
    for (size_t i = 0; i < names.size() && i < 10; i++) q.text += u"\n" + names[i];
    if (names.size() > 10)
        q.text += u"\n...";
    q.caption = Texts().Text(TextId::ConfirmMultipleDelete);
    return q;
}

std::vector<BrowseEntry> ListTempItems(const UString& folder) {
    std::vector<BrowseEntry> items;
    DIR* d = OpenFolderListing(folder);
    if (!d)
        return items;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() < 2 || n.compare(0, 2, "tn") != 0)
            continue;
        struct statx st;
        // Links are not followed here: a link to a folder is listed as a non-folder with its own
        // size and time.
        if (!StatEntry(d, e->d_name, false, st))
            continue;
        items.push_back({Utf8ToU(n), S_ISDIR(st.stx_mode), false,
                         static_cast<uint64_t>(st.stx_size), FileTimeOf(st.stx_mtime)});
    }
    closedir(d);
    std::sort(items.begin(), items.end(),
              [](const BrowseEntry& a, const BrowseEntry& b) { return a.name < b.name; });
    return items;
}

bool DeleteTree(const UString& path) {
    // The file layer's removal unlinks links and never follows one out of the tree.
    if (RemoveFolderTree(path))
        return true;
    // ENOTDIR means the path is no folder, so it is removed as a single file. Any other errno is
    // the real failure and is left for the caller.
    if (errno != ENOTDIR)
        return false;
    return DeleteFileForce(path);
}

UString TempFolderPath() {
    return GetTempPath();
}
