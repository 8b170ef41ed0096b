/*
 * Turns item names from an archive into components and names usable on disk, and judges whether a
 * link target stays below the output folder. Splitting keeps empty components, because the
 * correction step reads a leading one as an absolute path and drops the others. The link check
 * rests on a depth count over text alone. Nothing here touches the disk itself: whether a name is
 * taken is asked through a callback.
 */
#include "agent/ExtractNames.h"

#include "fs/FileNames.h"

std::vector<UString> SplitItemPath(UStringView path) {
    std::vector<UString> parts;
    size_t start = 0;
    // Running to i == size emits the last component too, so "a//b/" gives "a", "", "b", "" and an
    // empty path gives one empty component.
    for (size_t i = 0; i <= path.size(); i++) {
        if (i == path.size() || path[i] == u'/') {
            parts.emplace_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

namespace {

// "C:" alone or "C:\..." (a drive root inside one component); "a:b" is a plain name.
bool IsDriveComponent(UStringView c) {
    return c.size() >= 2 && c[1] == u':' &&
           ((c[0] >= u'a' && c[0] <= u'z') || (c[0] >= u'A' && c[0] <= u'Z')) &&
           (c.size() == 2 || c[2] == u'\\' || c[2] == u'/');
}

}  // namespace

// On false, out may already hold the components before the refused one, so callers must not use
// it.
bool CorrectItemComponents(const std::vector<UString>& in, bool isFolder,
                           std::vector<UString>& out) {
    out.clear();
    if (!in.empty() && ((in.size() > 1 && in[0].empty()) || IsDriveComponent(in[0])))
        return false;
    for (const UString& c : in) {
        if (c == u"..")
            return false;
        if (c.empty() || c == u".")
            continue;
        out.push_back(MakeValidFileName(c));
    }
    // An empty result is left to folders, where it means the root itself; a file needs a name.
    if (out.empty() && !isFolder)
        out.push_back(u"_");
    return true;
}

UString CorrectStreamName(UStringView name) {
    UString s(name);
    // The suffix goes before colons are replaced, or it would no longer match: "a:b:$DATA" becomes
    // "a_b".
    if (s.size() >= 6 && EqualNoCaseU(UStringView(s).substr(s.size() - 6), u":$DATA"))
        s.resize(s.size() - 6);
    for (char16_t& c : s)
        if (c == u'/' || c == u':' || c == u'\\' || c == char16_t(0x202E))
            c = u'_';
    if (s.empty())
        s = u"_";
    return s;
}

bool HasOfficeExtension(UStringView name) {
    static constexpr std::u16string_view kWords =
        u" doc dot wbk docx docm dotx dotm docb wll wwl xls xlt xlm xlsx xlsm xltx xltm xlsb "
        u"xla xlam ppt pot pps ppa ppam pptx pptm potx potm ppam ppsx ppsm sldx sldm ";
    const size_t dot = name.rfind(u'.');
    if (dot == UStringView::npos || dot + 1 == name.size())
        return false;
    // The spaces on both sides make find match a whole word, so "do" does not hit "doc".
    UString ext = u" ";
    for (char16_t c : name.substr(dot + 1)) {
        if (c >= 0x80)
            return false;
        ext += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    ext += u' ';
    return kWords.find(ext) != UStringView::npos;
}

// Bisects the numbers in about 30 probes, assuming the taken ones run from 1 without gaps: with
// a_1.txt and a_2.txt present, "a.txt" gives a_3.txt. With gaps the result is still free, but may
// not be the lowest.
bool FindFreeName(UStringView name, const std::function<bool(UStringView)>& exists,
                  UString& result) {
    const size_t dot = name.rfind(u'.');
    const UStringView ext = dot == UStringView::npos ? UStringView() : name.substr(dot);
    const UString base =
        UString(name.substr(0, dot == UStringView::npos ? name.size() : dot)) + u'_';
    auto make = [&](uint32_t n) { return base + UFromU64(n) + UString(ext); };
    uint32_t lo = 1, hi = 1u << 30;
    while (lo != hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (exists(make(mid)))
            lo = mid + 1;
        else
            hi = mid;
    }
    result = make(hi);
    // The upper bound is never probed in the loop, so the result is tested once more.
    return !exists(result);
}

LinkPathInfo AnalyzeLinkPath(UStringView path) {
    LinkPathInfo info;
    info.isAbsolute =
        !path.empty() && (path[0] == u'/' || path[0] == u'\\' || IsDriveComponent(path));
    bool sawNormal = false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && path[i] != u'/' && path[i] != u'\\')
            continue;
        const UStringView c = path.substr(start, i - start);
        start = i + 1;
        if (c.empty() || c == u".")
            continue;
        if (c == u"..") {
            // A normal component may be a symbolic link on disk, where ".." leads elsewhere than
            // the text suggests.
            if (sawNormal)
                info.dotsAfterNormal = true;
            depth--;
            if (depth < info.lowestDepth)
                info.lowestDepth = depth;
        } else {
            sawNormal = true;
            depth++;
        }
    }
    info.finalDepth = depth;
    return info;
}

bool LinkTargetStaysInside(UStringView linkItemPath, UStringView target, bool relative) {
    const LinkPathInfo t = AnalyzeLinkPath(target);
    if (t.isAbsolute || t.dotsAfterNormal)
        return false;
    // A final depth of 0, as for ".", names the starting folder itself and is refused.
    if (relative && (t.lowestDepth < 0 || t.finalDepth <= 0))
        return false;
    UString x(target);
    if (relative) {
        const size_t slash = linkItemPath.find_last_of(u"/\\");
        if (slash != UStringView::npos)
            x = UString(linkItemPath.substr(0, slash + 1)) + x;
    }
    // Joined, item "a/x" and target "b" give "a/b", depth 2; this also catches dots or a root in
    // the item's own path.
    const LinkPathInfo j = AnalyzeLinkPath(x);
    return !j.isAbsolute && j.lowestDepth >= 0 && j.finalDepth > 0;
}
