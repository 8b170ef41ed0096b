#pragma once
// Path operations on the disk: times, attributes, folders, deletion, moves and hard links.
// Every operation makes the plain call first and, when the kernel answers ENAMETOOLONG,
// walks the path folder by folder and repeats the call relative to the last folder, so
// paths of any length work.
//
// Thread contract: free functions, callable from any thread. Failures return false and
// leave errno.
#include <time.h>

#include <cstdint>

#include "base/FileTime.h"
#include "base/UString.h"

/// Sets the times that are given (nullptr leaves one unchanged). The creation time cannot
/// be set on Linux and is ignored. `ofLinkItself` sets the times of a symbolic link
/// instead of its target.
[[nodiscard]] bool SetFileTimes(UStringView path, const FileTime* cTime, const FileTime* aTime,
                                const FileTime* mTime, bool ofLinkItself = false);
/// Applies an attribute word: with 0x8000 the mode bits (attrib >> 16, 07777) are set;
/// otherwise a word of 0x10000000 or more keeps its low 14 bits, and read-only on clears
/// every write bit, off adds owner write. Hidden, system and archive bits are dropped.
/// A symbolic link is left as it is (success): its target may lie anywhere.
[[nodiscard]] bool SetFileAttrib(UStringView path, uint32_t attrib);

/// The utimensat/futimens pair for the times that are given (UTIME_OMIT for the others);
/// false when neither is given.
bool TimespecsForTimes(const FileTime* aTime, const FileTime* mTime, struct timespec times[2]);

/// The permission bits (07777) an attribute word asks for, as SetFileAttrib applies them.
uint32_t ModeFromAttrib(uint32_t attrib, uint32_t currentMode);

/// The mode a new file gets from open(..., 0666): 0666 less the process's umask, read
/// without changing the mask (umask() would change it for every thread).
uint32_t NewFileMode();

/// mkdir with mode 0777 (less the umask).
[[nodiscard]] bool CreateFolder(UStringView path);
/// As CreateFolder, but an existing folder (links followed) counts as success.
[[nodiscard]] bool CreateFolderAcceptExisting(UStringView path);
/// Creates the folder and all its missing parents. A file in the way fails (EEXIST).
[[nodiscard]] bool CreateFolderTree(UStringView path);
/// rmdir.
[[nodiscard]] bool RemoveFolder(UStringView path);
/// Removes a folder with everything in it. A symbolic link (also one to a folder) is
/// unlinked and its target left alone; nothing is ever followed out of the tree. A folder
/// without owner read/write/search gets them before it is emptied. Every entry is tried;
/// the error of the last failed entry is the result. Not a folder: ENOTDIR.
[[nodiscard]] bool RemoveFolderTree(UStringView path);
/// unlink of a file (or link). The read-only attribute needs no clearing on Linux.
[[nodiscard]] bool DeleteFileForce(UStringView path);
/// Renames without ever replacing an existing destination (EEXIST then).
[[nodiscard]] bool MoveFile(UStringView from, UStringView to);
/// Creates the hard link `newPath` to the existing `existingPath`.
[[nodiscard]] bool CreateHardLink(UStringView newPath, UStringView existingPath);
/// Writes everything cached for the file system that holds `path` to its disk (syncfs), so
/// that what was written there survives a crash before something else is removed.
[[nodiscard]] bool SyncFileSystemOf(UStringView path);
