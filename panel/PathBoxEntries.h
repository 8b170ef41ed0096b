#pragma once
// The entries of a panel's path box drop-down, rebuilt each time it opens: "Computer",
// "Documents", "Network", the drives (mount points), and the components of the current
// path from its root down, each level one step further in. Pure; any thread.
#include <vector>

#include "base/TextSource.h"
#include "base/UString.h"

struct PathBoxEntry {
    UString text;
    /// What choosing the entry binds to.
    UString path;
    int indent = 0;
};

/// `drives` are the mount points as the drives folder lists them ("/", "/home", ...);
/// `texts` gives the numbered names 7100-7102; `documents` is the documents folder path
/// (no entry when empty).
std::vector<PathBoxEntry> BuildPathBoxEntries(UStringView currentPath,
                                              const std::vector<UString>& drives,
                                              UStringView documents, const ITextSource& texts);
