#pragma once
// The disk calls of the local folder kinds that the file-system layer (fs/) has no
// counterpart for: the parallel statx listing of a whole folder, whole-file reads,
// replacing writes and folder totals. Names are UTF-8 byte strings as the system sees
// them. Functions that return bool leave errno. Safe from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileTime.h"
#include "base/HResult.h"
#include "fs/WholeFile.h"

struct IProgressSink;

namespace folder_disk {

/// One entry of a listing: what its attribute word (AttribFromMode in fs/FileInfo.h) is
/// made from, and its sizes and times.
struct ScannedEntry {
    std::string_view name;
    uint64_t size = 0;
    uint64_t packSize = 0;  // allocated bytes
    uint64_t inode = 0;
    uint32_t numLinks = 0;
    uint32_t mode = 0;          // st_mode of the entry itself (of the link for a link)
    bool linkToFolder = false;  // a symbolic link whose target is a folder
    bool compressed = false;
    bool cTimeDefined = false;
    FileTime cTime, aTime, mTime, changeTime;
    std::vector<uint8_t> linkRecord;  // a symbolic link's target as a WSL link record
};

/// Lists a folder ("." and ".." skipped). Entries that vanish before they can be looked
/// at are left out; a listing error ends the listing silently.
void ScanFolder(const std::string& folder, const std::function<void(const ScannedEntry&)>& onEntry);
/// True when the path is a folder whose listing can be started.
bool CanListFolder(const std::string& folder);

using ::ReadFileResult;
/// Reads a whole regular file smaller than maxSize (a fifo never blocks).
ReadFileResult ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& out);
/// Writes a file through a temporary file in the same folder renamed over it, keeping the
/// existing file's mode; nothing is half-written on failure.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

struct FolderTotals {
    uint64_t size = 0;
    uint64_t folders = 0;
    uint64_t files = 0;
};
/// Walks a folder tree (links are not followed: a link to a folder counts as a folder
/// without its contents, any other link as a file of its own length), calling
/// ReportDone(nullptr) at each folder; stops with its result when that is not S_OK.
HRESULT WalkFolderTotals(const std::string& folder, IProgressSink* progress, FolderTotals& totals);

}  // namespace folder_disk
