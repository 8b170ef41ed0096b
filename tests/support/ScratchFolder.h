#pragma once
// The temporary folder of a test: a private folder under $TMPDIR, made when the fixture is
// built and removed with everything in it when it ends, folders the test closed (mode 0)
// and symlinks included, without a shell and without following a link out of the folder.
//
// Thread contract: one test thread owns a folder; the accessors only build paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/UString.h"

namespace test_support {

/// Removes the entries of the open folder `dirFd` and closes it; folders inside that
/// cannot be read or entered are opened up first. False when anything stays behind.
inline bool RemoveContentsAt(int dirFd) {
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                (void)::fchmodat(dirFd, name.c_str(), st.st_mode | S_IRWXU, 0);
            const int sub =
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && RemoveContentsAt(sub) && ok;
            ok = ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dirFd, name.c_str(), 0) == 0 && ok;
        }
    }
    ::closedir(d);
    return ok;
}

/// Removes a file, a symlink (not what it points to) or a whole folder tree; true when
/// nothing is left. A path that does not exist counts as removed.
inline bool RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(path.c_str(), st.st_mode | S_IRWXU);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = RemoveContentsAt(fd);
    return ::rmdir(path.c_str()) == 0 && ok;
}

/// The folder for test data: $TMPDIR, else /tmp.
inline std::string TempRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

/// Runs a shell command (the system's archivers and the like) in a folder with its output
/// discarded; true on exit status 0.
inline bool RunIn(const std::string& dir, const std::string& command) {
    return std::system(("cd '" + dir + "' && ( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

/// True when the program is on PATH.
inline bool HaveTool(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace test_support

/// A private folder under $TMPDIR for one test (see the top of this file). Relative names
/// may hold "/"; the writers make missing parent folders.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix = "tn-test") {
        std::string pattern = test_support::TempRoot() + "/" + prefix + ".XXXXXX";
        m_root = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() {
        if (!m_root.empty())
            (void)test_support::RemoveTree(m_root);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    /// False when the folder could not be made.
    bool Ok() const { return !m_root.empty(); }
    /// The folder as disk bytes, without a trailing "/".
    const std::string& Disk() const { return m_root; }
    /// An item in the folder as disk bytes.
    std::string Disk(const std::string& rel) const { return m_root + "/" + rel; }
    std::string operator/(const std::string& rel) const { return Disk(rel); }
    /// An item as a UString; U() is the folder itself with a trailing "/".
    UString U(const std::string& rel = "") const { return Utf8ToU(Disk(rel)); }

    void Folder(const std::string& rel) const { std::filesystem::create_directories(Disk(rel)); }
    /// Writes a file of these bytes (0644), replacing any old one.
    void File(const std::string& rel, const std::string& bytes = "") const {
        const std::filesystem::path p(Disk(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const {
        std::ifstream in(Disk(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    /// True when the name exists (a dangling symlink counts).
    bool Exists(const std::string& rel) const {
        struct stat st;
        return ::lstat(Disk(rel).c_str(), &st) == 0;
    }
    /// Sets the modification and access time (seconds since 1970) without following links.
    void SetTime(const std::string& rel, time_t t) const {
        const timespec ts[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, Disk(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
    /// Runs a shell command inside the folder (see test_support::RunIn).
    bool Run(const std::string& command) const { return test_support::RunIn(m_root, command); }

  private:
    std::string m_root;
};
