#pragma once
// Name rules: ordering, wildcard masks, names made safe to create, typed paths.
//
// Thread contract: pure functions, callable from any thread (CorrectTypedPath and
// CorrectArchivePath look items up on the disk).
#include "base/UString.h"

/// Three-way order of names or paths: units compared upper-cased, "/" and "\" ranking
/// below every other character. Used for ordering only: identity on disk is exact.
int CompareFileNames(UStringView a, UStringView b);
/// The whole name matches the mask: "*" any run (also none), "?" exactly one unit, other
/// units compared upper-cased.
bool MatchWildcard(UStringView mask, UStringView name);
/// One name that can be created: "." and ".." become "_"; control characters and
/// " * / : < > ? | become "_", "\" becomes U+F05C; trailing dots and spaces become "_";
/// reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9) get a "_" in front.
UString MakeValidFileName(UStringView name);
/// A typed path (relative to `baseFolder`, ending in "/", or absolute) made safe to
/// create: components that do not exist yet lose trailing spaces and dots. An existing
/// non-folder on the way returns the typed path unchanged. Never fails.
UString CorrectTypedPath(UStringView baseFolder, UStringView typedPath);
/// For a path that comes from an archive: refuses absolute paths, "." and ".." components,
/// empty components (one trailing "/" is allowed) and NUL (EINVAL), and an existing
/// symbolic link standing for one of its folders (ELOOP), so that what is written with the
/// result always stays below `baseFolder`; then corrects it as CorrectTypedPath.
/// `result` is relative to the base.
[[nodiscard]] bool CorrectArchivePath(UStringView baseFolder, UStringView itemPath,
                                      UString& result);
