/*
 * Wraps one descriptor for reading or writing, with seeking, length, times and permission bits
 * shared by both kinds. Opening closes any earlier file, goes through OpenPath and, for input,
 * records a block device's size, which Seek and GetLength then use in place of what the kernel
 * reports for the node. Read and Write make one capped transfer and repeat it when a signal
 * interrupts; the Full and Strict forms loop over them. Functions that make clean-up calls after a
 * failure save errno first, so the caller sees the original cause.
 */
#include "fs/FileIo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

// Opened with O_NONBLOCK so that a fifo standing at the path cannot hang the open (a
// reader gets the end of data when no writer is there, a writer ENXIO when no reader is);
// the flag is cleared again at once, as regular files do not use it anyway.
int OpenPath(UStringView path, int flags, mode_t mode) {
    const int fd = CallWithRetry(UToUtf8(path), [&](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, flags | O_CLOEXEC | O_NONBLOCK, mode);
    });
    if (fd >= 0) {
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            // close may overwrite errno, so the fcntl error is kept across it.
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
    }
    return fd;
}

size_t Cap(size_t size) {
    return size > kMaxIoChunk ? kMaxIoChunk : size;
}

}  // namespace

// Closing twice is harmless and succeeds. The descriptor is forgotten even when close reports an
// error, because Linux has released the number by then and a second close could hit another file.
// The device fields are reset so that the next open starts without an old size.
bool FileBase::Close() {
    if (m_fd < 0)
        return true;
    const int r = ::close(m_fd);
    m_fd = -1;
    m_isDevice = m_deviceSizeKnown = false;
    m_deviceSize = 0;
    return r == 0;
}

bool FileBase::Seek(int64_t distance, int origin, uint64_t& newPosition) {
    // Turned into a seek from the start: distance -512 on a device of 4096 bytes becomes offset
    // 3584.
    if (m_isDevice && m_deviceSizeKnown && origin == SEEK_END) {
        distance += int64_t(m_deviceSize);
        origin = SEEK_SET;
    }
    const off_t r = ::lseek(m_fd, off_t(distance), origin);
    if (r < 0) {
        const int err = errno;
        // Asks where the position still is, for the caller; errno is put back afterwards because
        // this call may change it.
        const off_t cur = ::lseek(m_fd, 0, SEEK_CUR);
        newPosition = cur < 0 ? 0 : uint64_t(cur);
        errno = err;
        return false;
    }
    newPosition = uint64_t(r);
    return true;
}

bool FileBase::SeekToBegin() {
    uint64_t pos;
    return Seek(0, SEEK_SET, pos);
}

// A move by zero from the current place changes nothing and returns the offset.
bool FileBase::GetPosition(uint64_t& position) {
    return Seek(0, SEEK_CUR, position);
}

