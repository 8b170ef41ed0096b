#include "fs/FsSeam.h"

#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace fs_detail {
namespace {
PosixFsSeam g_posixSeam;
}
IFsSeam* g_currentSeam = &g_posixSeam;
}  // namespace fs_detail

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
