/*
 * Copies files, links and folder metadata through descriptors and names relative to open folders.
 * CopyRegularFile opens the source, creates the target and hands both to FillCopyTarget, which
 * first tries to clone the blocks and otherwise lets DataMover copy the data range by range. Mode,
 * attributes and times follow the data. Keep comes last, so a return before it leaves the target
 * marked for removal by its destructor. The threads of one operation share only CopyControl,
 * through which they stop each other and pass on whether cloning works.
 */
#include "fs/FileCopier.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

constexpr size_t kCopyChunk = size_t(4) << 20;    // one copy_file_range call, one progress step
constexpr size_t kBufferChunk = size_t(1) << 20;  // read/write fallback
constexpr mode_t kKeptModeBits = 01777;           // set-id bits are not carried over to a new owner

// Errors that say the call cannot be done for these files, as opposed to failing midway. The
// callers set some apart: CopyRange does not fall back on EPERM, and EXDEV does not switch cloning
// off.
bool IsUnsupported(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == ENOSYS ||
           error == EXDEV || error == EBADF || error == EPERM;
}

/// Errors that belong to the destination when a call moves data between both files.
bool IsDestError(int error) {
    // copy_file_range gives one errno for two files. What is not listed here, such as EIO, is put
    // down to the source.
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS ||
           error == EACCES;
}

struct timespec ToTs(const struct statx_timestamp& t) {
    struct timespec ts;
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return ts;
}

/// Moves [offset, end) or, with end = -1, up to the end of the source. Returns false with
/// result filled on failure or stop.
class DataMover final {
  public:
    DataMover(int src, int dest, uint64_t size, CopyControl& control, IChunkProgress* progress,
              FileCopyResult& result)
        : m_src(src),
          m_dest(dest),
          m_size(size),
          m_control(control),
          m_progress(progress),
          m_result(result) {}

    // Source and destination offsets start equal, so data lands where it stood and skipped holes
    // stay unwritten. A 10 MiB range is asked for as 4, 4 and 2 MiB; a call that moves less just
    // leads to more rounds.
    bool CopyRange(off_t offset, off_t end) {
        off_t in = offset, out = offset;
        while (end < 0 || in < end) {
            const size_t want =
                end < 0 ? kCopyChunk : size_t(std::min<off_t>(end - in, off_t(kCopyChunk)));
            ssize_t n;
            if (m_useCopyRange) {
                // Nothing else in this branch moves in and out: the call itself has to advance
                // both by what it copied.
                n = Fs().CopyFileRange(m_src, &in, m_dest, &out, want);
                // The switch to reading and writing is allowed only before any data has moved, and
                // then holds for the rest of the file. Later errors are real failures.
                if (n < 0 && !m_movedAny && IsUnsupported(errno) && errno != EPERM) {
                    m_useCopyRange = false;  // the file systems cannot do it: copy by hand
                    continue;
                }
                if (n < 0)
                    return Fail(IsDestError(errno) ? CopySide::Dest : CopySide::Source, errno);
            } else {
                // Allocated on first use, since most of the paths through here need no buffer when
                // copy_file_range works.
                if (m_buffer.empty())
                    m_buffer.resize(kBufferChunk);
                n = Fs().ReadAt(m_src, m_buffer.data(), std::min(want, m_buffer.size()), in);
                if (n < 0)
                    return Fail(CopySide::Source, errno);
                // A write may take less than it was given, so the rest is offered again. Zero
                // bytes written counts as a full disk, because retrying could loop forever.
                for (ssize_t w = 0; w < n;) {
                    const ssize_t k = Fs().WriteAt(m_dest, m_buffer.data() + w, size_t(n - w), out);
                    if (k < 0)
                        return Fail(CopySide::Dest, errno);
                    if (k == 0)
                        return Fail(CopySide::Dest, ENOSPC);
                    w += k;
                    out += k;
                }
                in += n;
            }
            // With end = -1 this is the normal way out, and CopyRange still reports success.
            if (n == 0)
                break;  // the source ended early (it shrank)
            m_movedAny = true;
            m_result.bytes += uint64_t(n);
            // The end of the furthest data written; FillCopyTarget compares it with the source
            // size to find a hole at the end.
            m_high = std::max<uint64_t>(m_high, uint64_t(out));
            if (!Step())
                return false;
        }
        return true;
    }

    // Runs after each chunk, so a stop request waits for one chunk at most. The total passed on is
    // never below the bytes done, even when the source has grown.
    bool Step() {
        if (m_control.stop.load(std::memory_order_relaxed))
            return Fail(CopySide::Stopped, ECANCELED);
        if (m_progress && !m_progress->OnChunk(m_result.bytes, std::max(m_size, m_result.bytes)))
            return Fail(CopySide::Stopped, ECANCELED);
        return true;
    }

    uint64_t High() const { return m_high; }

  private:
    bool Fail(CopySide side, int error) {
        m_result.side = side;
        m_result.error = error;
        return false;
    }

    int m_src, m_dest;
    uint64_t m_size;
    CopyControl& m_control;
    IChunkProgress* m_progress;
    FileCopyResult& m_result;
    bool m_useCopyRange = true;
    bool m_movedAny = false;
    uint64_t m_high = 0;
    std::vector<char> m_buffer;
};

