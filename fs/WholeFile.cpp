/*
 * Reads a whole file into a string under a size limit, and replaces a file's content by writing a
 * temporary file and renaming it over the target. The reader opens first and then checks type and
 * size on the descriptor, so the checks concern the very file that is read. The writer finishes
 * mode, data, optional sync and close on the temporary file before the rename makes it visible; a
 * failure up to and including the rename removes it. Both save errno around their cleanup calls,
 * because callers learn the reason from it.
 */
#include "fs/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fs/FileIo.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/TempFiles.h"

namespace {

void SyncFolderOf(const std::string& path) {
    // "/x/a" gives "/x", "/a" gives "/" and a bare "a" gives ".". Failures are ignored, since the
    // rename has already taken effect by then.
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

ReadFileResult ReadWholeFile(UStringView path, uint64_t maxSize, std::string& out,
                             struct stat* stOut) {
    out.clear();
    // O_NONBLOCK: a fifo put in place of the file must not hang the caller; regular files
    // ignore the flag.
    const int fd = CallWithRetry(UToUtf8(path), [](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    });
    // Only ENOENT counts as Missing; a denied open, for example, is Failed, so callers can tell an
    // absent file from an unreadable one.
    if (fd < 0)
        return errno == ENOENT ? ReadFileResult::Missing : ReadFileResult::Failed;
    struct stat st;
    ReadFileResult result = ReadFileResult::Ok;
    if (::fstat(fd, &st) != 0) {
        result = ReadFileResult::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        result = ReadFileResult::Failed;
    } else if (uint64_t(st.st_size) > maxSize) {
        errno = EFBIG;
        result = ReadFileResult::TooLarge;
    }
    if (result == ReadFileResult::Ok) {
        out.reserve(size_t(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = ReadFileResult::Failed;
                break;
            }
            if (n == 0)
                break;
            // The size check above is not enough, because the file can grow while it is read.
            // `out` never exceeds maxSize, so the subtraction cannot wrap: with a limit of 10 and
            // 8 bytes held, a chunk of 2 fits and a chunk of 3 is TooLarge.
            if (uint64_t(n) > maxSize - out.size()) {
                errno = EFBIG;
                result = ReadFileResult::TooLarge;
                break;
            }
            out.append(buf, size_t(n));
        }
    }
    const int err = errno;
    ::close(fd);
    errno = err;
    if (result != ReadFileResult::Ok) {
        out.clear();
        return result;
    }
    // The status dates from before the read, so its st_size can differ from out.size() if the file
    // changed meanwhile. On failure it is not written at all.
    if (stOut)
        *stOut = st;
    return result;
}

bool WriteFileAtomic(UStringView path, std::string_view bytes, const AtomicWriteOptions& options,
                     struct stat* written) {
    const std::string disk = UToUtf8(path);
    mode_t mode = options.mode & 07777;
    bool setMode = options.forceMode;
    if (!setMode) {
        struct statx st;
        if (CallWithRetry(disk, [&](int dirFd, const char* name) {
                return Fs().Statx(dirFd, name, 0, STATX_MODE, &st);
            }) == 0) {
            mode = st.stx_mode & 07777;
            setMode = true;
        }
    }
    // A random name per writer: two writers never share a temporary file, and one left
    // behind by a crash is never in the way.
    OutputFile file;
    UString tmp;
    if (!CreateTempName(path, false, true, &file, tmp))
        return false;
    const std::string tmpDisk = UToUtf8(tmp);
    // When setMode is false the file is new and keeps the mode it was created with. fchmod is not
    // subject to the umask, so a forced or inherited mode is applied exactly.
    bool ok = (!setMode || ::fchmod(file.Fd(), mode) == 0) &&
              file.WriteStrict(bytes.data(), bytes.size());
    if (ok && options.sync)
        ok = ::fsync(file.Fd()) == 0;
    if (ok && written)
        ok = ::fstat(file.Fd(), written) == 0;
    // Close stands first so that it runs even after an earlier failure; swapping the operands
    // would skip it.
    ok = file.Close() && ok;
    if (ok && options.beforeRename)
        options.beforeRename();
    if (ok)
        ok = CallWithRetry2(tmpDisk, disk, [](int d1, const char* n1, int d2, const char* n2) {
                 return Fs().Rename(d1, n1, d2, n2, 0);
             }) == 0;
    if (!ok) {
        const int err = errno;
        (void)CallWithRetry(
            tmpDisk, [](int dirFd, const char* name) { return Fs().Unlink(dirFd, name, 0); });
        errno = err;
        return false;
    }
    if (options.sync)
        SyncFolderOf(disk);
    return true;
}
