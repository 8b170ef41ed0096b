/*
 * Builds rows of label and text that describe selected items, their folder and the open archives,
 * or one item on disk. BuildPropertiesList asks the panel folder through its interfaces and sends
 * most values through AddPropRow, which drops empty ones, picks the text form and finds the label.
 * DiskItemProperties takes its values from the system instead and shares the label and number
 * helpers. Rows stay in the order they are added, separators included, so the order of the calls
 * is the layout.
 */
#include "tools/PropertiesList.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "archive/PropText.h"
#include "base/IArchive.h"
#include "base/PropIds.h"
#include "base/PropVariant.h"

namespace {

const char16_t kSeparator[] = u"------------------------";  // 24
const char16_t kLevelSeparator[] = u"----------------";     // 16
constexpr uint32_t kTxtObjectsSelected = 3002;
// A property's label is the text with this number plus its id: id 7 is looked up as 1007.
constexpr uint32_t kPropNameBase = 1000;
constexpr uint32_t kTxtDiskNames = 6350;  // Time, Mode, Owner, Group, Links, Inode, Mount, ...

// Picks the ids whose unsigned values AddPropRow shows with grouped digits; other ids go to
// PropertyToText.
bool IsSizeLike(PROPID id) {
    static const PROPID ids[] = {7,  8,  31, 32, 36, 37, 38, 39, 44, 45, 56,
                                 57, 58, 70, 74, 75, 76, 77, 78, 79, 87, 88};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// A space goes in wherever a multiple of three digits remains: 1234567 becomes "1 234 567". The
// test for i > 0 keeps 123456 from starting with a space.
UString Grouped(uint64_t value) {
    const UString digits = UFromU64(value);
    UString out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += u' ';
        out += digits[i];
    }
    return out;
}

// Takes the translated label, else the name supplied with the property, else the bare id, so a row
// always has a label.
UString PropName(PROPID id, const char16_t* name, const ITextSource& texts) {
    UString n = texts.Text(kPropNameBase + id);
    if (n.empty() && name)
        n = name;
    if (n.empty())
        n = UFromU64(id);
    return n;
}

void AddSeparator(std::vector<PropertyRow>& rows, const char16_t* sep = kSeparator) {
    rows.emplace_back(sep, UString());
}

// A BSTR out parameter freed at the end of the scope.
struct BstrOut {
    BSTR s = nullptr;
    // SysFreeString accepts null, so a call that set nothing needs no special case. The loops
    // declare a new object per pass, since handing out &s again would overwrite a string not yet
    // freed.
    ~BstrOut() { SysFreeString(s); }
};

// Adds the fixed ids first, in the order of the table, then whatever else the level lists itself.
// Properties that cannot be read are left out without ending the list.
void AddLevelProps(std::vector<PropertyRow>& rows, IArchiveLevelProps* levels, uint32_t level,
                   const ITextSource& texts) {
    static const PROPID fixed[] = {3, 20, 69, 55, 71, 73, 72, 36, 44, 87};
    for (PROPID id : fixed) {
        PropVariant v;
        if (levels->LevelProp(level, id, &v) == S_OK)
            AddPropRow(rows, id, nullptr, v, texts);
    }
    uint32_t count = 0;
    if (levels->LevelPropCount(level, &count) != S_OK)
        return;
    for (uint32_t i = 0; i < count; i++) {
        BstrOut name;
        PROPID id = 0;
        VARTYPE type = VT_EMPTY;
        if (levels->LevelPropInfo(level, i, &name.s, &id, &type) != S_OK)
            continue;
        // The level lists the chain's own properties too: those are in the rows above.
        if (std::find(std::begin(fixed), std::end(fixed), id) != std::end(fixed))
            continue;
        PropVariant v;
        if (levels->LevelProp(level, id, &v) == S_OK)
            AddPropRow(rows, id, name.s, v, texts);
    }
}

// Writes the time in UTC with all nine digits of the nanoseconds: 0 seconds and 5 ns give
// "1970-01-01 00:00:00.000000005 UTC". The struct counts years from 1900 and months from 0, hence
// the additions.
UString TimeText(const struct statx_timestamp& t) {
    char buf[96];
    const time_t sec = time_t(t.tv_sec);
    struct tm tm;
    gmtime_r(&sec, &tm);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09u UTC", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.tv_nsec);
    return Utf8ToU(buf);
}

// The mount point and file system of a device, from mountinfo (the longest mount point
// that is a prefix of the path wins).
UString MountOf(const std::string& path8, const UString& mountInfoPath) {
    std::ifstream in(UToUtf8(mountInfoPath));
    std::string line, best, bestType;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, dev, root, point;
        if (!(ls >> id >> parent >> dev >> root >> point))
            continue;
        // The number of optional fields differs from line to line, so they are read up to the "-"
        // that ends them; the file system type comes right after it.
        std::string field, type;
        while (ls >> field && field != "-") {
        }
        ls >> type;
        // Mount points escape spaces and the like as \ooo.
        std::string unescaped;
        // "\040" is octal for 32, a space, so "/mnt/My\040Disk" becomes "/mnt/My Disk". The extra
        // step of 3 and the loop's own step pass over the whole escape.
        for (size_t i = 0; i < point.size(); i++) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        // The match must end at a path boundary: "/home" covers "/home" and "/home/u" but not
        // "/homework". The root is tested apart, because the character after its slash is no
        // slash.
        const bool prefix = unescaped == "/" ||
                            (path8.compare(0, unescaped.size(), unescaped) == 0 &&
                             (path8.size() == unescaped.size() || path8[unescaped.size()] == '/'));
        // With an equal length the later line wins, so of two mounts on one point the last listed
        // is shown.
        if (prefix && unescaped.size() >= best.size()) {
            best = unescaped;
            bestType = type;
        }
    }
    if (best.empty())
        return UString();
    return Utf8ToU(best) + u" (" + Utf8ToU(bestType) + u")";
}

}  // namespace

