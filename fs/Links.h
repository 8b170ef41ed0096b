#pragma once
// Links on the disk. Every kind of link is a symlink: a junction is a symlink to an
// absolute folder path. Reading a link gives a WSL record built from readlink, so the
// record functions of Reparse.h show disk links as well as links from archives.
//
// Thread contract: free functions, callable from any thread. Failures return false and
// leave errno (or the record's parse error).
#include "base/UString.h"
#include "fs/Reparse.h"

/// The link's target bytes (readlink, at most 4095 bytes).
[[nodiscard]] bool ReadSymlinkTarget(UStringView path, std::string& target);
/// A WSL record with the link's target; EINVAL when the path is not a symlink.
[[nodiscard]] bool ReadReparseData(UStringView path, ReparseBuffer& record);
/// Makes `path` the link the record describes. An existing item must be of the asked kind
/// (`isFolder`), else ENOTDIR; an empty folder, an empty file or a link standing there is
/// replaced, anything else fails with ENOTEMPTY. Missing parents are created. Symbolic
/// link and junction targets have their "\" turned into "/"; a junction needs a target
/// starting with "/".
[[nodiscard]] bool WriteReparseData(UStringView path, bool isFolder, const uint8_t* record,
                                    size_t size);
/// Removes the link and leaves an empty folder (link to a folder) or empty file in its place.
[[nodiscard]] bool RemoveReparseData(UStringView path);
/// Reads the link, parses and rebuilds its record; see ReproduceCheckRecord.
[[nodiscard]] bool ReproduceCheck(UStringView path, ReparseData& parsed, UString& message);
