/*
 * Looks a path up with statx and turns the result into a FileInfo, from which the existence and
 * attribute queries take their answers. Find clears the record, queries the disk, sets the name
 * and then lets FillFileInfo derive the rest; the name has to come first because the hidden bit
 * depends on it. When the path is missing but holds a stream colon, FindStream runs Find again on
 * the part before the colon and searches that item's streams.
 */
#include "fs/FileInfo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/PosixPath.h"
#include "fs/StreamEnumerator.h"

namespace {

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

FileTime FromStatxTime(const struct statx_timestamp& t) {
    return FileTime::FromUnix(t.tv_sec, t.tv_nsec, kTimePrec1ns);
}

int StatxPath(const std::string& path, bool follow, unsigned mask, struct statx& st) {
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return CallWithRetry(path, [&](int dirFd, const char* name) {
        return Fs().Statx(dirFd, name, flags, mask, &st);
    });
}

bool TargetIsFolder(const std::string& path) {
    struct statx st;
    return StatxPath(path, true, STATX_TYPE, st) == 0 && S_ISDIR(st.stx_mode);
}

// The capacity comes from the driver, since the stat size of a block device does not hold it.
// O_NONBLOCK keeps the open from waiting on the device. If the open or the ioctl fails the size is
// 0 and the look-up still succeeds.
uint64_t BlockDeviceSize(const std::string& path) {
    const int fd = CallWithRetry(path, [&](int dirFd, const char* name) {
        return Fs().Open(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    });
    uint64_t size = 0;
    if (fd >= 0) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0)
            size = 0;
        ::close(fd);
    }
    return size;
}

// "dir/file:name" as the attribute "user.name" of "dir/file"; the stream name is matched
// in any letter case, as the stream rules want.
bool FindStream(UStringView path, ptrdiff_t colon, bool followLink, FileInfo& info) {
    UString wanted(path.substr(size_t(colon)));
    // For "f:abc" the wanted name grows from ":abc" to ":abc:$DATA". A bare ":$DATA" is exactly
    // six units, fails the length test and becomes ":$DATA:$DATA".
    if (!(wanted.size() > 6 &&
          EqualNoCaseU(UStringView(wanted).substr(wanted.size() - 6), u":$DATA")))
        wanted += u":$DATA";
    const UStringView filePart = path.substr(0, size_t(colon));
    if (!info.Find(filePart, followLink))
        return false;
    StreamEnumerator e(filePart);
    StreamInfo si;
    bool found;
    for (;;) {
        if (!e.Next(si, found))
            return false;
        if (!found) {
            errno = ENOENT;
            return false;
        }
        if (EqualNoCaseU(si.name, wanted))
            break;
    }
    // The record still describes the base item here; without the folder bit IsDir is false, so a
    // stream on a folder passes FileExists.
    info.attrib &= ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    info.size = si.size;
    info.name += StreamDisplayName(si.name);
    info.isAltStream = true;
    return true;
}

}  // namespace

uint32_t AttribFromMode(uint32_t mode, UStringView name, bool linksToFolder, bool compressed) {
    // Mode 0100644 is 0x81A4, so a writable file with a visible name gets 0x81A48000.
    uint32_t a = FILE_ATTRIBUTE_UNIX_EXTENSION | (mode << 16);
    if ((mode & 0222) == 0)
        a |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == u'.')
        a |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISDIR(mode) || linksToFolder)
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(mode))
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (compressed)
        a |= FILE_ATTRIBUTE_COMPRESSED;
    return a;
}

void FillFileInfo(const struct statx& st, bool linksToFolder, FileInfo& info) {
    const bool isDir = S_ISDIR(st.stx_mode) || linksToFolder;
    info.size = isDir ? 0 : st.stx_size;
    // The file system may not supply a birth time; stx_mask tells whether the field was filled.
    info.cTime = (st.stx_mask & STATX_BTIME) ? FromStatxTime(st.stx_btime) : FileTime();
    info.aTime = FromStatxTime(st.stx_atime);
    info.mTime = FromStatxTime(st.stx_mtime);
    info.changeTime = FromStatxTime(st.stx_ctime);
    info.mode = st.stx_mode;
    info.attrib = AttribFromMode(st.stx_mode, info.name, linksToFolder,
                                 (st.stx_attributes & STATX_ATTR_COMPRESSED) != 0);
    info.numLinks = st.stx_nlink;
    info.inode = st.stx_ino;
    info.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    info.allocSize = st.stx_blocks * 512;
    info.isAltStream = false;
    info.isDevice = S_ISBLK(st.stx_mode);
}

bool FileInfo::Find(UStringView path, bool followLink) {
    Clear();
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string disk = UToUtf8(path);
    struct statx st;
    if (StatxPath(disk, followLink, kStatxMask, st) != 0) {
        const int err = errno;
        // A colon is a legal name character: "a:b" is a stream only when no "a:b" exists.
        const ptrdiff_t colon = PosixPath::FindStreamColon(path);
        if (err == ENOENT && colon > 0 && size_t(colon) + 1 < path.size() &&
            FindStream(path, colon, followLink, *this))
            return true;
        // FindStream may have filled the record from the base item before it failed, so it is
        // emptied again and the caller gets the error of the first look-up.
        Clear();
        errno = err;
        return false;
    }
    name = PosixPath::ItemName(path);
    // Costs a second statx only for an unfollowed link. A dangling link gives false and gets no
    // folder bit.
    const bool linksToFolder = S_ISLNK(st.stx_mode) && TargetIsFolder(disk);
    FillFileInfo(st, linksToFolder, *this);
    if (isDevice)
        size = BlockDeviceSize(disk);
    return true;
}

bool PathExists(UStringView path) {
    FileInfo fi;
    return fi.Find(path, false);
}

bool FileExists(UStringView path, bool followLink) {
    FileInfo fi;
    return fi.Find(path, followLink) && !fi.IsDir();
}

bool FolderExists(UStringView path, bool followLink) {
    FileInfo fi;
    return fi.Find(path, followLink) && fi.IsDir();
}

uint32_t GetFileAttrib(UStringView path) {
    FileInfo fi;
    return fi.Find(path, false) ? fi.attrib : INVALID_FILE_ATTRIBUTES;
}

bool GetFileInfoByHandle(UStringView path, FileInfo& info) {
    info.Clear();
    const std::string disk = UToUtf8(path);
    struct statx st;
    if (StatxPath(disk, true, kStatxMask, st) != 0)
        return false;
    info.name = PosixPath::ItemName(path);
    // The statx above followed links, so the mode is the target's own and no link-to-folder case
    // remains.
    FillFileInfo(st, false, info);
    return true;
}
