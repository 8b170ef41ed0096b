/*
 * Orders and matches names, and rewrites names and paths so that they can be created. Comparison,
 * matching and MakeValidFileName work on the text alone, while the two path correctors share
 * CorrectWalk, which looks components up on disk until the first missing one and trims the rest.
 * CorrectTypedPath falls back to the typed text when the walk is blocked. CorrectArchivePath
 * checks each component before the walk starts and has it refuse links used as folders.
 */
#include "fs/FileNames.h"

#include <cerrno>
#include <vector>

#include "fs/FileInfo.h"
#include "fs/PosixPath.h"

namespace {

// Separators rank below every other unit; "/" below "\".
uint32_t NameRank(char16_t c) {
    if (c == u'/')
        return 0;
    if (c == u'\\')
        return 1;
    // The offset of 2 keeps ranks 0 and 1 for the separators, so even a zero unit sorts after
    // them.
    return uint32_t(UpperChar(c)) + 2;
}

// Tests for a prefix at `pos`, not for a whole word: "console" matches "CON". Only `s` is
// upper-cased, so `word` must be given in capitals.
bool IsAsciiNoCase(UStringView s, size_t pos, const char* word) {
    for (size_t i = 0; word[i]; i++) {
        if (pos + i >= s.size())
            return false;
        char16_t c = s[pos + i];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
        if (c != char16_t(word[i]))
            return false;
    }
    return true;
}

// Reserved means the device word, optional spaces, then the end or a dot. "con.txt" and "COM5
// .log" qualify; "CONSOLE" does not, nor does "COM10", where a "0" follows the four matched units.
bool IsReservedDeviceName(UStringView n) {
    size_t len = 0;
    for (const char* w : {"CON", "PRN", "AUX", "NUL"})
        if (IsAsciiNoCase(n, 0, w))
            len = 3;
    if (len == 0 && (IsAsciiNoCase(n, 0, "COM") || IsAsciiNoCase(n, 0, "LPT")) && n.size() > 3 &&
        n[3] >= u'0' && n[3] <= u'9')
        len = 4;
    if (len == 0)
        return false;
    while (len < n.size() && n[len] == u' ') len++;
    return len == n.size() || n[len] == u'.';
}

// Empty components are kept, so joining the parts with "/" gives the same text back: "a//b" yields
// "a", "" and "b", and an empty path yields one empty part.
std::vector<UString> SplitComponents(UStringView p) {
    std::vector<UString> parts;
    size_t start = 0;
    for (;;) {
        const size_t sep = p.find(u'/', start);
        if (sep == UStringView::npos) {
            parts.emplace_back(p.substr(start));
            return parts;
        }
        parts.emplace_back(p.substr(start, sep - start));
        start = sep + 1;
    }
}

void StripTrailingDotsAndSpaces(UString& s) {
    while (!s.empty() && (s.back() == u'.' || s.back() == u' ')) s.pop_back();
}

enum class WalkResult { Corrected, NonFolderInTheWay, LinkInTheWay };

// The correction walk. `testBase` is what the components are looked up below.
WalkResult CorrectWalk(const UString& testBase, UStringView rest, bool refuseLinks,
                       UString& result) {
    const std::vector<UString> parts = SplitComponents(rest);
    bool testing = true;
    UString tested = testBase;
    for (size_t i = 0; i < parts.size(); i++) {
        UString part = parts[i];
        if (testing) {
            FileInfo fi;
            if (fi.Find(tested + part, false)) {
                // Tested before the folder check, because a link to a folder also has the folder
                // bit and would pass as one. The last component is exempt: there the link is the
                // item itself, not a folder on the way.
                if (refuseLinks && fi.IsSymLink() && i + 1 < parts.size())
                    return WalkResult::LinkInTheWay;
                if (!fi.IsDir())
                    return WalkResult::NonFolderInTheWay;
                tested += part;
                tested += u'/';
            } else {
                testing = false;
            }
        }
        if (!testing) {
            StripTrailingDotsAndSpaces(part);
            if (refuseLinks && part.empty())
                part = u"_";  // a name from an archive never turns into a separator run
        }
        result += part;
        if (i + 1 < parts.size())
            result += u'/';
    }
    return WalkResult::Corrected;
}

}  // namespace

