/*
 * Reads, writes and removes symlinks in terms of reparse records. Reading goes from readlink to
 * target bytes to a WSL record; writing parses a record, derives the disk target, clears or
 * prepares the place and then creates the symlink. Failures, including parse errors of a record,
 * are handed on through errno.
 */
#include "fs/Links.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>

#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {

// The disk target a record stands for: WSL bytes as they are; Windows targets with "/".
bool DiskTarget(const ReparseData& data, std::string& target) {
    // A backslash is an ordinary character in a Unix name, so WSL targets must not go through the
    // conversion below.
    if (data.IsWsl()) {
        target = data.wslTarget;
    } else {
        UString t = data.LinkTargetPath();
        for (char16_t& c : t)
            if (c == u'\\')
                c = u'/';
        target = UToUtf8(t);
        // A target of "\dir\sub" has become "/dir/sub" and passes; "C:\dir" has become "C:/dir"
        // and is refused.
        if (data.tag == IO_REPARSE_TAG_MOUNT_POINT && (target.empty() || target[0] != '/')) {
            errno = EINVAL;  // a junction always leads to an absolute folder
            return false;
        }
    }
    if (target.empty()) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Clears the place for a link: an empty folder, an empty file or a link may go.
bool ClearPlace(UStringView path, bool isFolder) {
    FileInfo fi;
    // Nothing at the path means the place is already clear.
    if (!fi.Find(path, false))
        return errno == ENOENT;
    if (fi.IsDir() != isFolder) {
        errno = ENOTDIR;
        return false;
    }
    // Tested before the folder case, because rmdir does not remove a link even if it leads to a
    // folder.
    if (fi.IsSymLink())
        return DeleteFileForce(path);
    // No check for contents is needed: rmdir itself refuses a folder that is not empty.
    if (fi.IsDir())
        return RemoveFolder(path);
    // Pipes and devices can also report size 0, so only a regular file counts as empty.
    if (fi.size != 0 || !S_ISREG(fi.mode)) {
        errno = ENOTEMPTY;
        return false;
    }
    return DeleteFileForce(path);
}

}  // namespace

bool ReadSymlinkTarget(UStringView path, std::string& target) {
    char buf[PATH_MAX];
    const ssize_t n = CallWithRetry(UToUtf8(path), [&](int dirFd, const char* name) {
        return Fs().ReadLink(dirFd, name, buf, sizeof(buf));
    });
    if (n < 0)
        return false;
    // readlink cuts without notice, so a full buffer may hold only part of the target. With 4096
    // bytes, 4095 is the longest result accepted.
    if (size_t(n) >= sizeof(buf)) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(buf, size_t(n));
    return true;
}

bool ReadReparseData(UStringView path, ReparseBuffer& record) {
    std::string target;
    if (!ReadSymlinkTarget(path, target))
        return false;
    record = BuildWslReparseData(target);
    if (record.empty()) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool WriteReparseData(UStringView path, bool isFolder, const uint8_t* record, size_t size) {
    ReparseData data;
    if (!data.Parse(record, size)) {
        errno = data.errorCode;
        return false;
    }
    std::string target;
    // The record is fully checked before the disk is touched, so a bad one leaves an existing item
    // in place.
    if (!DiskTarget(data, target))
        return false;
    const bool existed = PathExists(path);
    if (existed) {
        if (!ClearPlace(path, isFolder))
            return false;
    } else {
        UStringView p = path;
        // For "/a/b/link" the separator is at 4 and "/a/b" is created. Position 0 or none means
        // there is no parent to make.
        const ptrdiff_t sep = PosixPath::LastSeparator(p);
        if (sep > 0 && !CreateFolderTree(p.substr(0, size_t(sep))))
            return false;
    }
    // symlink never replaces an existing name, which is why the place had to be cleared first.
    return CallWithRetry(UToUtf8(path), [&](int dirFd, const char* name) {
               return Fs().Symlink(target.c_str(), dirFd, name);
           }) == 0;
}

bool RemoveReparseData(UStringView path) {
    FileInfo fi;
    if (!fi.Find(path, false))
        return false;
    if (!fi.IsSymLink()) {
        errno = ERROR_INVALID_REPARSE_DATA;
        return false;
    }
    if (!DeleteFileForce(path))
        return false;
    // `fi` was filled before the unlink and still tells which kind of item the link stood for.
    if (fi.IsDir())
        return CreateFolder(path);
    OutputFile file;
    return file.Create(path, false);
}

bool ReproduceCheck(UStringView path, ReparseData& parsed, UString& message) {
    // Cleared first, so a failed read returns false with no text left from an earlier call.
    message.clear();
    ReparseBuffer record;
    if (!ReadReparseData(path, record))
        return false;
    return ReproduceCheckRecord(record.data(), record.size(), parsed, message);
}