/// The umask, read once without changing it (umask(2) would change it for every thread);
/// 07777 when it cannot be read, so that every mode is set explicitly.
mode_t ProcessUmask() {
    // Initialised once, even with several threads calling. A line "Umask:" followed by 0022 is
    // read as octal and gives 022; strtoul skips the blank in between.
    static const mode_t mask = [] {
        mode_t m = 07777;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    m = mode_t(std::strtoul(line + 6, nullptr, 8));
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

FileCopyResult Failed(CopySide side, int error) {
    FileCopyResult r;
    r.side = side;
    r.error = error;
    return r;
}

}  // namespace

// Must not be given the descriptor it already holds, which would be closed and then stored.
void UniqueFd::Reset(int fd) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int OpenFolderFd(const std::string& path) {
    return CallWithRetry(path, [](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    });
}

void CopyUserXattrs(int srcFd, int destFd) {
    char small[1024];
    std::vector<char> large;
    // A list that fits the stack buffer needs no allocation; ERANGE means it did not, and the size
    // is asked for. If the list grows again before the second read, the attributes are left out.
    ssize_t n = Fs().FListXattr(srcFd, small, sizeof small);
    const char* list = small;
    if (n < 0 && errno == ERANGE) {
        const ssize_t need = Fs().FListXattr(srcFd, nullptr, 0);
        if (need <= 0)
            return;
        large.resize(size_t(need));
        n = Fs().FListXattr(srcFd, large.data(), large.size());
        list = large.data();
    }
    if (n <= 0)
        return;
    std::vector<char> value;
    // The names lie one after another, each ended by a zero byte: "user.a" takes 7 bytes, so the
    // next name starts at offset 7.
    for (const char* name = list; name < list + n; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        ssize_t size = Fs().FGetXattr(srcFd, name, nullptr, 0);
        if (size < 0)
            continue;
        // The spare byte keeps the size above zero for an empty value, as a zero size would only
        // ask for the length again.
        value.resize(size_t(size) + 1);
        size = Fs().FGetXattr(srcFd, name, value.data(), value.size());
        if (size < 0)
            continue;
        (void)Fs().FSetXattr(destFd, name, value.data(), size_t(size), 0);
    }
}

bool OpenCopySource(int srcDir, const char* srcName, CopySource& out) {
    const int openFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = Fs().Open(srcDir, srcName, openFlags | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM)  // O_NOATIME is for the owner only
        fd = Fs().Open(srcDir, srcName, openFlags, 0);
    if (fd < 0)
        return false;
    out.fd.Reset(fd);
    // Asks the open descriptor and not the name, so the type checked below is that of the file
    // that will be read, even if the name now leads elsewhere.
    if (Fs().Statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &out.st) != 0) {
        // Closing may change errno, which the caller reads.
        const int error = errno;
        out.fd.Reset();
        errno = error;
        return false;
    }
    if (!S_ISREG(out.st.stx_mode)) {
        out.fd.Reset();
        errno = EINVAL;
        return false;
    }
    return true;
}

FileCopyResult CopyRegularFile(int srcDir, const char* srcName, int destDir, const char* destName,
                               CopyControl& control, IChunkProgress* progress) {
    CopySource source;
    if (!OpenCopySource(srcDir, srcName, source))
        return Failed(CopySide::Source, errno);
    return CopyOpenFile(source, destDir, destName, control, progress);
}

void CopyTarget::Close() {
    // Removal goes by name, so m_dir must still be open here. After a move or an earlier Close the
    // descriptor is invalid and nothing is removed.
    if (m_fd.Valid() && !m_kept)
        (void)Fs().Unlink(m_dir, m_name.c_str(), 0);
    m_fd.Reset();
}

