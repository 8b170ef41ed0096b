#pragma once
// The Windows path grammar as pure string functions, for names that come from archives
// and for typed tokens ("C:\", "\\server\share", "\\?\", "\\.\"). Backslash and slash
// both separate here; the disk never sees these forms (see PosixPath).
//
// Thread contract: pure functions, callable from any thread.
#include <cstddef>

#include "base/UString.h"

/// How a system call is made with a path: unchanged only, extended-length form only, or
/// first unchanged and then extended.
enum class PathRetryKind { UnchangedOnly, ExtendedOnly, UnchangedThenExtended };

namespace WinPath {

inline bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}
inline bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

/// "\\.\X:" or "\\.\PhysicalDrive" plus 1 to 5 digits.
bool IsDeviceFilePath(UStringView p);
/// Starts with "\\?\".
bool IsExtendedPath(UStringView p);
/// Starts with "\\?\" or "\\.\".
bool IsExtendedOrDevicePath(UStringView p);
/// Starts with "\\?\UNC\" (UNC in any case).
bool IsExtendedUncPath(UStringView p);
/// A letter, a colon and a separator.
bool IsDrivePath(UStringView p);
/// After an optional "\\?\": exactly a letter, a colon and one separator.
bool IsDriveRoot(UStringView p);
/// Starts with a separator, or with a letter and a colon.
bool IsAbsolute(UStringView p);
/// "\\server..." (third character neither "." nor "?") or "\\?\UNC\...".
bool IsNetworkPath(UStringView p);
/// Exactly two separators and a dot.
bool IsDeviceFolder(UStringView p);

size_t RootPrefixLength(UStringView p);
/// Length of "\\server\" or "\\?\UNC\server\"; 0 when there is no such prefix.
size_t ServerPrefixLength(UStringView p);
/// "\\server\share" or "\\server\share\".
bool IsShareRootPath(UStringView p);
/// Index of the first colon of the last component (after a leading "\\?\" and "X:"), -1.
ptrdiff_t FindStreamColon(UStringView p);
bool EndsWithStreamColon(UStringView p);
/// Some component is exactly "." or "..".
bool HasDotComponents(UStringView p);
/// Index of the last separator, or -1.
ptrdiff_t LastSeparator(UStringView p);

PathRetryKind ClassifyPathForRetry(UStringView p);
/// Collapses "." and ".." components in place; false when ".." climbs above the start.
[[nodiscard]] bool CollapseDotComponents(UString& p);
/// The extended-length form of `path` with every slash turned into a backslash.
/// `currentDir` is the current directory for relative paths (nullptr: none, such paths
/// fail). With `onlyIfChanged` the call fails when no new form exists.
[[nodiscard]] bool ToExtendedPath(UStringView path, bool onlyIfChanged, UString& result,
                                  const UString* currentDir = nullptr);
/// Both extended forms at once (move, hard link).
[[nodiscard]] bool ToExtendedPaths(UStringView path1, UStringView path2, bool onlyIfChanged,
                                   UString& result1, UString& result2,
                                   const UString* currentDir = nullptr);
/// The absolute path in normal form. `baseFolder` (may be null) serves relative paths,
/// `currentDir` the rest.
[[nodiscard]] bool MakeFullPath(const UString* baseFolder, UStringView path, UString& result,
                                const UString* currentDir = nullptr);
/// Splits the full path (or, when it cannot be made, the path unchanged) into the folder
/// prefix ending in a separator and the last name; returns MakeFullPath's result.
bool SplitFullPath(UStringView path, UString& folderPrefix, UString& name,
                   const UString* currentDir = nullptr);
/// "\\?\UNC\server\..." to "\\server\...", "\\?\X:\..." to "X:\..."; false without prefix.
bool StripExtendedPrefix(UString& p);
void AddTrailingSeparator(UString& p);
void NormalizeSeparators(UString& p);
/// The path starts with `prefix`, characters compared upper-cased.
bool IsPathPrefix(UStringView prefix, UStringView path);

}  // namespace WinPath
