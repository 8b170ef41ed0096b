/*
 * Keeps one inotify descriptor with a list of watched folders, and turns the kernel's events into
 * a single yes or no. Watch starts afresh through Close and lets AddTree register the folder and,
 * for a subtree, the folders below it. PollChanged empties the queue and calls AddTree again for
 * sub-folders that appear later, finding their parent's path by watch number.
 */
#include "fs/ChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "fs/DirEnumerator.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                             IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The watch limit (ENOSPC) and the instance limit (EMFILE) leave a folder unwatched.
bool IsLimitError(int err) {
    return err == ENOSPC || err == EMFILE || err == ENFILE;
}

int AddWatch(int inotifyFd, const UString& folder) {
    // A path too long for the call is opened first and watched through its short /proc name. The
    // watch belongs to the folder itself, so the descriptor can be closed at once.
    const std::string disk = UToUtf8(folder);
    const int wd = Fs().InotifyAddWatch(inotifyFd, disk.c_str(), kEvents);
    if (wd >= 0 || errno != ENAMETOOLONG)
        return wd;
    const int fd = OpenPathFd(disk, true);
    if (fd < 0)
        return -1;
    const int r = Fs().InotifyAddWatch(inotifyFd, ProcFdPath(fd).c_str(), kEvents);
    const int err = errno;
    ::close(fd);
    errno = err;
    return r;
}

}  // namespace

void ChangeWatch::Close() {
    // Closing the inotify descriptor drops its watches too, so none is removed singly.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_wds.clear();
    m_wdPaths.clear();
}

bool ChangeWatch::AddTree(const UString& folder, bool top) {
    // The watch goes in before the folder is listed, so a sub-folder created meanwhile raises an
    // event instead of being missed.
    const int wd = AddWatch(m_fd, folder);
    if (wd < 0)
        return !top && IsLimitError(errno);
    m_wds.push_back(wd);
    m_wdPaths.push_back(folder);
    if (!m_subtree)
        return true;
    DirEnumerator e(folder);
    FileInfo fi;
    bool found;
    while (e.Next(fi, found) && found) {
        if (fi.IsDir() && !fi.IsSymLink()) {
            UString sub = folder;
            if (sub.back() != u'/')
                sub += u'/';
            if (!AddTree(sub + fi.name, false))
                return true;  // limit reached: keep what is watched
        }
    }
    return true;
}

bool ChangeWatch::Watch(UStringView folder, bool subtree) {
    Close();
    m_subtree = subtree;
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return IsLimitError(errno);
    if (AddTree(UString(folder), true))
        return true;
    const int err = errno;
    Close();
    if (IsLimitError(err))
        return true;  // listable, only not watched
    errno = err;
    return false;
}

bool ChangeWatch::PollChanged() {
    if (m_fd < 0)
        return false;
    bool changed = false;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof(buf));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;  // EAGAIN: drained
        }
        changed = true;
        // Events vary in length: a 16-byte header with len 16 puts the next event at 32.
        for (ssize_t pos = 0; pos < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + pos);
            pos += ssize_t(sizeof(struct inotify_event) + ev->len);
            if (!m_subtree || !(ev->mask & IN_ISDIR) || !(ev->mask & (IN_CREATE | IN_MOVED_TO)) ||
                ev->len == 0)
                continue;
            for (size_t i = 0; i < m_wds.size(); i++) {
                if (m_wds[i] == ev->wd) {
                    // A copy, because AddTree appends to m_wdPaths and may move its elements.
                    UString sub = m_wdPaths[i];
                    if (sub.back() != u'/')
                        sub += u'/';
                    (void)AddTree(sub + Utf8ToU(ev->name), false);
                    break;
                }
            }
        }
    }
    return changed;
}
