/*
 * Answers questions about a file system from a single statvfs result. Both public functions go
 * through StatVfsPath and fill their output only after it succeeded, so a failure leaves the
 * caller's value as it was.
 */
#include "fs/Volume.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

bool StatVfsPath(UStringView path, struct statvfs& st) {
    const std::string disk = UToUtf8(path);
    if (Fs().StatVfs(disk.c_str(), &st) == 0)
        return true;
    if (errno != ENAMETOOLONG)
        return false;
    const int fd = OpenPathFd(disk, true);
    if (fd < 0)
        return false;
    const int r = Fs().StatVfs(ProcFdPath(fd).c_str(), &st);
    // Closing the descriptor may overwrite errno, and callers need the one from the query.
    const int err = errno;
    ::close(fd);
    errno = err;
    return r == 0;
}

}  // namespace

bool GetVolumeSpace(UStringView path, VolumeSpace& space) {
    struct statvfs st;
    if (!StatVfsPath(path, st))
        return false;
    space.clusterSize = st.f_frsize;
    // Widening before the multiplication keeps the product in 64 bits: 2000000 blocks of 4096
    // bytes give 8192000000, which 32 bits cannot hold.
    space.total = uint64_t(st.f_blocks) * st.f_frsize;
    space.free = uint64_t(st.f_bavail) * st.f_frsize;
    return true;
}

bool GetMaxComponentLength(UStringView path, uint32_t& length) {
    struct statvfs st;
    if (!StatVfsPath(path, st))
        return false;
    length = uint32_t(st.f_namemax);
    return true;
}
