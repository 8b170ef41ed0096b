/*
 * Changes the disk by path: times, permissions, folders, deletion, moves and links. Most
 * operations wrap one seam call in a lambda that receives a folder descriptor and a name, and hand
 * it to CallWithRetry or CallWithRetry2. Tree removal instead resolves the path once and then
 * recurses between RemoveTreeAt and EmptyFolder, always relative to an open parent folder. Results
 * travel through errno, so it is saved or set again wherever a later call could overwrite it.
 */
#include "fs/FsOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fs/FileInfo.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/PosixPath.h"

namespace {

// The lambda may run more than once for one operation, so it must be repeatable. The converted
// string lives until the whole call has returned.
int CallPath(UStringView path, auto&& call) {
    return CallWithRetry(UToUtf8(path), call);
}

bool LstatMode(const std::string& disk, uint32_t& mode) {
    struct statx st;
    if (CallWithRetry(disk, [&](int dirFd, const char* name) {
            return Fs().Statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE, &st);
        }) != 0)
        return false;
    mode = st.stx_mode;
    return true;
}

bool RemoveTreeAt(int parentFd, const char* name);

// Empties the open folder `fd`; the error of the last entry that failed, or 0.
int EmptyFolder(int fd) {
    // On success the listing owns fd and closedir closes it; on failure fd is closed here. Either
    // way the caller must not use the descriptor afterwards.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    int lastError = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only a changed errno tells
        // them apart.
        errno = 0;
        const struct dirent* de = ::readdir(dir);
        if (!de) {
            if (errno != 0)
                lastError = errno;
            break;
        }
        const char* n = de->d_name;
        // Skips "." and "..", which would lead the removal back into this folder or up to its
        // parent; a name such as ".a" is kept.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        struct statx st;
        if (Fs().Statx(fd, n, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) {
            // An entry that has vanished since it was listed is already gone, which is the wanted
            // result.
            if (errno != ENOENT)
                lastError = errno;
            continue;
        }
        // Links are entries like files: unlinked, never followed.
        const bool ok = S_ISDIR(st.stx_mode) ? RemoveTreeAt(fd, n) : Fs().Unlink(fd, n, 0) == 0;
        if (!ok && errno != ENOENT)
            lastError = errno;
    }
    ::closedir(dir);
    return lastError;
}

