#pragma once
// Disk paths: "/" is the only separator ("\" is an ordinary name character), absolute
// means a leading "/", and "/" plays the part of a drive root. Everything here is
// lexical; only GetCurrentDir (and MakeFullPath without a base folder) read the current
// directory.
//
// Thread contract: free functions, callable from any thread (GetCurrentDir reads the
// process-wide current directory).
#include <cstddef>
#include <string_view>

#include "base/UString.h"

namespace PosixPath {

inline bool IsSep(char16_t c) {
    return c == u'/';
}
inline bool IsAbsolute(UStringView p) {
    return !p.empty() && p[0] == u'/';
}
/// 1 for an absolute path, 0 for a relative one.
inline size_t RootPrefixLength(UStringView p) {
    return IsAbsolute(p) ? 1 : 0;
}
bool HasDotComponents(UStringView p);
ptrdiff_t LastSeparator(UStringView p);

/// What follows the last "/" of `p`: all of `p` when it has none, "" when it ends in "/"
/// ("a/b/c" -> "c", "/" -> "").
UString NamePart(UStringView p);
AString NamePart(std::string_view p);
/// `p` up to and including its last "/", or "" when it has none ("a/b/c" -> "a/b/",
/// "/a" -> "/", "c" -> "").
UString FolderPart(UStringView p);
AString FolderPart(std::string_view p);
/// `p` without the "/" at its end, as a view into `p`; a lone "/" (the root) stays.
UStringView TrimTrailingSeparators(UStringView p);
/// The name of the item `p` names, a "/" at its end ignored ("a/b/" -> "b", "/" -> "").
inline UString ItemName(UStringView p) {
    return NamePart(TrimTrailingSeparators(p));
}
/// The folder holding the item `p` names, a "/" at its end ignored ("a/b/" -> "a/",
/// "b/" -> "", "/" -> "/").
inline UString ItemFolder(UStringView p) {
    return FolderPart(TrimTrailingSeparators(p));
}
/// Index of the first colon of the last component, or -1 (a colon at the start of the
/// component does not count: there is no file part before it).
ptrdiff_t FindStreamColon(UStringView p);
void AddTrailingSeparator(UString& p);

/// Collapses "." and ".." in place; false when ".." climbs above the start.
[[nodiscard]] bool CollapseDotComponents(UString& p);
/// The absolute path: relative paths are taken below `baseFolder` (when given) or the
/// current directory. An absolute path whose ".." climbs above "/" is returned as it is
/// (the disk reads "/.." as "/"); a relative one fails.
[[nodiscard]] bool MakeFullPath(const UString* baseFolder, UStringView path, UString& result);
/// The folder prefix (ending in "/") and the last name of the full path (or of the path
/// unchanged when the full path cannot be made); returns MakeFullPath's result.
bool SplitFullPath(UStringView path, UString& folderPrefix, UString& name);
/// getcwd with a growing buffer, so directories of any length are read completely.
[[nodiscard]] bool GetCurrentDir(UString& dir);

}  // namespace PosixPath
