/*
 * Cuts and joins "/"-separated paths as text and makes relative ones absolute. The name and folder
 * functions both cut just after the last "/", so the two parts joined give the input back.
 * MakeFullPath keeps the root apart while dots are collapsed, and asks GetCurrentDir for a base
 * when the caller gives none.
 */
#include "fs/PosixPath.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/DotCollapse.h"

namespace PosixPath {

bool HasDotComponents(UStringView p) {
    return HasDots(p, IsSep);
}

ptrdiff_t LastSeparator(UStringView p) {
    const size_t i = p.rfind(u'/');
    return i == UStringView::npos ? -1 : ptrdiff_t(i);
}

namespace {

template <class View>
View NameIn(View p) {
    const size_t slash = p.rfind(typename View::value_type('/'));
    return slash == View::npos ? p : p.substr(slash + 1);
}

template <class View>
View FolderIn(View p) {
    const size_t slash = p.rfind(typename View::value_type('/'));
    return slash == View::npos ? View() : p.substr(0, slash + 1);
}

}  // namespace

UString NamePart(UStringView p) {
    return UString(NameIn(p));
}

AString NamePart(std::string_view p) {
    return AString(NameIn(p));
}

UString FolderPart(UStringView p) {
    return UString(FolderIn(p));
}

AString FolderPart(std::string_view p) {
    return AString(FolderIn(p));
}

UStringView TrimTrailingSeparators(UStringView p) {
    while (p.size() > 1 && p.back() == u'/') p.remove_suffix(1);
    return p;
}

ptrdiff_t FindStreamColon(UStringView p) {
    // With no "/" the -1 becomes 0, the start of the path. "a/b:s" gives start 2 and colon 3;
    // "a/:s" gives 2 for both, so -1.
    const size_t start = size_t(LastSeparator(p) + 1);
    const size_t colon = p.find(u':', start);
    if (colon == UStringView::npos || colon == start)
        return -1;
    return ptrdiff_t(colon);
}

void AddTrailingSeparator(UString& p) {
    // An empty path stays empty, since a "/" would turn it into the root.
    if (!p.empty() && p.back() != u'/')
        p += u'/';
}

bool CollapseDotComponents(UString& p) {
    return CollapseDots(p, IsSep);
}

bool MakeFullPath(const UString* baseFolder, UStringView path, UString& result) {
    if (IsAbsolute(path)) {
        result = path;
        if (!HasDotComponents(path))
            return true;
        // Like a drive root: ".." above "/" leaves the path as it is ("/.." is "/").
        UString rest(path.substr(1));
        // On failure the collapsed text is dropped and `result` keeps the path as given.
        if (CollapseDotComponents(rest))
            result = u"/" + rest;
        return true;
    }
    UString base;
    if (baseFolder)
        base = *baseFolder;
    else if (!GetCurrentDir(base))
        return false;
    AddTrailingSeparator(base);
    const size_t baseRoot = RootPrefixLength(base);
    // The root stays out of the collapse, so ".." cannot consume it: "/a/b" with "../c" collapses
    // "a/b/../c" to "a/c", giving "/a/c".
    UString tail = base.substr(baseRoot);
    tail += path;
    if (!CollapseDotComponents(tail))
        return false;
    result = base.substr(0, baseRoot) + tail;
    return true;
}

bool SplitFullPath(UStringView path, UString& folderPrefix, UString& name) {
    UString full;
    const bool ok = MakeFullPath(nullptr, path, full);
    if (!ok)
        full = path;
    folderPrefix = FolderPart(full);
    name = NamePart(full);
    return ok;
}

bool GetCurrentDir(UString& dir) {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            dir = Utf8ToU(buf.data());
            return true;
        }
        // Only ERANGE means the buffer was too small; doubling from 4096 ends after a try with 16
        // MiB.
        if (errno != ERANGE || buf.size() >= (size_t(1) << 24))
            return false;
        buf.resize(buf.size() * 2);
    }
}

}  // namespace PosixPath