// Turns raw bytes into text: security data through its own formatter, 257 bytes or more as a mere
// length such as "data:300", and the rest as hex.
UString RawPropText(PROPID id, const void* data, uint32_t size) {
    if (id == kpidNtSecure)
        return SecurityToText(static_cast<const uint8_t*>(data), size);
    if (size >= 257)
        return u"data:" + UFromU64(size);
    // Two ids get capital digits while they are at most 8 bytes long: the bytes 10 and 255 read
    // "0AFF" for id 19 and "0aff" for most others.
    const bool upper = (id == 19 || id == 46) && size <= 8;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    UString out;
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < size; i++) {
        out += char16_t(digits[p[i] >> 4]);
        out += char16_t(digits[p[i] & 15]);
    }
    return out;
}

// Adds nothing for an empty value or an empty text, so callers can pass on whatever a property
// call gave them.
void AddPropRow(std::vector<PropertyRow>& rows, PROPID id, const char16_t* name,
                const PROPVARIANT& value, const ITextSource& texts) {
    if (value.vt == VT_EMPTY)
        return;
    UString text;
    // The cast gives access to the Get methods; it relies on the caller's value being a
    // PropVariant, as it is in the calls here.
    const PropVariant& v = static_cast<const PropVariant&>(value);
    uint64_t number = 0;
    if (id == kpidErrorFlags || id == kpidWarningFlags) {
        uint32_t flags = 0;
        // No flags set means nothing to tell, so the row is left out instead of showing a zero.
        if (!v.GetU32(flags) || flags == 0)
            return;
        text = ErrorFlagsToText(flags, texts);
    } else if (IsSizeLike(id) &&
               (value.vt == VT_UI1 || value.vt == VT_UI2 || value.vt == VT_UI4 ||
                value.vt == VT_UI8) &&
               v.GetU64(number)) {
        // Reached for unsigned integers only; a size-like id that holds another type is formatted
        // by the general branch.
        text = Grouped(number);
    } else {
        text = PropertyToText(value, id, 9);
    }
    if (text.empty())
        return;
    // This property makes two rows: a fixed warning first, then the type itself under its usual
    // label.
    if (id == kpidErrorType)
        rows.emplace_back(u"Open WARNING:", u"Cannot open the file as expected archive type");
    rows.emplace_back(PropName(id, name, texts), text);
}

