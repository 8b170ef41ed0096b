#pragma once
// Temporary folders and files that remove themselves when destroyed, unless released.
// Folder names are a name start ("tnO", "tnE") plus 8 upper-case hexadecimal digits, made
// under $TMPDIR (or "/tmp/") with mode 0700; file names are "prefix.tmp" or, when that is
// taken, "prefix.XXXXXXXX.tmp".
//
// Thread contract: one object is used by one thread at a time. Names mix the process id,
// the thread id and a millisecond clock, so threads creating names at once do not collide
// in practice, and a collision only costs another of the 100 attempts.
#include <cstdint>
#include <vector>

#include "base/UString.h"

class OutputFile;

/// "$TMPDIR/" or "/tmp/" (always ending in "/").
UString GetTempPath();

class TempFolder final {
  public:
    TempFolder() = default;
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Removes the folder owned so far, then creates "<temp path><nameStart>XXXXXXXX".
    [[nodiscard]] bool Create(UStringView nameStart);
    /// The folder path, without a trailing "/".
    const UString& GetPath() const { return m_path; }
    /// Stops owning the folder: it stays on disk.
    void Release() { m_mustBeRemoved = false; }
    /// Removes the folder with its contents now; true when nothing is owned afterwards.
    bool Remove();

  private:
    UString m_path;
    bool m_mustBeRemoved = false;
};

class TempFile final {
  public:
    TempFile() = default;
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /// Deletes the file owned so far, then creates "prefix.tmp" or "prefix.XXXXXXXX.tmp"
    /// (O_EXCL). `file`, when given, receives the open file.
    [[nodiscard]] bool Create(UStringView prefix, OutputFile* file = nullptr);
    /// Moves the file to `destination`; with `deleteDestination` a file (not a folder,
    /// links not followed) standing there is replaced in one step. After a successful move
    /// the object stops owning the file; after a failed one it still removes it.
    [[nodiscard]] bool MoveTo(UStringView destination, bool deleteDestination);
    const UString& GetPath() const { return m_path; }
    void Release() { m_mustBeRemoved = false; }
    bool Remove();

  private:
    UString m_path;
    bool m_mustBeRemoved = false;
};

/// The name core: creates a folder (`file` null and `isFolder`) or a file with a free name
/// below `prefix` in at most 100 attempts; `path` receives the name made.
[[nodiscard]] bool CreateTempName(UStringView prefix, bool isFolder, bool randomFirst,
                                  OutputFile* file, UString& path);

/// The start time (seconds since the epoch) of the earliest running program of this user
/// that makes such folders (tnFM, tnG), this process counted whatever its name.
int64_t EarliestProgramStart();

/// Leftover temporary folders in `tempPath` (ending in "/"): the names "tnO" or "tnE" plus
/// 8 upper-case hexadecimal digits that are folders (not links) of this user, last modified
/// and changed (mtime and ctime) before `startedAt`. The names carry no process id, so age is the
/// test: a folder older than every running program's start belongs to none of them.
std::vector<UString> FindLeftoverTempFolders(const UString& tempPath, int64_t startedAt);
