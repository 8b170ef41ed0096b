#pragma once
// Whole small files: reading one into memory with a size limit, and replacing one's whole
// content so that readers see either the old or the new bytes (the bytes go to a fresh
// temporary file beside the target, which is renamed over it; nothing is half-written on
// failure and the temporary file is removed again).
//
// Thread contract: free functions, callable from any thread; writers of the same path
// each get their own temporary file, the last rename wins. Failures leave errno.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/UString.h"

enum class ReadFileResult { Ok, Missing, TooLarge, Failed };

/// Reads a regular file of at most `maxSize` bytes (a fifo or device is Failed and never
/// blocks; a file that grows past the limit while read is TooLarge). `st`, when given,
/// receives the status of the open file.
[[nodiscard]] ReadFileResult ReadWholeFile(UStringView path, uint64_t maxSize, std::string& out,
                                           struct stat* st = nullptr);

struct AtomicWriteOptions {
    /// Permission bits given to the file; without them a file that exists keeps its own
    /// and a new one gets 0666 less the umask.
    bool forceMode = false;
    mode_t mode = 0600;
    /// fsync the file before the rename and the folder after it.
    bool sync = false;
    /// Called after the temporary file is complete, just before the rename (tests use it
    /// to change the target in between).
    std::function<void()> beforeRename;
};

/// Writes `bytes` as the new content of `path`. `written`, when given, receives the
/// status of the new file (taken before the rename, which keeps inode and times).
[[nodiscard]] bool WriteFileAtomic(UStringView path, std::string_view bytes,
                                   const AtomicWriteOptions& options = {},
                                   struct stat* written = nullptr);
