#pragma once
// Whether the temporary copies a drag out of an archive handed to its target are still in
// use: a target may go on reading them after the drop (a file manager copies in the
// background), so they stay until no process holds a file or its working folder in them.
//
// Thread contract: any thread.
#include "base/UString.h"

/// Some process that this user may inspect has a file open (folder handles do not count),
/// or its working folder, in `folder` or below it.
bool FolderInUse(const UString& folder);
