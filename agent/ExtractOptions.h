#pragma once
// The fixed settings of one extraction run.
//
// A plain value, copied into the DiskExtractor when the run starts.
#include <cstdint>
#include <vector>

#include "base/UString.h"

enum class PathMode : int32_t {
    Full = 0,
    Current = 1,
    None = 2,
    Absolute = 3,
    NoneExceptAltStreams = 4
};
enum class OverwriteMode : int32_t {
    Ask = 0,
    Overwrite = 1,
    Skip = 2,
    RenameNew = 3,
    RenameExisting = 4
};

struct ExtractOptions {
    PathMode pathMode = PathMode::Full;
    OverwriteMode overwriteMode = OverwriteMode::Ask;
    bool testMode = false;
    bool includeAltStreams = true;
    bool replaceStreamColon = false;
    bool symLinks = true;
    bool preAllocate = true;
    /// Small new files may be made on worker threads, whose failures reach the sink only
    /// at a later item. Off when each item's result must be final at its end (a move out,
    /// which deletes from the archive what came out whole).
    bool parallelSmallFiles = true;
    /// Absolute, ending in "/".
    UString outputFolder;
    /// Names of the archive folders from the root to the folder the run started from.
    std::vector<UString> removePathParts;
    /// When set, the first remaining component of every item becomes this name (copying
    /// one item to a new full name).
    UString newTopName;
    /// Link trees: the archive index of the start folder (-1 none).
    int64_t baseFolderIndex = -1;
    /// 0 off, 1 all files, 2 office files only.
    uint32_t zoneMode = 0;
    std::vector<uint8_t> zoneData;
    /// A checksum list on disk: its folder, ending in "/", which the names it lists are
    /// relative to (an absolute name is taken as it is). Empty for other archives.
    UString hashListFolder;
};