// Since "/" ranks lowest, "a/b" sorts before "a b" and "a.b", which keeps a folder's content right
// after the folder. A name that is a prefix of the other comes first. Zero means equal apart from
// case, not the same file.
int CompareFileNames(UStringView a, UStringView b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        const uint32_t ra = NameRank(a[i]);
        const uint32_t rb = NameRank(b[i]);
        if (ra != rb)
            return ra < rb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Runs without recursion by remembering the latest "*" and how much of the name it has taken.
// Going back to an earlier "*" is never needed, since the latest one can absorb any extra units.
bool MatchWildcard(UStringView mask, UStringView name) {
    size_t m = 0, n = 0;
    size_t starMask = UStringView::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() &&
                   (mask[m] == u'?' || UpperChar(mask[m]) == UpperChar(name[n]))) {
            m++;
            n++;
        } else if (starMask != UStringView::npos) {
            // On a mismatch the "*" takes one more unit and matching resumes behind it. For mask
            // "*ab" and name "aab", "b" fails against the second "a", so the "*" takes the first
            // "a" and "ab" then matches.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*') m++;
    return m == mask.size();
}

UString MakeValidFileName(UStringView name) {
    UString r;
    if (name != u"." && name != u"..") {
        r = name;
        for (char16_t& c : r) {
            if (c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' ||
                c == u'>' || c == u'?' || c == u'|')
                c = u'_';
            else if (c == u'\\')
                c = char16_t(0xF05C);
        }
        // Walks back over the whole trailing run, so "a.b. " becomes "a.b__" and the inner dot
        // stays.
        for (size_t i = r.size(); i > 0 && (r[i - 1] == u'.' || r[i - 1] == u' '); i--)
            r[i - 1] = u'_';
        // Checked after the replacements: "NUL." is already "NUL_" and needs no prefix, while
        // "nul.txt" becomes "_nul.txt".
        if (IsReservedDeviceName(r))
            r.insert(r.begin(), u'_');
    }
    // Reached with an empty string for an empty input as well as for "." and "..", which were not
    // copied above.
    if (r.empty())
        r = u"_";
    return r;
}

UString CorrectTypedPath(UStringView baseFolder, UStringView typedPath) {
    UString result;
    UString testBase;
    UStringView rest = typedPath;
    if (PosixPath::IsAbsolute(typedPath)) {
        result = u"/";
        testBase = u"/";
        rest = typedPath.substr(1);
    } else {
        // The base serves only for the look-ups; the result stays relative, as the typed path was.
        testBase = baseFolder;
        PosixPath::AddTrailingSeparator(testBase);
    }
    // The walk may have built part of the result before it stopped, so that part is dropped.
    if (CorrectWalk(testBase, rest, false, result) != WalkResult::Corrected)
        return UString(typedPath);
    return result;
}

bool CorrectArchivePath(UStringView baseFolder, UStringView itemPath, UString& result) {
    UStringView p = itemPath;
    // Just one trailing slash is removed: "a/" passes as "a", but "a//" leaves an empty component
    // and is refused. A lone "/" is kept, so it is refused as absolute.
    if (p.size() > 1 && p.back() == u'/')
        p.remove_suffix(1);
    if (p.empty() || PosixPath::IsAbsolute(p)) {
        errno = EINVAL;
        return false;
    }
    // The whole path is checked before the disk is touched, so a bad component near the end is
    // found even if the walk would stop earlier.
    for (const UString& part : SplitComponents(p)) {
        if (part.empty() || part == u"." || part == u".." ||
            part.find(char16_t(0)) != UString::npos) {
            errno = EINVAL;
            return false;
        }
    }
    UString base(baseFolder);
    PosixPath::AddTrailingSeparator(base);
    result.clear();
    switch (CorrectWalk(base, p, true, result)) {
        case WalkResult::Corrected:
            return true;
        case WalkResult::NonFolderInTheWay:
            result = p;  // the caller's create then fails on the file in the way
            return true;
        case WalkResult::LinkInTheWay:
            break;
    }
    errno = ELOOP;
    return false;
}
