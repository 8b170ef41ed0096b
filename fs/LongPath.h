#pragma once
// Paths longer than PATH_MAX: the kernel refuses them with ENAMETOOLONG, so the path is
// walked in pieces with openat and the call is made relative to the last folder.
// Internal to this layer. Free functions, callable from any thread; an AtPath is used by
// one thread and owns its folder descriptor (O_CLOEXEC).
#include <fcntl.h>

#include <cerrno>
#include <string>

/// A path resolved to (folder descriptor, last name) for *at calls. Owns the descriptor.
class AtPath final {
  public:
    AtPath() = default;
    ~AtPath();
    AtPath(const AtPath&) = delete;
    AtPath& operator=(const AtPath&) = delete;

    /// Opens the folders of `path` piece by piece (links in them are followed, as the
    /// plain call would). False with errno when a folder cannot be opened.
    [[nodiscard]] bool Resolve(const std::string& path);
    int Fd() const { return m_fd; }
    const char* Name() const { return m_name.c_str(); }

  private:
    int m_fd = AT_FDCWD;
    std::string m_name;
};

/// Calls `call(dirFd, name)` with (AT_FDCWD, path); on ENAMETOOLONG resolves the path and
/// calls once more relative to its last folder. Returns what the call returns.
template <class Call>
auto CallWithRetry(const std::string& path, Call&& call) -> decltype(call(0, "")) {
    auto r = call(AT_FDCWD, path.c_str());
    if (r >= 0 || errno != ENAMETOOLONG)
        return r;
    AtPath at;
    if (!at.Resolve(path))
        return decltype(r)(-1);
    return call(at.Fd(), at.Name());
}

/// Two-path variant for rename and link: both paths resolved when either is too long.
template <class Call>
int CallWithRetry2(const std::string& p1, const std::string& p2, Call&& call) {
    int r = call(AT_FDCWD, p1.c_str(), AT_FDCWD, p2.c_str());
    if (r >= 0 || errno != ENAMETOOLONG)
        return r;
    AtPath a1, a2;
    if (!a1.Resolve(p1) || !a2.Resolve(p2))
        return -1;
    return call(a1.Fd(), a1.Name(), a2.Fd(), a2.Name());
}

/// An O_PATH descriptor of what the path leads to, for calls that have no *at form
/// (xattr, inotify): they then take "/proc/self/fd/N". -1 with errno on failure.
int OpenPathFd(const std::string& path, bool followLink);
/// "/proc/self/fd/N".
std::string ProcFdPath(int fd);
