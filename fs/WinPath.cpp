/*
 * Analyses Windows path text and rewrites it, without touching the disk. The small predicates and
 * the root and share length helpers recognise the forms: drive, network share, "\\?\" and "\\.\".
 * BuildRaw uses them to make the "\\?\" form for ToExtendedPath and ToExtendedPaths, while
 * MakeFullPath joins a path to a base folder and serves SplitFullPath. Both split off a root first
 * and collapse dots only behind it, so ".." cannot eat into a drive or share. The current folder
 * is never looked up: it comes in as a pointer, and a path that needs it fails when the pointer is
 * null.
 */
#include "fs/WinPath.h"

#include "fs/DotCollapse.h"

namespace WinPath {
namespace {

bool StartsWithSepSepChar(UStringView p, char16_t c) {
    return p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && p[2] == c && IsSep(p[3]);
}

bool IsDevicePath(UStringView p) {
    return StartsWithSepSepChar(p, u'.');
}

// Length of "server\share\" at the start of s; 0 when either separator is missing.
size_t ShareLength(UStringView s) {
    // "srv\share\x" gives 10: 3 for the server, 5 for the share and one for each separator.
    // "srv\share" without the closing separator gives 0.
    size_t i = 0;
    while (i < s.size() && !IsSep(s[i])) i++;
    if (i == s.size())
        return 0;
    for (size_t j = i + 1; j < s.size(); j++)
        if (IsSep(s[j]))
            return j + 1;
    return 0;
}

bool Collapse(UString& p) {
    return CollapseDotComponents(p);
}

// There are three outcomes: false means no extended form can be built, true with an empty `raw`
// means the path is to be used as it stands, and true with text is the new form. Callers must test
// for the empty case before using `raw`.
bool BuildRaw(UStringView path, UString& raw, const UString* currentDir) {
    raw.clear();
    if (path.empty() || path == u"." || path == u"..")
        return true;
    if (IsExtendedOrDevicePath(path)) {
        if (IsDevicePath(path) || !HasDotComponents(path.substr(4)))
            return true;
        const size_t root = RootPrefixLength(path);
        if (root == 0)
            return true;
        // For "\\?\C:\a\..\b" the root is 7 characters long, so only "a\..\b" is collapsed and
        // "\\?\C:\" is put back in front.
        UString rest(path.substr(root));
        if (!Collapse(rest))
            return true;
        raw = UString(path.substr(0, root)) + rest;
        return true;
    }
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        const UStringView s = path.substr(2);
        const size_t n = ShareLength(s);
        if (n == 0)
            return false;
        UString rest(s.substr(n));
        if (!Collapse(rest))
            return false;
        // The two leading separators are dropped and replaced by the prefix: "\\srv\share\x"
        // becomes "\\?\UNC\srv\share\x".
        raw = u"\\\\?\\UNC\\" + UString(s.substr(0, n)) + rest;
        return true;
    }
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
        const size_t prefix = IsDrivePath(path) ? 3 : 2;
        UString rest(path.substr(prefix));
        if (!Collapse(rest))
            return true;
        raw = u"\\\\?\\" + UString(path.substr(0, prefix)) + rest;
        return true;
    }
    // What is left is relative or starts with a single separator, and neither names a drive or
    // share by itself.
    if (!currentDir)
        return false;
    UString cur = *currentDir;
    AddTrailingSeparator(cur);
    UString added;
    UString rootText;
    size_t root = 0;
    if (IsExtendedPath(cur)) {
        root = RootPrefixLength(cur);
        rootText = cur.substr(0, root);
    } else if (IsDrivePath(cur)) {
        root = 3;
        added = u"\\\\?\\";
        rootText = cur.substr(0, 3);
    } else if (cur.size() >= 2 && IsSep(cur[0]) && IsSep(cur[1])) {
        const size_t n = ShareLength(UStringView(cur).substr(2));
        // `root` counts positions in `cur`, including its two leading separators, which rootText
        // leaves out because `added` takes their place. For "\\srv\share\" n is 10 and root is 12.
        root = n == 0 ? 0 : n + 2;
        added = u"\\\\?\\UNC\\";
        rootText = cur.substr(2, n);
    }
    if (root == 0)
        return false;
    UString tail;
    // A leading separator restarts at the root of the current folder: from "C:\a\", "\b" gives
    // "\\?\C:\b" while "b" gives "\\?\C:\a\b".
    if (IsSep(path[0]))
        tail = path.substr(1);
    else
        tail = cur.substr(root) + UString(path);
    if (!Collapse(tail))
        return false;
    raw = added + rootText + tail;
    return true;
}

}  // namespace

bool IsDeviceFilePath(UStringView p) {
    if (!IsDevicePath(p))
        return false;
    if (p.size() == 6)
        return IsLetter(p[4]) && p[5] == u':';
    constexpr UStringView kDrive = u"PhysicalDrive";
    // The prefix and name take 17 characters, so lengths 18 to 22 allow one to five digits. The
    // name is compared with its exact case.
    if (p.size() < 18 || p.size() > 22 || p.substr(4, kDrive.size()) != kDrive)
        return false;
    for (size_t i = 4 + kDrive.size(); i < p.size(); i++)
        if (p[i] < u'0' || p[i] > u'9')
            return false;
    return true;
}

