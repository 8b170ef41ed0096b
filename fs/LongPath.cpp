/*
 * Turns a path into an open folder descriptor plus a last name, so that a path beyond the kernel's
 * length limit still works in calls relative to a folder. Resolve opens the folder part piece by
 * piece, each relative to the descriptor before it, and stores the last one for the destructor to
 * close. OpenPathFd goes through CallWithRetry, so this walk happens only after the plain call
 * failed with ENAMETOOLONG.
 */
#include "fs/LongPath.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "fs/FsSeam.h"

AtPath::~AtPath() {
    // AT_FDCWD is negative, so an object that holds no folder of its own closes nothing.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AtPath::Resolve(const std::string& pathIn) {
    std::string path;
    path.reserve(pathIn.size());
    for (char c : pathIn)  // "a//b" is "a/b"; a piece must never start with "/"
        if (c != '/' || path.empty() || path.back() != '/')
            path += c;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        m_name = path;
        return true;
    }
    // For "a/b/c" the slash is at 3: the name is "c" and the folder "a/b/".
    m_name = std::string(path, slash + 1);
    const std::string folder(path.c_str(), slash + 1);  // keeps its trailing "/"
    if (m_name.empty())                                 // the path was "/"
        m_name.assign(1, '.');

    int fd = AT_FDCWD;
    size_t pos = 0;
    if (folder[0] == '/') {
        fd = Fs().Open(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0)
            return false;
        pos = 1;
    }
    // Open the longest pieces that the kernel takes, each ending at a separator.
    while (pos < folder.size()) {
        size_t end = folder.size();
        if (end - pos >= PATH_MAX) {
            // The piece and its NUL must fit in PATH_MAX bytes. With 4096 and pos 0 the search
            // starts at index 4094, so the piece has at most 4095 characters.
            end = folder.rfind('/', pos + PATH_MAX - 2);
            if (end == std::string::npos || end < pos) {
                if (fd >= 0)
                    ::close(fd);
                errno = ENAMETOOLONG;
                return false;
            }
            end++;
        }
        const std::string piece(folder.c_str() + pos, end - pos);
        const int next = Fs().Open(fd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        // Saved because the close below may change errno.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        if (next < 0) {
            errno = err;
            return false;
        }
        fd = next;
        pos = end;
    }
    m_fd = fd;
    return true;
}

int OpenPathFd(const std::string& path, bool followLink) {
    const int flags = O_PATH | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    return CallWithRetry(
        path, [&](int dirFd, const char* name) { return Fs().Open(dirFd, name, flags, 0); });
}

std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}
