#pragma once
// The one door to the disk. Every system call of this layer that takes a path goes
// through the current IFsSeam, so that tests can inject failures (access denied, watch
// limits, ...) even when they run as root. The production implementation forwards each
// call to the kernel with nothing in between, so the enumeration hot path pays one
// indirect call per entry and nothing else.
//
// Thread contract: the seam functions themselves are thread-safe exactly as the system
// calls are. Installing another seam (ScopedFsSeam) is done by a test before it starts
// threads and undone after they ended.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>

/// The system calls of this layer. Each returns what the call returns and leaves errno.
class IFsSeam {
  public:
    virtual ~IFsSeam() = default;
    virtual int Open(int dirFd, const char* path, int flags, mode_t mode) = 0;
    virtual int Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) = 0;
    virtual int MkDir(int dirFd, const char* path, mode_t mode) = 0;
    /// unlinkat: flags 0 or AT_REMOVEDIR.
    virtual int Unlink(int dirFd, const char* path, int flags) = 0;
    /// renameat2 with flags such as RENAME_NOREPLACE.
    virtual int Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
                       unsigned flags) = 0;
    virtual int Link(int oldDir, const char* oldPath, int newDir, const char* newPath,
                     int flags) = 0;
    virtual int Symlink(const char* target, int dirFd, const char* path) = 0;
    virtual ssize_t ReadLink(int dirFd, const char* path, char* buf, size_t size) = 0;
    virtual int UTimens(int dirFd, const char* path, const struct timespec times[2], int flags) = 0;
    virtual int ChMod(int dirFd, const char* path, mode_t mode, int flags) = 0;
    virtual ssize_t ListXattr(const char* path, char* list, size_t size) = 0;
    virtual ssize_t GetXattr(const char* path, const char* name, void* value, size_t size) = 0;
    virtual int InotifyAddWatch(int inotifyFd, const char* path, uint32_t mask) = 0;
    virtual int StatVfs(const char* path, struct statvfs* out) = 0;

    // Calls on open descriptors, used by the copy engine. They have default bodies that go
    // straight to the kernel, so seams written before them keep working unchanged.
    virtual ssize_t Read(int fd, void* buf, size_t size);
    virtual ssize_t Write(int fd, const void* buf, size_t size);
    /// pread/pwrite.
    virtual ssize_t ReadAt(int fd, void* buf, size_t size, off_t offset);
    virtual ssize_t WriteAt(int fd, const void* buf, size_t size, off_t offset);
    /// copy_file_range with explicit offsets.
    virtual ssize_t CopyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                                  size_t size);
    /// ioctl(destFd, FICLONE, srcFd): the destination shares the source's blocks.
    virtual int Clone(int destFd, int srcFd);
    virtual off_t Seek(int fd, off_t offset, int whence);
    virtual int Truncate(int fd, off_t size);
    virtual int FChMod(int fd, mode_t mode);
    /// futimens.
    virtual int FUTimens(int fd, const struct timespec times[2]);
    virtual ssize_t FListXattr(int fd, char* list, size_t size);
    virtual ssize_t FGetXattr(int fd, const char* name, void* value, size_t size);
    virtual int FSetXattr(int fd, const char* name, const void* value, size_t size, int flags);
    /// setxattr on a path (links followed).
    virtual int SetXattr(const char* path, const char* name, const void* value, size_t size,
                         int flags);
};

/// Forwards every call to the kernel. Not final: fakes derive from it and override the
/// calls they want to break.
class PosixFsSeam : public IFsSeam {
  public:
    int Open(int dirFd, const char* path, int flags, mode_t mode) override;
    int Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) override;
    int MkDir(int dirFd, const char* path, mode_t mode) override;
    int Unlink(int dirFd, const char* path, int flags) override;
    int Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
               unsigned flags) override;
    int Link(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override;
    int Symlink(const char* target, int dirFd, const char* path) override;
    ssize_t ReadLink(int dirFd, const char* path, char* buf, size_t size) override;
    int UTimens(int dirFd, const char* path, const struct timespec times[2], int flags) override;
    int ChMod(int dirFd, const char* path, mode_t mode, int flags) override;
    ssize_t ListXattr(const char* path, char* list, size_t size) override;
    ssize_t GetXattr(const char* path, const char* name, void* value, size_t size) override;
    int InotifyAddWatch(int inotifyFd, const char* path, uint32_t mask) override;
    int StatVfs(const char* path, struct statvfs* out) override;
};

namespace fs_detail {
extern IFsSeam* g_currentSeam;
}

/// The seam in force (the POSIX one unless a test installed another).
inline IFsSeam& Fs() {
    return *fs_detail::g_currentSeam;
}

/// Installs a seam for the lifetime of the object; restores the previous one after.
class ScopedFsSeam final {
  public:
    explicit ScopedFsSeam(IFsSeam& seam) : m_previous(fs_detail::g_currentSeam) {
        fs_detail::g_currentSeam = &seam;
    }
    ~ScopedFsSeam() { fs_detail::g_currentSeam = m_previous; }
    ScopedFsSeam(const ScopedFsSeam&) = delete;
    ScopedFsSeam& operator=(const ScopedFsSeam&) = delete;

  private:
    IFsSeam* m_previous;
};