// The blocks follow each other as selection, folder path, folder summary, archive levels. With
// nothing selected the list starts at the folder path; without a folder it is empty.
std::vector<PropertyRow> BuildPropertiesList(IPanelFolder* folder,
                                             const std::vector<uint32_t>& items,
                                             const ITextSource& texts) {
    std::vector<PropertyRow> rows;
    if (!folder)
        return rows;
    if (items.size() == 1) {
        uint32_t count = 0;
        if (folder->ColumnCount(&count) == S_OK) {
            for (uint32_t i = 0; i < count; i++) {
                BstrOut name;
                PROPID id = 0;
                VARTYPE type = VT_EMPTY;
                if (folder->ColumnInfo(i, &name.s, &id, &type) != S_OK)
                    continue;
                PropVariant v;
                if (folder->ItemProp(items[0], id, &v) == S_OK)
                    AddPropRow(rows, id, name.s, v, texts);
            }
        }
        // Raw properties are an optional interface: a folder without it just adds no such rows.
        // Empty data is skipped as well.
        if (auto raw = QueryAs<RawPropertyReader>(folder)) {
            uint32_t n = 0;
            if (raw->GetNumRawProps(&n) == S_OK) {
                for (uint32_t i = 0; i < n; i++) {
                    BstrOut name;
                    PROPID id = 0;
                    if (raw->GetRawPropInfo(i, &name.s, &id) != S_OK)
                        continue;
                    const void* data = nullptr;
                    uint32_t size = 0, type = 0;
                    if (raw->GetRawProp(items[0], id, &data, &size, &type) != S_OK || !data ||
                        size == 0)
                        continue;
                    rows.emplace_back(PropName(id, name.s, texts), RawPropText(id, data, size));
                }
            }
        }
        AddSeparator(rows);
    } else if (items.size() > 1) {
        rows.emplace_back(ReplaceArg0(texts.Text(kTxtObjectsSelected), UFromU64(items.size())),
                          UString());
        // Totals over the selection. A selected folder counts itself and what it reports below it:
        // one with 2 subfolders and 5 files, selected together with a single file, gives 3 folders
        // and 6 files.
        uint64_t folders = 0, files = 0, size = 0, packed = 0;
        for (uint32_t i : items) {
            PropVariant isDir, v;
            bool dir = false;
            if (folder->ItemProp(i, kpidIsDir, &isDir) == S_OK)
                (void)isDir.GetBool(dir);
            // Shared by the reads below, but added only after a successful GetU64, so a missing
            // property leaves the totals alone.
            uint64_t n = 0;
            if (dir) {
                folders++;
                PropVariant d, f;
                if (folder->ItemProp(i, kpidNumSubDirs, &d) == S_OK && d.GetU64(n))
                    folders += n;
                if (folder->ItemProp(i, kpidNumSubFiles, &f) == S_OK && f.GetU64(n))
                    files += n;
            } else {
                files++;
            }
            PropVariant s, p;
            if (folder->ItemProp(i, kpidSize, &s) == S_OK && s.GetU64(n))
                size += n;
            if (folder->ItemProp(i, kpidPackSize, &p) == S_OK && p.GetU64(n))
                packed += n;
        }
        // Totals of zero get no row. The others go through AddPropRow, so they are labelled and
        // formatted like the properties of a single item.
        auto add = [&](PROPID id, uint64_t value) {
            if (value == 0)
                return;
            PropVariant v;
            v = value;
            AddPropRow(rows, id, nullptr, v, texts);
        };
        add(kpidNumSubDirs, folders);
        add(kpidNumSubFiles, files);
        add(kpidSize, size);
        add(kpidPackSize, packed);
        AddSeparator(rows);
    }
    {
        PropVariant path;
        if (folder->FolderProp(kpidPath, &path) == S_OK) {
            // The path is formatted and labelled as kpidName; the word "Path" is used only when
            // there is no text for that label.
            const UString text = PropertyToText(path, kpidName, 9);
            UString title = texts.Text(kPropNameBase + kpidName);
            if (!text.empty())
                rows.emplace_back(title.empty() ? UString(u"Path") : title, text);
        }
    }
    if (auto summary = QueryAs<IFolderSummaryProps>(folder)) {
        // The summary interface only lists which properties there are; their values come from the
        // folder itself.
        uint32_t n = 0;
        if (summary->SummaryPropCount(&n) == S_OK) {
            for (uint32_t i = 0; i < n; i++) {
                BstrOut name;
                PROPID id = 0;
                VARTYPE type = VT_EMPTY;
                if (summary->SummaryPropInfo(i, &name.s, &id, &type) != S_OK)
                    continue;
                PropVariant v;
                if (folder->FolderProp(id, &v) == S_OK)
                    AddPropRow(rows, id, name.s, v, texts);
            }
        }
    }
    if (auto archive = QueryAs<IFolderArchiveProps>(folder)) {
        ComPtr<IArchiveLevelProps> levels;
        if (archive->ArchiveProps(levels.Out()) == S_OK && levels) {
            uint32_t count = 0;
            if (levels->LevelCount(&count) == S_OK) {
                // Runs from the highest level down to 0. Testing before the decrement is needed
                // with an unsigned index: a count of 2 gives 1 and 0, and a count of 0 gives no
                // pass.
                for (uint32_t l = count; l-- > 0;) {
                    AddSeparator(rows);
                    AddLevelProps(rows, levels.Get(), l, texts);
                    // Levels above 0 have a second set of properties, shown below a shorter line.
                    // The line is added even if that set turns out to be empty.
                    if (l > 0) {
                        AddSeparator(rows, kLevelSeparator);
                        uint32_t n2 = 0;
                        if (levels->LevelProp2Count(l, &n2) == S_OK) {
                            for (uint32_t i = 0; i < n2; i++) {
                                BstrOut name;
                                PROPID id = 0;
                                VARTYPE type = VT_EMPTY;
                                if (levels->LevelProp2Info(l, i, &name.s, &id, &type) != S_OK)
                                    continue;
                                PropVariant v;
                                if (levels->LevelProp2(l, id, &v) == S_OK)
                                    AddPropRow(rows, id, name.s, v, texts);
                            }
                        }
                    }
                }
                // The level of a nested open that failed, when the object knows it.
                std::vector<PropertyRow> extra;
                // These are the ids of AddLevelProps, asked for at index `count`, one past the
                // last level. The rows are gathered apart first, so the two separators appear only
                // when there is something to put below them. A change to one table belongs in the
                // other too.
                static const PROPID fixed[] = {3, 20, 69, 55, 71, 73, 72, 36, 44, 87};
                for (PROPID id : fixed) {
                    PropVariant v;
                    if (levels->LevelProp(count, id, &v) == S_OK)
                        AddPropRow(extra, id, nullptr, v, texts);
                }
                if (!extra.empty()) {
                    AddSeparator(rows);
                    AddSeparator(rows);
                    rows.insert(rows.end(), extra.begin(), extra.end());
                }
            }
        }
    }
    return rows;
}