bool IsExtendedPath(UStringView p) {
    return StartsWithSepSepChar(p, u'?');
}
bool IsExtendedOrDevicePath(UStringView p) {
    return IsExtendedPath(p) || IsDevicePath(p);
}
bool IsExtendedUncPath(UStringView p) {
    return IsExtendedPath(p) && p.size() >= 8 && StartsWithNoCaseU(p.substr(4), u"UNC") &&
           IsSep(p[7]);
}
bool IsDrivePath(UStringView p) {
    return p.size() >= 3 && IsLetter(p[0]) && p[1] == u':' && IsSep(p[2]);
}
bool IsDriveRoot(UStringView p) {
    if (IsExtendedPath(p))
        p = p.substr(4);
    return p.size() == 3 && IsDrivePath(p);
}
// True does not mean complete: "\x" still lacks a drive, and "C:x" passes although
// RootPrefixLength gives 0 for it.
bool IsAbsolute(UStringView p) {
    return (!p.empty() && IsSep(p[0])) || (p.size() >= 2 && IsLetter(p[0]) && p[1] == u':');
}
bool IsNetworkPath(UStringView p) {
    if (p.size() < 3 || !IsSep(p[0]) || !IsSep(p[1]))
        return false;
    if (IsExtendedPath(p))
        return IsExtendedUncPath(p);
    return p[2] != u'.' && p[2] != u'?';
}
bool IsDeviceFolder(UStringView p) {
    return p.size() == 3 && IsSep(p[0]) && IsSep(p[1]) && p[2] == u'.';
}

// Examples are "C:\x" 3, "\x" 1, "\\?\C:\x" 7 and "\\srv\share\x" 12. Relative paths give 0, and
// so does a share without its closing separator. MakeFullPath relies on 1 meaning a root without
// drive or share.
size_t RootPrefixLength(UStringView p) {
    if (IsDevicePath(p))
        return 4;
    if (IsExtendedPath(p)) {
        if (IsExtendedUncPath(p)) {
            const size_t n = ShareLength(p.substr(8));
            return n == 0 ? 0 : 8 + n;
        }
        for (size_t i = 4; i < p.size(); i++)
            if (IsSep(p[i]))
                return i + 1;
        return 0;
    }
    if (IsDrivePath(p))
        return 3;
    if (p.empty() || !IsSep(p[0]))
        return 0;
    if (p.size() < 2 || !IsSep(p[1]))
        return 1;
    const size_t n = ShareLength(p.substr(2));
    return n == 0 ? 0 : 2 + n;
}

// "\\srv\share" gives 6 and "\\?\UNC\srv\share" gives 12. Unlike RootPrefixLength, it needs no
// separator after the share.
size_t ServerPrefixLength(UStringView p) {
    size_t start;
    if (IsExtendedUncPath(p)) {
        start = 8;
    } else if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) {
        if (p.size() > 2 && (p[2] == u'.' || p[2] == u'?'))
            return 0;
        start = 2;
    } else {
        return 0;
    }
    for (size_t i = start; i < p.size(); i++)
        if (IsSep(p[i]))
            return i + 1;
    return 0;
}

bool IsShareRootPath(UStringView p) {
    const size_t n = ServerPrefixLength(p);
    if (n == 0)
        return false;
    const UStringView rest = p.substr(n);
    for (size_t i = 0; i < rest.size(); i++)
        if (IsSep(rest[i]))
            return i + 1 == rest.size();
    return true;
}

// Finds the first colon of the last component, as an index into the whole of `p`. In
// "C:\a:b\c.txt:s" the drive colon is skipped, the one at 4 is forgotten at the next separator,
// and 12 is returned.
ptrdiff_t FindStreamColon(UStringView p) {
    size_t i = IsExtendedPath(p) ? 4 : 0;
    if (p.size() >= i + 2 && IsLetter(p[i]) && p[i + 1] == u':')
        i += 2;
    ptrdiff_t found = -1;
    for (; i < p.size(); i++) {
        if (IsSep(p[i]))
            found = -1;
        else if (p[i] == u':' && found < 0)
            found = ptrdiff_t(i);
    }
    return found;
}

bool EndsWithStreamColon(UStringView p) {
    if (p.empty() || p.back() != u':' || IsDeviceFilePath(p))
        return false;
    UStringView q = IsExtendedPath(p) ? p.substr(4) : p;
    return !(q.size() == 2 && IsLetter(q[0]));
}

bool HasDotComponents(UStringView p) {
    return HasDots(p, IsSep);
}

ptrdiff_t LastSeparator(UStringView p) {
    for (size_t i = p.size(); i > 0; i--)
        if (IsSep(p[i - 1]))
            return ptrdiff_t(i - 1);
    return -1;
}

