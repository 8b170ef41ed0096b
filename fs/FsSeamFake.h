#pragma once
// A seam for tests: every call goes to the disk unless a rule says it fails. A rule names
// the call, a piece of the path (or of the name, for calls relative to a folder) and the
// errno to fail with. Install it with ScopedFsSeam.
//
// Thread contract: rules are set up before the code under test runs; the fake itself
// may then be called from any thread.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fs/FsSeam.h"

class FsSeamFake final : public PosixFsSeam {
  public:
    enum class Op {
        Open,
        Statx,
        MkDir,
        Unlink,
        Rename,
        Link,
        Symlink,
        ReadLink,
        UTimens,
        ChMod,
        ListXattr,
        GetXattr,
        InotifyAddWatch,
        StatVfs
    };

    /// Calls of `op` whose path contains `pathPart` fail with `error`.
    void FailOn(Op op, std::string pathPart, int error) {
        m_rules.push_back(Rule{op, std::move(pathPart), error});
    }
    void Clear() { m_rules.clear(); }

    int Open(int dirFd, const char* path, int flags, mode_t mode) override {
        return Hit(Op::Open, path) ? -1 : PosixFsSeam::Open(dirFd, path, flags, mode);
    }
    int Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) override {
        return Hit(Op::Statx, path) ? -1 : PosixFsSeam::Statx(dirFd, path, flags, mask, out);
    }
    int MkDir(int dirFd, const char* path, mode_t mode) override {
        return Hit(Op::MkDir, path) ? -1 : PosixFsSeam::MkDir(dirFd, path, mode);
    }
    int Unlink(int dirFd, const char* path, int flags) override {
        return Hit(Op::Unlink, path) ? -1 : PosixFsSeam::Unlink(dirFd, path, flags);
    }
    int Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
               unsigned flags) override {
        return Hit(Op::Rename, oldPath)
                   ? -1
                   : PosixFsSeam::Rename(oldDir, oldPath, newDir, newPath, flags);
    }
    int Link(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override {
        return Hit(Op::Link, newPath) ? -1
                                      : PosixFsSeam::Link(oldDir, oldPath, newDir, newPath, flags);
    }
    int Symlink(const char* target, int dirFd, const char* path) override {
        return Hit(Op::Symlink, path) ? -1 : PosixFsSeam::Symlink(target, dirFd, path);
    }
    ssize_t ReadLink(int dirFd, const char* path, char* buf, size_t size) override {
        return Hit(Op::ReadLink, path) ? -1 : PosixFsSeam::ReadLink(dirFd, path, buf, size);
    }
    int UTimens(int dirFd, const char* path, const struct timespec times[2], int flags) override {
        return Hit(Op::UTimens, path) ? -1 : PosixFsSeam::UTimens(dirFd, path, times, flags);
    }
    int ChMod(int dirFd, const char* path, mode_t mode, int flags) override {
        return Hit(Op::ChMod, path) ? -1 : PosixFsSeam::ChMod(dirFd, path, mode, flags);
    }
    ssize_t ListXattr(const char* path, char* list, size_t size) override {
        return Hit(Op::ListXattr, path) ? -1 : PosixFsSeam::ListXattr(path, list, size);
    }
    ssize_t GetXattr(const char* path, const char* name, void* value, size_t size) override {
        return Hit(Op::GetXattr, name) ? -1 : PosixFsSeam::GetXattr(path, name, value, size);
    }
    int InotifyAddWatch(int inotifyFd, const char* path, uint32_t mask) override {
        return Hit(Op::InotifyAddWatch, path) ? -1
                                              : PosixFsSeam::InotifyAddWatch(inotifyFd, path, mask);
    }
    int StatVfs(const char* path, struct statvfs* out) override {
        return Hit(Op::StatVfs, path) ? -1 : PosixFsSeam::StatVfs(path, out);
    }

  private:
    struct Rule {
        Op op;
        std::string pathPart;
        int error;
    };

    bool Hit(Op op, const char* path) const {
        for (const Rule& r : m_rules) {
            if (r.op == op && path && std::strstr(path, r.pathPart.c_str())) {
                errno = r.error;
                return true;
            }
        }
        return false;
    }

    std::vector<Rule> m_rules;
};
