#pragma once
// The freedesktop trash: an item moves into "files/" of a trash folder and a ".trashinfo"
// record in "info/" remembers where it came from and when, so that the desktop's trash
// can show and restore it. The home trash ($XDG_DATA_HOME/Trash) takes items of its own
// file system; items elsewhere go to the trash at the top of their file system
// ("$topdir/.Trash/$uid" when the administrator made ".Trash", else "$topdir/.Trash-$uid").
// Nothing is ever copied: an item whose file system has no usable trash fails with EXDEV.
//
// Thread contract: free functions, callable from any thread.
#include "base/UString.h"

/// Moves the item (a file, link or whole folder) to its trash; false with errno set.
/// `dataHome` replaces $XDG_DATA_HOME (tests); empty takes the environment.
[[nodiscard]] bool MoveToTrash(UStringView path, const UString& dataHome = UString());
/// The trash folder (ending in "/") that would take `path`; empty when there is none.
UString TrashFolderFor(UStringView path, const UString& dataHome = UString());