bool FileBase::GetLength(uint64_t& length) const {
    if (m_isDevice && m_deviceSizeKnown) {
        length = m_deviceSize;
        return true;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return false;
    length = uint64_t(st.st_size);
    return true;
}

bool FileBase::GetInfo(FileInfo& info) const {
    struct statx st;
    // The empty name with AT_EMPTY_PATH queries the descriptor itself, so a rename since the open
    // does not matter.
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return false;
    // The name is left as the caller had it, and the hidden bit is derived from that name.
    FillFileInfo(st, false, info);
    return true;
}

bool FileBase::SetTimes(const FileTime*, const FileTime* aTime, const FileTime* mTime) {
    struct timespec times[2];
    // A false result is taken as no time to set, which counts as success without a system call.
    if (!TimespecsForTimes(aTime, mTime, times))
        return true;
    return ::futimens(m_fd, times) == 0;
}

bool FileBase::SetTimesAndAttrib(const FileTime* cTime, const FileTime* aTime,
                                 const FileTime* mTime, uint32_t attrib) {
    if (!SetTimes(cTime, aTime, mTime))
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return false;
    attrib &= ~FILE_ATTRIBUTE_DIRECTORY;
    // A word holding only the folder bit, 0x10, is 0 by now and is treated as a normal file.
    if (attrib == 0)
        attrib = FILE_ATTRIBUTE_NORMAL;
    const uint32_t mode = ModeFromAttrib(attrib, st.st_mode);
    // fchmod is skipped when the permission bits already match, which also avoids needing the
    // right to change them.
    return mode == (st.st_mode & 07777) || ::fchmod(m_fd, mode) == 0;
}

bool InputFile::Open(UStringView path, bool keepLastAccessTime) {
    Close();
    const int flags = O_RDONLY | (keepLastAccessTime ? O_NOATIME : 0);
    m_fd = OpenPath(path, flags, 0);
    if (m_fd < 0 && keepLastAccessTime && errno == EPERM)
        m_fd = OpenPath(path, O_RDONLY, 0);  // O_NOATIME is for the owner only
    if (m_fd < 0)
        return false;
    struct stat st;
    // A failed size query does not fail the open: the file stays marked as a device, and length
    // and end seeks fall back to the kernel's answer.
    if (::fstat(m_fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        m_isDevice = true;
        uint64_t size = 0;
        if (::ioctl(m_fd, BLKGETSIZE64, &size) == 0) {
            m_deviceSize = size;
            m_deviceSizeKnown = true;
        }
    }
    return true;
}

bool InputFile::Read(void* data, size_t size, size_t& processed) {
    processed = 0;
    ssize_t r;
    do {
        r = ::read(m_fd, data, Cap(size));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    processed = size_t(r);
    return true;
}

// A short read is not the end; only a count of 0 is. A request for 10 MiB takes at least three
// reads, of 4, 4 and 2 MiB. After an error, `processed` still tells how much of the buffer is
// filled.
bool InputFile::ReadFull(void* data, size_t size, size_t& processed) {
    processed = 0;
    while (processed < size) {
        size_t n;
        if (!Read(static_cast<char*>(data) + processed, size - processed, n))
            return false;
        if (n == 0)
            break;
        processed += n;
    }
    return true;
}

bool OutputFile::Create(UStringView path, bool createAlways) {
    Close();
    m_fd = OpenPath(path, O_WRONLY | O_CREAT | (createAlways ? O_TRUNC : O_EXCL), 0666);
    return m_fd >= 0;
}

// Writing starts at offset 0 over the old content, and whatever lies beyond the written part
// remains until the length is set.
bool OutputFile::OpenExisting(UStringView path) {
    Close();
    m_fd = OpenPath(path, O_WRONLY, 0);
    return m_fd >= 0;
}

bool OutputFile::Write(const void* data, size_t size, size_t& processed) {
    processed = 0;
    ssize_t r;
    do {
        r = ::write(m_fd, data, Cap(size));
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    processed = size_t(r);
    return true;
}

bool OutputFile::WriteFull(const void* data, size_t size, size_t& processed) {
    processed = 0;
    while (processed < size) {
        size_t n;
        if (!Write(static_cast<const char*>(data) + processed, size - processed, n))
            return false;
        if (n == 0)
            break;
        processed += n;
    }
    return true;
}

bool OutputFile::WriteStrict(const void* data, size_t size) {
    size_t processed;
    if (!WriteFull(data, size, processed))
        return false;
    // WriteFull reports a stalled write as success, so the shortfall is turned into an error here.
    if (processed != size) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// On success the position is left at the new end; a longer length extends the file with zeros.
bool OutputFile::SetEnd(uint64_t length) {
    uint64_t pos;
    if (!Seek(int64_t(length), SEEK_SET, pos))
        return false;
    if (pos != length) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(m_fd, off_t(length)) == 0;
}

// SetEnd moves the position, so it is read before and restored after, even on failure. At position
// 100, a new length of 4096 moves it to 4096 and back to 100. With a new length of 50 it stays at
// 100, beyond the end.
bool OutputFile::SetLength(uint64_t length) {
    uint64_t cur;
    if (!GetPosition(cur))
        return false;
    const bool ok = SetEnd(length);
    const int err = errno;
    uint64_t back;
    const bool seekOk = Seek(int64_t(cur), SEEK_SET, back);
    if (!ok) {
        errno = err;
        return false;
    }
    return seekOk;
}
