/*
 * Opens a folder as a bare descriptor or wraps that descriptor in a readdir stream, which then
 * owns it, so a caller closes only one of the two.
 */
#include "fs/FolderFd.h"

#include <fcntl.h>
#include <unistd.h>

#include "fs/FsSeam.h"
#include "fs/LongPath.h"

int OpenFolderFd(UStringView path, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    return CallWithRetry(UToUtf8(path), [&](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, flags, 0);
    });
}

DIR* OpenFolderListing(UStringView path, bool followLink) {
    const int fd = OpenFolderFd(path, followLink);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // close() may overwrite errno, so the fdopendir error is kept across it.
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return dir;
}
