#pragma once
// The disk calls the local folder kinds need, over POSIX: listing with statx, whole-file
// reads, replacing writes, folder trees, moves that never overwrite, and totals. Names are
// UTF-8 byte strings as the system sees them. Functions that return bool leave errno.
// Safe from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileTime.h"
#include "base/HResult.h"

struct IProgressSink;

namespace folder_disk {

/// One entry of a listing, with its attributes word and times.
struct ScannedEntry {
    std::string_view name;
    uint64_t size = 0;
    uint64_t packSize = 0;  // allocated bytes
    uint64_t inode = 0;
    uint32_t numLinks = 0;
    uint32_t attrib = 0;
    bool isRealFolder = false;  // a folder, not a link to one
    bool cTimeDefined = false;
    FileTime cTime, aTime, mTime, changeTime;
    std::vector<uint8_t> linkRecord;  // a symbolic link's target as a link record
};

/// Windows-style attribute word of a file: read-only, hidden (leading "."), folder (also
/// for a link to a folder), link, compressed, plus 0x8000 | (mode << 16).
uint32_t AttribFromStatMode(uint32_t mode, std::string_view name, bool linkToFolder,
                            bool compressed);

/// Lists a folder ("." and ".." skipped). Entries that vanish before they can be looked
/// at are left out; a listing error ends the listing silently.
void ScanFolder(const std::string& folder, const std::function<void(const ScannedEntry&)>& onEntry);
/// True when the path is a folder whose listing can be started.
bool CanListFolder(const std::string& folder);

/// The record a symbolic link is shown with: a WSL link record (tag 0xA000001D, version 2,
/// the target in UTF-8).
std::vector<uint8_t> BuildWslLinkRecord(std::string_view target);

enum class ReadFileResult { Ok, Missing, TooLarge, Failed };
/// Reads a whole file smaller than maxSize.
ReadFileResult ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& out);
/// Writes a file through a temporary file in the same folder renamed over it, keeping the
/// existing file's mode; nothing is half-written on failure.
bool WriteFileReplacing(const std::string& path, std::string_view bytes);

/// mkdir with every missing parent; an existing folder at the end is an EEXIST failure.
bool CreateFolderTree(const std::string& path);
/// Removes a folder with everything in it; a link to a folder is removed, not followed.
bool RemoveFolderTree(const std::string& path);
/// rename that fails with EEXIST instead of replacing.
bool MoveNoReplace(const std::string& from, const std::string& to);

struct FolderTotals {
    uint64_t size = 0;
    uint64_t folders = 0;
    uint64_t files = 0;
};
/// Walks a folder tree (links are counted as files, not followed), calling
/// ReportDone(nullptr) at each folder; stops with its result when that is not S_OK.
HRESULT WalkFolderTotals(const std::string& folder, IProgressSink* progress, FolderTotals& totals);

}  // namespace folder_disk
