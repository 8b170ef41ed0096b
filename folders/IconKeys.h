#pragma once
// Icon indexes handed out by folders (IFolderIcons) stand for icon keys: "__DIR__" for a
// folder, "." + extension for a file, "__FILE__" for a file without one and "__FILE__.001"
// for a file whose extension is digits only. The view maps a
// key to a real icon once and caches it by index. Thread-safe.
#include <cstdint>

#include "base/UString.h"

/// The index of a key, allocated on first use; the same key always gives the same index.
int32_t IconIndexForKey(UStringView key);
/// The key of an index, empty for an unknown index.
UString IconKeyForIndex(int32_t index);
/// The key of an item by its name and folder flag.
UString IconKeyForItem(UStringView name, bool isFolder);
