#pragma once
// The tool's side of the file-list hand-over: the list reference of the command line,
// the shared block it names, and the semaphore that tells the program the list was read.
//
// Thread contract: free functions, callable from any thread.
#include <cstdint>
#include <vector>

#include "base/HResult.h"
#include "base/UString.h"

struct ToolListReference {
    UString mapName;  // "tnMapN"
    uint64_t bytes = 0;
    UString eventName;  // "tnEventN"
};

/// Parses "#tnMapN:bytes:tnEventN" (the text after "-i" or "-ai"). The names must be
/// "tnMap"/"tnEvent" followed by decimal digits, so that no other object can be named.
[[nodiscard]] bool ParseListReference(UStringView text, ToolListReference& out);

/// Checks and splits a block: an even size of at least 2 bytes, a zero first unit, every
/// path ended by a zero, valid UTF-16, no empty path. False with `error` set otherwise.
[[nodiscard]] bool SplitFileListBlock(const char16_t* units, size_t count,
                                      std::vector<UString>& paths, UString& error);

/// Reads the block the reference names and posts its semaphore. The semaphore must exist
/// (checked before anything is read); it is posted also when the block is bad, so that
/// the program stops waiting. False with `error` set on any failure.
[[nodiscard]] bool ReadSharedFileList(const ToolListReference& ref, std::vector<UString>& paths,
                                      UString& error);
