#pragma once
// Volume queries through statvfs.
//
// Thread contract: free functions, callable from any thread.
#include <cstdint>

#include "base/UString.h"

struct VolumeSpace {
    uint64_t total = 0;        // f_blocks * f_frsize
    uint64_t free = 0;         // f_bavail * f_frsize: what this user can still write
    uint64_t clusterSize = 0;  // f_frsize
};

/// The space of the file system holding `path`.
[[nodiscard]] bool GetVolumeSpace(UStringView path, VolumeSpace& space);
/// The longest name the file system holding `path` takes (f_namemax).
[[nodiscard]] bool GetMaxComponentLength(UStringView path, uint32_t& length);
