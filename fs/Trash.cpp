#include "fs/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fs/PosixPath.h"

namespace {

std::string DataHome(const UString& given) {
    if (!given.empty())
        return UToUtf8(given);
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
        return x;
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.local/share" : std::string();
}

bool IsDir(const std::string& p, bool followLink = false) {
    struct stat st;
    const int r = followLink ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode);
}

// Makes the folder (and its parents) with mode 0700; true when it is a folder now.
bool MakeFolders(const std::string& p) {
    if (IsDir(p))
        return true;
    const size_t slash = p.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(p.substr(0, slash)))
        return false;
    return ::mkdir(p.c_str(), 0700) == 0 || (errno == EEXIST && IsDir(p));
}

// The top of the file system that holds `path`: the last parent on the same device.
std::string TopDir(const std::string& path, dev_t dev) {
    std::string top = path;
    for (;;) {
        const size_t slash = top.rfind('/');
        if (slash == std::string::npos)
            return "/";
        const std::string parent = slash == 0 ? "/" : top.substr(0, slash);
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != dev)
            return top;
        if (parent == "/")
            return parent;
        top = parent;
    }
}

// A usable trash: "files/" and "info/" made below it.
bool Prepare(const std::string& trash) {
    return MakeFolders(trash + "/files") && MakeFolders(trash + "/info");
}

struct Choice {
    std::string trash;  // without the final "/"
    std::string top;    // the top dir for relative paths in the record, empty for the home trash
};

bool Choose(const std::string& path, const UString& dataHome, Choice& c, bool make) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat item;
    if (::stat(folder.c_str(), &item) != 0)
        return false;
    const std::string home = DataHome(dataHome);
    if (!home.empty()) {
        // The home trash counts when its nearest existing folder is on the item's device.
        std::string probe = home + "/Trash";
        struct stat st;
        while (::stat(probe.c_str(), &st) != 0 && probe.size() > 1)
            probe = probe.substr(0, std::max<size_t>(1, probe.rfind('/')));
        if (S_ISDIR(st.st_mode) && st.st_dev == item.st_dev) {
            c.trash = home + "/Trash";
            c.top.clear();
            if (!make || Prepare(c.trash))
                return true;
        }
    }
    const std::string top = TopDir(folder, item.st_dev);
    if (top == "/")
        return false;  // the root file system's trash is the home trash
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared ".Trash" must be a real folder with the sticky bit.
    struct stat shared;
    if (::lstat((top + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        c.trash = top + "/.Trash/" + uid;
        c.top = top;
        if (!make || Prepare(c.trash))
            return true;
    }
    c.trash = top + "/.Trash-" + uid;
    c.top = top;
    struct stat own;
    if (::lstat(c.trash.c_str(), &own) == 0 && !S_ISDIR(own.st_mode))
        return false;
    return !make || Prepare(c.trash);
}

// Percent-encoding of a path for the record's "Path=" line.
std::string Encode(const std::string& p) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : p) {
        if (std::isalnum(ch) || std::strchr("/-_.~!$&'()*+,;=:@", ch)) {
            out += char(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

}  // namespace

UString TrashFolderFor(UStringView path, const UString& dataHome) {
    Choice c;
    if (!Choose(UToUtf8(path), dataHome, c, false))
        return UString();
    return Utf8ToU(c.trash + "/");
}

bool MoveToTrash(UStringView upath, const UString& dataHome) {
    std::string path = UToUtf8(upath);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    Choice c;
    if (!Choose(path, dataHome, c, true)) {
        errno = EXDEV;
        return false;
    }
    // Never trash the trash itself or a folder that holds it.
    if ((c.trash + "/").rfind(path + "/", 0) == 0) {
        errno = EINVAL;
        return false;
    }
    const std::string name = PosixPath::NamePart(path);
    const std::string where = c.top.empty() ? path : path.substr(c.top.size() + 1);
    char date[32];
    const time_t now = ::time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const std::string record =
        "[Trash Info]\nPath=" + Encode(where) + "\nDeletionDate=" + date + "\n";
    for (int k = 1; k < 100000; k++) {
        // The record is claimed first (O_EXCL), so two programs never pick the same name.
        const std::string base = k == 1 ? name : name + "." + std::to_string(k);
        const std::string info = c.trash + "/info/" + base + ".trashinfo";
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            const int err = written ? errno : ENOSPC;
            ::unlink(info.c_str());
            errno = err;
            return false;
        }
        const std::string target = c.trash + "/files/" + base;
        int r = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse to replace: the name was checked just now.
            struct stat existing;
            r = ::lstat(target.c_str(), &existing) == 0 ? (errno = EEXIST, -1)
                                                        : ::rename(path.c_str(), target.c_str());
        }
        if (r == 0)
            return true;
        const int err = errno;
        ::unlink(info.c_str());
        if (err == EEXIST)
            continue;  // a stray file without its record
        errno = err;
        return false;
    }
    errno = EEXIST;
    return false;
}