bool RemoveTreeAt(int parentFd, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY makes the open fail if a link has taken the folder's place since
    // it was examined, so the walk stays inside the tree.
    const int openFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = Fs().Open(parentFd, name, openFlags, 0);
    if (fd < 0 && errno == EACCES) {
        // A folder without owner read/search: give them, so that it can be emptied.
        struct statx st;
        if (Fs().Statx(parentFd, name, AT_SYMLINK_NOFOLLOW, STATX_MODE | STATX_TYPE, &st) == 0 &&
            S_ISDIR(st.stx_mode) &&
            Fs().ChMod(parentFd, name, (st.stx_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0)
            fd = Fs().Open(parentFd, name, openFlags, 0);
        else
            errno = EACCES;
    }
    if (fd < 0)
        return false;
    struct stat st;
    // A folder with mode 0555 opens without trouble, but its entries cannot be unlinked until it
    // becomes 0755. A failed fchmod is not reported here; the entries that then cannot be removed
    // supply the error.
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);  // owner write and search to empty it
    const int err = EmptyFolder(fd);
    if (err != 0) {
        errno = err;
        return false;
    }
    return Fs().Unlink(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool SetFileTimes(UStringView path, const FileTime*, const FileTime* aTime, const FileTime* mTime,
                  bool ofLinkItself) {
    struct timespec times[2];
    (void)TimespecsForTimes(aTime, mTime, times);
    const int flags = ofLinkItself ? AT_SYMLINK_NOFOLLOW : 0;
    return CallPath(path, [&](int dirFd, const char* name) {
               return Fs().UTimens(dirFd, name, times, flags);
           }) == 0;
}

bool TimespecsForTimes(const FileTime* aTime, const FileTime* mTime, struct timespec times[2]) {
    // Slot 0 is the access time and slot 1 the modification time, the order utimensat expects.
    // Both start as "leave unchanged" and are overwritten only by times that are given.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = times[0];
    if (aTime)
        times[0] = aTime->ToTimespec();
    if (mTime)
        times[1] = mTime->ToTimespec();
    return aTime || mTime;
}

uint32_t ModeFromAttrib(uint32_t attrib, uint32_t currentMode) {
    // The word 0x81A48000 yields 0x81A4 & 07777 = 0644, whatever the current mode is.
    if (attrib & FILE_ATTRIBUTE_UNIX_EXTENSION)
        return (attrib >> 16) & 07777;
    uint32_t mode = currentMode & 07777;
    if (attrib >= 0x10000000u)
        attrib &= 0x3FFF;  // high bits that carry no mode are noise
    // Read-only turns 0644 into 0444. Without it 0444 becomes 0644, while a mode with any write
    // bit stays as it is.
    if (attrib & FILE_ATTRIBUTE_READONLY)
        mode &= ~0222u;
    else if ((mode & 0222) == 0)
        mode |= S_IWUSR;
    return mode;
}

bool SetFileAttrib(UStringView path, uint32_t attrib) {
    const std::string disk = UToUtf8(path);
    uint32_t mode;
    if (!LstatMode(disk, mode))
        return false;
    if (S_ISLNK(mode))
        return true;
    const uint32_t newMode = ModeFromAttrib(attrib, mode);
    // An equal mode needs no chmod, which would be refused to a non-owner and would move the
    // change time.
    if (newMode == (mode & 07777))
        return true;
    return CallWithRetry(disk, [&](int dirFd, const char* name) {
               return Fs().ChMod(dirFd, name, newMode, AT_SYMLINK_NOFOLLOW);
           }) == 0;
}

bool CreateFolder(UStringView path) {
    return CallPath(path,
                    [](int dirFd, const char* name) { return Fs().MkDir(dirFd, name, 0777); }) == 0;
}

bool CreateFolderAcceptExisting(UStringView path) {
    if (CreateFolder(path))
        return true;
    if (errno != EEXIST)
        return false;
    if (FolderExists(path, true))
        return true;
    // EEXIST does not say what stands at the path, and the look-up that found no folder may have
    // replaced errno.
    errno = EEXIST;
    return false;
}

bool CreateFolderTree(UStringView pathIn) {
    if (FolderExists(pathIn, true))
        return true;
    UString path(pathIn);
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    if (path == u"/" || path.empty())
        return !path.empty();
    UString cur = path;
    // Climbs until a folder exists or can be created, then the second loop descends again. With
    // only "a" present, "a/b/c" fails, "a/b" is created, and the descent creates "a/b/c".
    for (;;) {
        if (CreateFolderAcceptExisting(cur))
            break;
        if (errno == EEXIST)
            return false;  // a file stands there
        const ptrdiff_t sep = PosixPath::LastSeparator(cur);
        if (sep <= 0)
            return false;
        cur.resize(size_t(sep));
        while (cur.size() > 1 && cur.back() == u'/') cur.pop_back();
    }
    while (cur.size() < path.size()) {
        // The search starts one past the separator that follows cur, so each round adds one
        // component.
        size_t next = path.find(u'/', cur.size() + 1);
        if (next == UString::npos)
            next = path.size();
        cur = path.substr(0, next);
        if (!CreateFolderAcceptExisting(cur))
            return false;
    }
    return true;
}

bool RemoveFolder(UStringView path) {
    return CallPath(path, [](int dirFd, const char* name) {
               return Fs().Unlink(dirFd, name, AT_REMOVEDIR);
           }) == 0;
}

bool RemoveFolderTree(UStringView path) {
    FileInfo fi;
    if (!fi.Find(path, false))
        return false;
    if (!fi.IsDir()) {
        errno = ENOTDIR;
        return false;
    }
    // Find gives a link to a folder the folder bit, so such a link passes the test above and must
    // be caught before the tree is emptied. A link to a file has already failed with ENOTDIR.
    if (fi.IsSymLink())
        return DeleteFileForce(path);  // the link only; its target is left alone
    AtPath at;
    if (!at.Resolve(UToUtf8(path)))
        return false;
    return RemoveTreeAt(at.Fd(), at.Name());
}

bool DeleteFileForce(UStringView path) {
    return CallPath(path,
                    [](int dirFd, const char* name) { return Fs().Unlink(dirFd, name, 0); }) == 0;
}

bool MoveFile(UStringView from, UStringView to) {
    const std::string a = UToUtf8(from), b = UToUtf8(to);
    const int r = CallWithRetry2(a, b, [](int d1, const char* n1, int d2, const char* n2) {
        return Fs().Rename(d1, n1, d2, n2, RENAME_NOREPLACE);
    });
    if (r == 0)
        return true;
    // These errors can mean that RENAME_NOREPLACE is not supported. Others, EEXIST among them, are
    // final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system cannot rename without replacing: a hard link never replaces.
    uint32_t mode;
    if (!LstatMode(a, mode))
        return false;
    // Folders cannot be hard linked and go straight to the last resort. For the rest, link fails
    // with EEXIST on an existing destination, and the old name is removed only after the new one
    // exists.
    if (!S_ISDIR(mode)) {
        if (CallWithRetry2(a, b, [](int d1, const char* n1, int d2, const char* n2) {
                return Fs().Link(d1, n1, d2, n2, 0);
            }) == 0)
            return DeleteFileForce(from);
        if (errno == EEXIST)
            return false;
    }
    // Last resort (no hard links either): check, then rename.
    if (PathExists(to)) {
        errno = EEXIST;
        return false;
    }
    return CallWithRetry2(a, b, [](int d1, const char* n1, int d2, const char* n2) {
               return Fs().Rename(d1, n1, d2, n2, 0);
           }) == 0;
}

bool CreateHardLink(UStringView newPath, UStringView existingPath) {
    // link takes the existing path first, the reverse of this function's parameters. With flags 0
    // a symbolic link is itself linked, not its target.
    return CallWithRetry2(UToUtf8(existingPath), UToUtf8(newPath),
                          [](int d1, const char* n1, int d2, const char* n2) {
                              return Fs().Link(d1, n1, d2, n2, 0);
                          }) == 0;
}

bool SyncFileSystemOf(UStringView path) {
    // O_DIRECTORY means the path must name a folder; a file fails with ENOTDIR.
    const int fd = ::open(UToUtf8(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

uint32_t NewFileMode() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        // The value is octal: "Umask: 0022" gives 0666 & ~022 = 0644.
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return 0666 & ~(mask & 0777);
    }
    // Without that line the mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~uint32_t(mask);
}
