#pragma once
// A seam for the copy engine's tests: calls go to the disk unless a rule breaks them. A
// rule names a call, a piece of the path (for calls on descriptors: of the path the
// descriptor was opened with) and the errno to fail with; data calls may first let a
// number of bytes through, so a disk can fill up in the middle of a file.
//
// Thread contract: rules are set up before the code under test runs; the seam may then
// be called from any thread.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fs/FsSeam.h"

class CopyFaultSeam final : public PosixFsSeam {
  public:
    enum class Op {
        Open,
        Statx,
        MkDir,
        Unlink,
        Rename,
        Link,
        Symlink,
        Data,
        CopyRange,
        Clone,
        SetXattr
    };

    /// Calls of `op` on paths containing `pathPart` (ending with it when it ends in "$") fail with
    /// `error`; for Data (writes and copy_file_range into such a file) after `bytesFirst` bytes
    /// went through.
    void FailOn(Op op, std::string pathPart, int error, uint64_t bytesFirst = 0) {
        m_rules.push_back(Rule{op, std::move(pathPart), error, bytesFirst});
    }
    /// Number of calls of `op` that were broken.
    int Hits(Op op) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_hits.find(op);
        return it == m_hits.end() ? 0 : it->second;
    }

    int Open(int dirFd, const char* path, int flags, mode_t mode) override {
        if (Hit(Op::Open, Full(dirFd, path)))
            return -1;
        const int fd = PosixFsSeam::Open(dirFd, path, flags, mode);
        if (fd >= 0) {
            std::string full = Full(dirFd, path);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fdPaths[fd] = std::move(full);
            m_written[fd] = 0;
        }
        return fd;
    }
    int Statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) override {
        return Hit(Op::Statx, Full(dirFd, path))
                   ? -1
                   : PosixFsSeam::Statx(dirFd, path, flags, mask, out);
    }
    int MkDir(int dirFd, const char* path, mode_t mode) override {
        return Hit(Op::MkDir, Full(dirFd, path)) ? -1 : PosixFsSeam::MkDir(dirFd, path, mode);
    }
    int Unlink(int dirFd, const char* path, int flags) override {
        return Hit(Op::Unlink, Full(dirFd, path)) ? -1 : PosixFsSeam::Unlink(dirFd, path, flags);
    }
    int Rename(int oldDir, const char* oldPath, int newDir, const char* newPath,
               unsigned flags) override {
        return Hit(Op::Rename, Full(oldDir, oldPath))
                   ? -1
                   : PosixFsSeam::Rename(oldDir, oldPath, newDir, newPath, flags);
    }
    int Link(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) override {
        return Hit(Op::Link, Full(newDir, newPath))
                   ? -1
                   : PosixFsSeam::Link(oldDir, oldPath, newDir, newPath, flags);
    }
    int Symlink(const char* target, int dirFd, const char* path) override {
        return Hit(Op::Symlink, Full(dirFd, path)) ? -1 : PosixFsSeam::Symlink(target, dirFd, path);
    }
    ssize_t Write(int fd, const void* buf, size_t size) override {
        return DataHit(fd, size) ? -1 : Count(fd, IFsSeam::Write(fd, buf, size));
    }
    ssize_t WriteAt(int fd, const void* buf, size_t size, off_t offset) override {
        return DataHit(fd, size) ? -1 : Count(fd, IFsSeam::WriteAt(fd, buf, size, offset));
    }
    ssize_t CopyFileRange(int inFd, off_t* inOffset, int outFd, off_t* outOffset,
                          size_t size) override {
        return DataHit(outFd, size) || Hit(Op::CopyRange, FdPath(outFd))
                   ? -1
                   : Count(outFd, IFsSeam::CopyFileRange(inFd, inOffset, outFd, outOffset, size));
    }
    int Clone(int destFd, int srcFd) override {
        return Hit(Op::Clone, FdPath(destFd)) ? -1 : IFsSeam::Clone(destFd, srcFd);
    }
    int SetXattr(const char* path, const char* name, const void* value, size_t size,
                 int flags) override {
        return Hit(Op::SetXattr, path) ? -1 : IFsSeam::SetXattr(path, name, value, size, flags);
    }

  private:
    struct Rule {
        Op op;
        std::string pathPart;
        int error;
        uint64_t bytesFirst;
    };

    std::string FdPath(int fd) const {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_fdPaths.find(fd);
            if (it != m_fdPaths.end())
                return it->second;
        }
        // Opened before the seam was installed: ask the kernel.
        char buf[4096];
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    std::string Full(int dirFd, const char* path) const {
        std::string p = path ? path : "";
        if (dirFd == AT_FDCWD || (!p.empty() && p[0] == '/'))
            return p;
        std::string folder = FdPath(dirFd);
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        return folder + p;
    }
    /// A piece ending in "$" must end the path.
    static bool Matches(const std::string& path, const std::string& part) {
        if (!part.empty() && part.back() == '$') {
            const size_t n = part.size() - 1;
            return path.size() >= n && path.compare(path.size() - n, n, part, 0, n) == 0;
        }
        return path.find(part) != std::string::npos;
    }
    bool Hit(Op op, const std::string& path) const {
        for (const Rule& r : m_rules)
            if (r.op == op && Matches(path, r.pathPart)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_hits[op]++;
                errno = r.error;
                return true;
            }
        return false;
    }
    bool DataHit(int fd, size_t) const {
        const std::string path = FdPath(fd);
        for (const Rule& r : m_rules)
            if (r.op == Op::Data && Matches(path, r.pathPart)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_written.find(fd);
                if (it != m_written.end() && it->second < r.bytesFirst)
                    return false;
                m_hits[Op::Data]++;
                errno = r.error;
                return true;
            }
        return false;
    }
    ssize_t Count(int fd, ssize_t n) {
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written[fd] += uint64_t(n);
        }
        return n;
    }

    std::vector<Rule> m_rules;
    mutable std::mutex m_mutex;
    std::map<int, std::string> m_fdPaths;
    mutable std::map<int, uint64_t> m_written;
    mutable std::map<Op, int> m_hits;
};
