/*
 * Reaches folders below an output root through descriptors rather than full paths. Dir answers
 * from its cache first, then tries to open the whole relative path in one kernel call, and falls
 * back to Walk, which goes down one component at a time and can create folders. Both results land
 * in the same cache, keyed by the joined path. Descriptors leave the cache in two stages: Forget
 * only moves them to a retired list, and CloseRetired closes them. Open must have succeeded before
 * Dir is of use.
 */
#include "agent/OutputRoot.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"

namespace {

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr size_t kMaxCachedDirs = 512;

// One call for a whole relative path when the kernel offers openat2; -1 with ENOSYS else.
int OpenBeneath(int root, const std::string& rel) {
#ifdef SYS_openat2
    // Remembers ENOSYS for the whole process, so a kernel without the call is asked only once.
    static bool unavailable = false;
    if (unavailable) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof(how)));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        unavailable = errno == ENOSYS;
    return fd;
#else
    (void)root;
    (void)rel;
    errno = ENOSYS;
    return -1;
#endif
}

// After a failed open of a folder: ELOOP when a link stands there, ENOTDIR for other things.
int ClassifyFailure(int dir, const std::string& name, int err) {
    struct statx st {};
    // A link and a plain file can both fail the folder open with ENOTDIR, so the entry itself is
    // examined, without following it, to tell them apart.
    if (Fs().Statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0) {
        if (S_ISLNK(st.stx_mode))
            return ELOOP;
        if (!S_ISDIR(st.stx_mode))
            return ENOTDIR;
    }
    return err;
}

}  // namespace

OutputRoot::~OutputRoot() {
    Forget();
    CloseRetired();
    if (m_root >= 0)
        close(m_root);
}

bool OutputRoot::Open(UStringView folder) {
    // Has to be asked before CreateFolderTree, since afterwards an old folder and a new one look
    // alike.
    const bool existed = FolderExists(folder, true);
    if (!CreateFolderTree(folder)) {
        if (errno != EEXIST)
            return false;
    }
    const AString path = UToUtf8(folder);
    m_root = Fs().Open(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    m_rootMade = !existed && m_root >= 0;
    return m_root >= 0;
}

void OutputRoot::Forget() {
    for (auto& [key, fd] : m_dirs) m_retired.push_back(fd);
    m_dirs.clear();
}

void OutputRoot::CloseRetired() {
    for (int fd : m_retired) close(fd);
    m_retired.clear();
}

std::string OutputRoot::Key(const std::vector<std::string>& comps, size_t count) {
    std::string key;
    for (size_t i = 0; i < count; i++) {
        if (i)
            key += '/';
        key += comps[i];
    }
    return key;
}

bool OutputRoot::Made(const std::vector<std::string>& comps, size_t count) const {
    return count == 0 ? m_rootMade : m_made.count(Key(comps, count)) != 0;
}

int OutputRoot::Dir(const std::vector<std::string>& comps, size_t count, bool create,
                    size_t* failedAt) {
    if (count == 0)
        return m_root;
    std::string key = Key(comps, count);
    if (auto it = m_dirs.find(key); it != m_dirs.end())
        return it->second;
    // A full cache is emptied as a whole, but nothing is closed here, so descriptors handed out
    // earlier keep working.
    if (m_dirs.size() >= kMaxCachedDirs)
        Forget();
    int fd = OpenBeneath(m_root, key);
    if (fd < 0) {
        // For these errors Walk may still succeed, or can say which component failed and why.
        if (errno != ENOENT && errno != ENOSYS && errno != EXDEV && errno != EAGAIN &&
            errno != ELOOP && errno != ENOTDIR)
            return -1;
        fd = Walk(comps, count, create, failedAt);
        if (fd < 0)
            return -1;
    }
    // The cache now owns the descriptor, so the caller must not close it.
    m_dirs.emplace(std::move(key), fd);
    return fd;
}

int OutputRoot::Walk(const std::vector<std::string>& comps, size_t count, bool create,
                     size_t* failedAt) {
    int dir = m_root;
    int owned = -1;
    for (size_t i = 0; i < count; i++) {
        const std::string& name = comps[i];
        int fd = Fs().Open(dir, name.c_str(), kDirFlags, 0);
        if (fd < 0 && errno == ENOENT && create) {
            const bool made = Fs().MkDir(dir, name.c_str(), 0777) == 0;
            // EEXIST means someone else made the folder in the meantime. It is opened all the
            // same, but not recorded as made here.
            if (made || errno == EEXIST)
                fd = Fs().Open(dir, name.c_str(), kDirFlags, 0);
            if (made && fd >= 0)
                m_made.insert(Key(comps, i + 1));
        }
        if (fd < 0) {
            const int err = ClassifyFailure(dir, name, errno);
            if (owned >= 0)
                close(owned);
            if (failedAt)
                *failedAt = i + 1;
            errno = err;
            return -1;
        }
        // The parent may be closed only now, after its child was opened relative to it. The root
        // is never closed here because owned starts at -1.
        if (owned >= 0)
            close(owned);
        owned = dir = fd;
    }
    return owned;
}
