#pragma once
// Opening a folder for callers that list it themselves (readdir and *at calls relative to
// the folder), with paths of any length and through the seam.
//
// Thread contract: free functions, callable from any thread. The caller owns what is
// returned (close / closedir). Failures leave errno.
#include <dirent.h>

#include "base/UString.h"

/// open(O_RDONLY | O_DIRECTORY | O_CLOEXEC), with O_NOFOLLOW unless `followLink`.
/// -1 on failure.
int OpenFolderFd(UStringView path, bool followLink = true);
/// The folder as a listing (fdopendir of OpenFolderFd); null on failure.
DIR* OpenFolderListing(UStringView path, bool followLink = true);