// Windows strips a dot or space at the end of a component from ordinary paths, so such names are
// reachable only through the extended form. "C:\dir.\x" is therefore ExtendedOnly, while "a\..\b"
// may be tried unchanged first.
PathRetryKind ClassifyPathForRetry(UStringView p) {
    if (IsExtendedOrDevicePath(p)) {
        if (IsDevicePath(p))
            return PathRetryKind::UnchangedOnly;
        return HasDotComponents(p.substr(4)) ? PathRetryKind::ExtendedOnly
                                             : PathRetryKind::UnchangedOnly;
    }
    for (size_t i = 0; i < p.size(); i++) {
        const char16_t c = p[i];
        if ((c != u' ' && c != u'.') || (i + 1 != p.size() && !IsSep(p[i + 1])))
            continue;
        if (c == u'.') {
            if (i == 0 || IsSep(p[i - 1]))
                continue;  // "."
            if (p[i - 1] == u'.' && (i == 1 || IsSep(p[i - 2])))
                continue;  // ".."
        }
        return PathRetryKind::ExtendedOnly;
    }
    return PathRetryKind::UnchangedThenExtended;
}

bool CollapseDotComponents(UString& p) {
    return CollapseDots(p, IsSep);
}

bool ToExtendedPath(UStringView path, bool onlyIfChanged, UString& result,
                    const UString* currentDir) {
    UString raw;
    if (!BuildRaw(path, raw, currentDir))
        return false;
    // An empty `raw` means nothing had to change. With onlyIfChanged that is reported as false,
    // which spares a second try with the same path; `result` then stays untouched.
    if (raw.empty()) {
        if (onlyIfChanged)
            return false;
        raw = path;
    }
    NormalizeSeparators(raw);
    result = std::move(raw);
    return true;
}

bool ToExtendedPaths(UStringView path1, UStringView path2, bool onlyIfChanged, UString& result1,
                     UString& result2, const UString* currentDir) {
    UString raw1, raw2;
    if (!BuildRaw(path1, raw1, currentDir) || !BuildRaw(path2, raw2, currentDir))
        return false;
    // One changed path is enough to go on; the other is then passed along as it was, apart from
    // its separators.
    if (raw1.empty() && raw2.empty() && onlyIfChanged)
        return false;
    if (raw1.empty())
        raw1 = path1;
    if (raw2.empty())
        raw2 = path2;
    NormalizeSeparators(raw1);
    NormalizeSeparators(raw2);
    result1 = std::move(raw1);
    result2 = std::move(raw2);
    return true;
}

bool MakeFullPath(const UString* baseFolder, UStringView path, UString& result,
                  const UString* currentDir) {
    const size_t root = RootPrefixLength(path);
    if (root > 1) {
        result = path;
        if (!HasDotComponents(path))
            return true;
        UString rest(path.substr(root));
        if (CollapseDotComponents(rest))
            result = UString(path.substr(0, root)) + rest;
        return true;
    }
    UString base;
    // baseFolder applies only to relative paths. One starting with a single separator takes its
    // root from currentDir, even when a base folder is given.
    if (root == 0 && baseFolder)
        base = *baseFolder;
    else if (currentDir)
        base = *currentDir;
    else
        return false;
    AddTrailingSeparator(base);
    size_t baseRoot = RootPrefixLength(base);
    UString tail;
    if (root == 0) {
        tail = base.substr(baseRoot) + UString(path);
    } else {
        tail = path.substr(1);
        if (baseRoot == 0) {
            base = u"\\";
            baseRoot = 1;
        }
    }
    if (!CollapseDotComponents(tail))
        return false;
    // With base "C:\a", "..\b" gives the tail "a\..\b" and the result "C:\b".
    result = base.substr(0, baseRoot) + tail;
    return true;
}

bool SplitFullPath(UStringView path, UString& folderPrefix, UString& name,
                   const UString* currentDir) {
    UString full;
    const bool ok = MakeFullPath(nullptr, path, full, currentDir);
    if (!ok)
        full = path;
    // LastSeparator returns -1 when there is none, so the cut is 0 and everything becomes the
    // name. The prefix keeps its separator, and both outputs are filled even when false is
    // returned.
    const size_t cut = size_t(LastSeparator(full) + 1);
    folderPrefix = full.substr(0, cut);
    name = full.substr(cut);
    return ok;
}

bool StripExtendedPrefix(UString& p) {
    // The UNC test must come first, because the general one matches too and would leave
    // "UNC\srv\share" instead of "\\srv\share".
    if (IsExtendedUncPath(p)) {
        p = u"\\\\" + p.substr(8);
        return true;
    }
    if (IsExtendedPath(p)) {
        p.erase(0, 4);
        return true;
    }
    return false;
}

void AddTrailingSeparator(UString& p) {
    // An empty path stays empty; a separator would turn it into a root.
    if (!p.empty() && !IsSep(p.back()))
        p += u'\\';
}

void NormalizeSeparators(UString& p) {
    for (char16_t& c : p)
        if (c == u'/')
            c = u'\\';
}

bool IsPathPrefix(UStringView prefix, UStringView path) {
    // The match is by text, not by component: "C:\a" is also a prefix of "C:\ab" unless the caller
    // ends it with a separator.
    return StartsWithNoCaseU(path, prefix);
}

}  // namespace WinPath