// Describes the item itself and not what a link points to: statx, readlink and the extended
// attribute calls here do not follow a final link. When statx fails the list comes back empty.
std::vector<PropertyRow> DiskItemProperties(const UString& path, const ITextSource& texts,
                                            const UString& mountInfoPath) {
    std::vector<PropertyRow> rows;
    const std::string path8 = UToUtf8(path);
    struct statx st;
    if (::statx(AT_FDCWD, path8.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return rows;
    auto name = [&](PROPID id) { return PropName(id, nullptr, texts); };
    // The translated label, or the built-in English one when the text source has none.
    auto disk = [&](uint32_t k, const char16_t* fallback) {
        UString n = texts.Text(kTxtDiskNames + k);
        return n.empty() ? UString(fallback) : n;
    };
    rows.emplace_back(name(kpidPath), path);
    rows.emplace_back(name(kpidSize), Grouped(st.stx_size));
    rows.emplace_back(disk(8, u"Device"),
                      UFromU64(st.stx_dev_major) + u":" + UFromU64(st.stx_dev_minor));
    rows.emplace_back(name(kpidMTime), TimeText(st.stx_mtime));
    rows.emplace_back(name(kpidATime), TimeText(st.stx_atime));
    rows.emplace_back(name(kpidChangeTime), TimeText(st.stx_ctime));
    // Not every file system records a creation time. The mask tells whether the field was filled;
    // without the test an unset one would read as 1970.
    if (st.stx_mask & STATX_BTIME)
        rows.emplace_back(name(kpidCTime), TimeText(st.stx_btime));
    rows.emplace_back(disk(1, u"Mode"), PosixModeToText(st.stx_mode));
    {
        // Appends the permission bits in octal, with setuid, setgid and sticky, so a mode of
        // 0100644 ends in " (0644)". It changes the last row, so it must come right after the Mode
        // row.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04o", unsigned(st.stx_mode & 07777));
        rows.back().second += u" (" + Utf8ToU(buf) + u")";
    }
    // Gives "root (0)" for a known id and just the number for one without an entry. The looked-up
    // name points into `buf`, so it is copied into `n` before the buffer goes out of scope.
    auto owner = [](uint32_t id, bool user) {
        std::string n;
        char buf[4096];
        if (user) {
            struct passwd pw, *res = nullptr;
            if (getpwuid_r(id, &pw, buf, sizeof buf, &res) == 0 && res)
                n = res->pw_name;
        } else {
            struct group gr, *res = nullptr;
            if (getgrgid_r(id, &gr, buf, sizeof buf, &res) == 0 && res)
                n = res->gr_name;
        }
        UString out = UFromU64(id);
        return n.empty() ? out : Utf8ToU(n) + u" (" + out + u")";
    };
    rows.emplace_back(disk(2, u"Owner"), owner(st.stx_uid, true));
    rows.emplace_back(disk(3, u"Group"), owner(st.stx_gid, false));
    rows.emplace_back(disk(4, u"Links"), UFromU64(st.stx_nlink));
    rows.emplace_back(disk(5, u"Inode"), UFromU64(st.stx_ino));
    const UString mount = MountOf(path8, mountInfoPath);
    // The row is left out when no mount point covers the path, for example because the mount list
    // could not be read.
    if (!mount.empty())
        rows.emplace_back(disk(6, u"Mount"), mount);
    if (S_ISLNK(st.stx_mode)) {
        char target[4096];
        // readlink does not end the text with a zero byte, so the returned length marks its end.
        const ssize_t n = ::readlink(path8.c_str(), target, sizeof target - 1);
        if (n >= 0)
            rows.emplace_back(name(kpidSymLink), Utf8ToU(std::string_view(target, size_t(n))));
    }
    std::vector<char> names(65536);
    const ssize_t len = ::llistxattr(path8.c_str(), names.data(), names.size());
    // The names lie one after another, each ended by a zero byte: after "user.a" at 0 the next
    // starts at 7. A negative length, as on a file system without attributes, gives no rows.
    for (ssize_t i = 0; len > 0 && i < len;) {
        const std::string attr(names.data() + i);
        i += ssize_t(attr.size()) + 1;
        // A null buffer of size 0 asks for the length of the value without reading it. If that
        // fails, the attribute is still listed, with 0.
        const ssize_t size = ::lgetxattr(path8.c_str(), attr.c_str(), nullptr, 0);
        rows.emplace_back(disk(7, u"Extended attributes"),
                          Utf8ToU(attr) + u" : " + Grouped(uint64_t(size < 0 ? 0 : size)));
    }
    return rows;
}
