/*
 * Reads the links under /proc to find a process whose working folder, or an open file, lies at or
 * below a folder. FolderInUse walks the numeric entries and stops at the first hit. The helpers
 * compare link texts, so the folder must be spelled as the kernel reports it: absolute and with
 * symbolic links resolved.
 */
#include "panel/PanelDropTemps.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace {

// The character after the prefix must be a slash: for /tmp/a, the link /tmp/a/b is inside and
// /tmp/ab is not.
bool Inside(const std::string& link, const std::string& folder) {
    return link == folder ||
           (link.size() > folder.size() && link.compare(0, folder.size(), folder) == 0 &&
            link[folder.size()] == '/');
}

bool LinkInside(const std::string& path, const std::string& folder) {
    char target[4096];
    // readlink writes no terminator, so the string is built from the returned length; -1 on
    // failure counts as not inside.
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 && Inside(std::string(target, size_t(n)), folder);
}

/// A descriptor of a file (not of a folder: a folder handle is not reading anything) in
/// `folder`.
bool FileInside(const std::string& path, const std::string& folder) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && LinkInside(path, folder);
}

}  // namespace

bool FolderInUse(const UString& folder) {
    std::string root = UToUtf8(folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool used = false;
    while (!used) {
        const dirent* e = readdir(proc);
        if (!e)
            break;
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        if (LinkInside(base + "/cwd", root)) {
            used = true;
            break;
        }
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds)
            continue;  // another user's process, or gone
        while (const dirent* f = readdir(fds)) {
            if (f->d_name[0] != '.' && FileInside(base + "/fd/" + f->d_name, root)) {
                used = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return used;
}
