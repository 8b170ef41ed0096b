#pragma once
// Paths as a user gives them to a panel: the home folder, typed text resolved against the
// panel's folder, and the clean-up of "." and ".." steps and repeated separators.
// Pure except HomeFolder and IsExistingFile, which ask the system; any thread.
#include "base/UString.h"

/// The user's home folder with a trailing "/" ($HOME, else the password database, else "/").
UString HomeFolder();

/// True when the path names something that is not a folder (links followed).
bool IsExistingFile(const UString& path);

/// An absolute path with "." and ".." steps resolved and repeated "/" collapsed to one; a
/// final "/" is kept. ".." above the root stays at the root.
UString CollapsePath(UStringView path);

/// Typed text as a path: one pair of enclosing quotes stripped; "~" and "~/..." are below
/// `home`; other text not starting with "/" is taken relative to `base` (the panel's
/// folder, a path ending in "/"); then CollapsePath. Empty when the text is relative and
/// there is no base to resolve it against, or the text is empty.
UString ResolveTypedPath(UStringView text, UStringView base, UStringView home);
