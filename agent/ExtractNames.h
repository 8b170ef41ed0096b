#pragma once
// The pure rules of extraction: item paths made into safe output components, stream names,
// free names for renaming, the office extensions of the zone marker, and the analysis of
// link targets.
//
// Thread contract: pure functions, callable from any thread (FindFreeName asks the disk
// through the predicate it is given).
#include <functional>
#include <vector>

#include "base/UString.h"

/// Splits an archive path at "/" (empty components kept).
std::vector<UString> SplitItemPath(UStringView path);

/// Corrects the components of an item path for the disk. "." and empty components are
/// dropped; a ".." component, or an absolute path (leading "/" or a drive "X:" first),
/// makes the whole path unsafe (false): nothing of it may be written. Every remaining
/// component goes through MakeValidFileName. A file whose path ends up empty becomes "_".
[[nodiscard]] bool CorrectItemComponents(const std::vector<UString>& in, bool isFolder,
                                         std::vector<UString>& out);

/// An alternate-stream name made valid: a trailing ":$DATA" (any case) is cut; "/", ":",
/// "\" and U+202E become "_"; empty becomes "_".
UString CorrectStreamName(UStringView name);

/// The extension after the last "." is one of the office words (zone marker mode 2).
bool HasOfficeExtension(UStringView name);

/// "a.txt" -> "a_N.txt" with the smallest N (by bisection over 1..2^30, assuming every
/// smaller number is taken) for which `exists` is false. False when even that is taken.
[[nodiscard]] bool FindFreeName(UStringView name, const std::function<bool(UStringView)>& exists,
                                UString& result);

/// Path analysis of a link target or path: absolute, ".." after a normal component, the
/// lowest depth reached and the final depth.
struct LinkPathInfo {
    bool isAbsolute = false;
    bool dotsAfterNormal = false;
    int lowestDepth = 0;
    int finalDepth = 0;
};
LinkPathInfo AnalyzeLinkPath(UStringView path);
/// A hard link, or a link whose target must stay inside the output folder: false when the
/// target (relative to the link's folder when `relative`) may leave it.
bool LinkTargetStaysInside(UStringView linkItemPath, UStringView target, bool relative);