bool CopyTarget::Create(int destDir, const char* destName, const CopySource& source) {
    const mode_t mode = source.st.stx_mode & 0777;
    const int fd =
        Fs().Open(destDir, destName, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
    // m_fd stays unset on failure, so Close never removes an item that already stood under this
    // name.
    if (fd < 0)
        return false;
    m_fd.Reset(fd);
    m_dir = destDir;
    m_name = destName;
    return true;
}

FileCopyResult CopyOpenFile(const CopySource& source, int destDir, const char* destName,
                            CopyControl& control, IChunkProgress* progress) {
    // Lives only for this call: its destructor removes the file on each failed return, and Keep
    // prevents that on success.
    CopyTarget target;
    if (!target.Create(destDir, destName, source))
        return Failed(CopySide::Dest, errno);
    return FillCopyTarget(source, target, control, progress);
}

FileCopyResult FillCopyTarget(const CopySource& source, CopyTarget& out, CopyControl& control,
                              IChunkProgress* progress) {
    const UniqueFd& src = source.fd;
    const struct statx& st = source.st;
    const mode_t mode = st.stx_mode & kKeptModeBits;
    FileCopyResult result;
    result.size = st.stx_size;
    DataMover mover(src.Get(), out.Fd(), st.stx_size, control, progress, result);
    bool cloned = false;
    // A value of -1, set by any thread of the operation, saves the others a useless attempt.
    if (st.stx_size > 0 && control.clone.load(std::memory_order_relaxed) >= 0) {
        if (Fs().Clone(out.Fd(), src.Get()) == 0) {
            control.clone.store(1, std::memory_order_relaxed);
            cloned = true;
            result.bytes = st.stx_size;
            // A clone counts as one chunk: progress hears the full size once and can still stop
            // the copy.
            if (!mover.Step())
                return result;
        } else if (errno != EXDEV && IsUnsupported(errno)) {
            control.clone.store(-1, std::memory_order_relaxed);
        }
    }
    // st_blocks counts units of 512 bytes. A 1 MiB file with 8 blocks holds 4096 bytes and is
    // sparse; with 2048 blocks it is full and is copied in one range.
    if (!cloned) {
        // Holes are looked for only where the block count says that some exist.
        const bool sparse = uint64_t(st.stx_blocks) * 512 < st.stx_size;
        bool ok = true;
        if (!sparse) {
            ok = mover.CopyRange(0, off_t(st.stx_size));  // the size at open, as it was counted
        } else {
            off_t pos = 0;
            while (ok) {
                // Walks from one stretch of data to the next. With data in the first 4096 bytes of
                // a 1 MiB file, it copies 0 to 4096, then gets ENXIO and stops. If the file system
                // cannot seek this way, the rest is copied as plain data.
                const off_t data = Fs().Seek(src.Get(), pos, SEEK_DATA);
                if (data < 0) {
                    if (errno != ENXIO)  // ENXIO: no data beyond pos
                        ok = mover.CopyRange(pos, -1);
                    break;
                }
                off_t hole = Fs().Seek(src.Get(), data, SEEK_HOLE);
                if (hole < 0)
                    hole = -1;
                ok = mover.CopyRange(data, hole);
                if (hole < 0)
                    break;
                pos = hole;
            }
            // A hole at the end was never written, so the file is extended to its full size here;
            // in the example above from 4096 bytes to 1 MiB.
            if (ok && mover.High() < st.stx_size &&
                Fs().Truncate(out.Fd(), off_t(st.stx_size)) != 0)
                return Failed(CopySide::Dest, errno);
        }
        if (!ok)
            return result;
        // An empty file has no chunk, so progress and the stop flag get their one turn here.
        if (st.stx_size == 0 && !mover.Step())
            return result;
    }

    // A source mode of 0664 under umask 022 was created as 0644 and is set again; 0644 lost
    // nothing and saves the call.
    if ((mode & ~ProcessUmask()) != mode)  // the umask took bits away at the create
        (void)Fs().FChMod(out.Fd(), mode);
    CopyUserXattrs(src.Get(), out.Fd());
    // Set after the data, because writing would move the modification time. Unlike the mode and
    // attributes, times that cannot be set fail the copy.
    const struct timespec times[2] = {ToTs(st.stx_atime), ToTs(st.stx_mtime)};
    if (Fs().FUTimens(out.Fd(), times) != 0)
        return Failed(CopySide::Dest, errno);
    out.Keep();
    return result;
}

FileCopyResult CopySymlink(int srcDir, const char* srcName, int destDir, const char* destName) {
    struct statx st;
    if (Fs().Statx(srcDir, srcName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
        return Failed(CopySide::Source, errno);
    if (!S_ISLNK(st.stx_mode))
        return Failed(CopySide::Source, EINVAL);
    // Some links, such as those in /proc, report size 0, hence the minimum of 255. readlink adds
    // no terminator, so one byte is held back: size 10 gives a buffer of 257 and a read of up to
    // 256.
    std::vector<char> target(size_t(std::max<uint64_t>(st.stx_size, 255)) + 2);
    const ssize_t n = Fs().ReadLink(srcDir, srcName, target.data(), target.size() - 1);
    if (n < 0)
        return Failed(CopySide::Source, errno);
    target[size_t(n)] = 0;
    if (Fs().Symlink(target.data(), destDir, destName) != 0)
        return Failed(CopySide::Dest, errno);
    const struct timespec times[2] = {ToTs(st.stx_atime), ToTs(st.stx_mtime)};
    (void)Fs().UTimens(destDir, destName, times, AT_SYMLINK_NOFOLLOW);
    return FileCopyResult{};
}

// Call this after the folder has been filled: new entries would change its modification time, and
// a mode such as 0555 could forbid creating them.
void ApplyFolderMetadata(int srcFd, const struct statx& src, int destDir, const char* destName) {
    UniqueFd dest(Fs().Open(destDir, destName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!dest.Valid())
        return;
    // Attributes go before the mode, since setting them needs write permission that the final mode
    // may take away.
    if (srcFd >= 0)
        CopyUserXattrs(srcFd, dest.Get());
    (void)Fs().FChMod(dest.Get(), src.stx_mode & kKeptModeBits);
    const struct timespec times[2] = {ToTs(src.stx_atime), ToTs(src.stx_mtime)};
    (void)Fs().FUTimens(dest.Get(), times);
}
