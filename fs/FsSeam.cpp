/*
 * Supplies the kernel side of the seam and the pointer through which Fs() finds the seam in force.
 * The path calls are implemented in PosixFsSeam, the descriptor calls and SetXattr as default
 * bodies in IFsSeam itself. A seam derived straight from IFsSeam therefore inherits the latter,
 * and FsSeamFake, which does not override them, sends them to the disk. Results and errno pass
 * through untouched, because callers choose fallbacks by them.
 */
#include "fs/FsSeam.h"

#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace fs_detail {
namespace {
PosixFsSeam g_posixSeam;
}
// Must not be null, since Fs() dereferences it unchecked. ScopedFsSeam swaps it and puts the old
// value back, so nested scopes must end in reverse order.
IFsSeam* g_currentSeam = &g_posixSeam;
}  // namespace fs_detail

// `mode` matters only when the flags can create a file; the folder opens pass 0.
int PosixFsSeam::Open(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
}
int PosixFsSeam::Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) {
    return ::statx(dirFd, path, flags, mask, out);
}
int PosixFsSeam::MkDir(int dirFd, const char* path, mode_t mode) {
    return ::mkdirat(dirFd, path, mode);
}
int PosixFsSeam::Unlink(int dirFd, const char* path, int flags) {
    return ::unlinkat(dirFd, path, flags);
}
// Flags the file system does not support come back as an error such as EINVAL, which MoveFile
// takes as its cue to try a hard link.
int PosixFsSeam::Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
                        unsigned flags) {
    return ::renameat2(oldDir, oldPath, newDir, newPath, flags);
}
int PosixFsSeam::Link(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
    return ::linkat(oldDir, oldPath, newDir, newPath, flags);
}
int PosixFsSeam::Symlink(const char* target, int dirFd, const char* path) {
    return ::symlinkat(target, dirFd, path);
}
// The kernel adds no terminating zero and cuts a long target silently, so callers must go by the
// returned length.
ssize_t PosixFsSeam::ReadLink(int dirFd, const char* path, char* buf, size_t size) {
    return ::readlinkat(dirFd, path, buf, size);
}
int PosixFsSeam::UTimens(int dirFd, const char* path, const struct timespec times[2], int flags) {
    return ::utimensat(dirFd, path, times, flags);
}
int PosixFsSeam::ChMod(int dirFd, const char* path, mode_t mode, int flags) {
    return ::fchmodat(dirFd, path, mode, flags);
}
ssize_t PosixFsSeam::ListXattr(const char* path, char* list, size_t size) {
    return ::listxattr(path, list, size);
}
ssize_t PosixFsSeam::GetXattr(const char* path, const char* name, void* value, size_t size) {
    return ::getxattr(path, name, value, size);
}
int PosixFsSeam::InotifyAddWatch(int inotifyFd, const char* path, uint32_t mask) {
    return ::inotify_add_watch(inotifyFd, path, mask);
}
int PosixFsSeam::StatVfs(const char* path, struct statvfs* out) {
    return ::statvfs(path, out);
}

// May return fewer bytes than asked for, as may the other transfer calls below; looping is left to
// the caller.
ssize_t IFsSeam::Read(int fd, void* buf, size_t size) {
    return ::read(fd, buf, size);
}
ssize_t IFsSeam::Write(int fd, const void* buf, size_t size) {
    return ::write(fd, buf, size);
}
ssize_t IFsSeam::ReadAt(int fd, void* buf, size_t size, off_t offset) {
    return ::pread(fd, buf, size, offset);
}
ssize_t IFsSeam::WriteAt(int fd, const void* buf, size_t size, off_t offset) {
    return ::pwrite(fd, buf, size, offset);
}
// Given offset pointers are advanced by the bytes copied and the descriptors' own positions stay
// put.
ssize_t IFsSeam::CopyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                               size_t size) {
    return ::copy_file_range(inFd, inOffset, outFd, outOffset, size, 0);
}
// The destination comes first, as in the ioctl itself.
int IFsSeam::Clone(int destFd, int srcFd) {
    return ::ioctl(destFd, FICLONE, srcFd);
}
off_t IFsSeam::Seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int IFsSeam::Truncate(int fd, off_t size) {
    return ::ftruncate(fd, size);
}
int IFsSeam::FChMod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int IFsSeam::FUTimens(int fd, const struct timespec times[2]) {
    return ::futimens(fd, times);
}
ssize_t IFsSeam::FListXattr(int fd, char* list, size_t size) {
    return ::flistxattr(fd, list, size);
}
ssize_t IFsSeam::FGetXattr(int fd, const char* name, void* value, size_t size) {
    return ::fgetxattr(fd, name, value, size);
}
int IFsSeam::FSetXattr(int fd, const char* name, const void* value, size_t size, int flags) {
    return ::fsetxattr(fd, name, value, size, flags);
}
int IFsSeam::SetXattr(const char* path, const char* name, const void* value, size_t size,
                      int flags) {
    return ::setxattr(path, name, value, size, flags);
}
