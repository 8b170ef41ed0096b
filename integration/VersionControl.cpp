/*
 * Keeps earlier contents of single files in a mirrored folder tree and switches the files between
 * read-only and writable. RunVersionControl works out the repository paths and reads the file and
 * any stored copy whole into memory; each command then decides from their write bits, data and
 * modification times. The time comparisons rely on WriteCopy giving a copy the times of its
 * source. Steps report an errno value and a path through Failure, which ShowFailure turns into a
 * message.
 */
#include "integration/VersionControl.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {

constexpr int64_t kNs = 1000000000;

int64_t MTimeNs(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec;
}

// Looks at the write bits of owner, group and others, not at what the current user may do: 0444
// counts as read-only even for root, 0464 as writable.
bool IsWritable(const struct stat& st) {
    return (st.st_mode & 0222) != 0;
}

/// A file read whole, with its information.
struct Image {
    // Set only after a complete read. An Image that was never read keeps false, which makes
    // SameData false whatever it is compared with.
    bool present = false;
    struct stat info {};
    std::vector<char> data;
};

/// The failure of a step: the system's text, with the path it concerns.
struct Failure {
    int error = 0;
    std::string path;
};

bool ReadImage(const std::string& path, Image& out, Failure& fail) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        fail = {errno, path};
        return false;
    }
    bool ok = ::fstat(fd, &out.info) == 0;
    // errno is copied before close, which may overwrite it.
    if (!ok) {
        fail = {errno, path};
    } else if (!S_ISREG(out.info.st_mode)) {
        fail = {EINVAL, path};
        ok = false;
    } else if (uint64_t(out.info.st_size) > kVcMaxFileSize) {
        fail = {EFBIG, path};
        ok = false;
    } else {
        out.data.resize(size_t(out.info.st_size));
        size_t done = 0;
        // Reads up to the size fstat gave: bytes appended later are left out, a file that shrank
        // gives n = 0 and so EIO, and an empty file skips the loop and succeeds.
        while (done < out.data.size()) {
            const ssize_t n = ::read(fd, out.data.data() + done, out.data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A short read: the file changed under us.
                fail = {n < 0 ? errno : EIO, path};
                ok = false;
                break;
            }
            done += size_t(n);
        }
    }
    ::close(fd);
    out.present = ok;
    return ok;
}

// lstat also finds a dangling link, so it is not taken for a free place; ReadImage then refuses
// it.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes the levels from the top down: "/vc/w/" tries /vc, /vc/w and /vc/w/. EEXIST is accepted, so
// existing levels and the repeated last one do no harm.
bool MakeFolderTree(const std::string& folder, Failure& fail) {
    std::string path;
    size_t pos = 0;
    while (pos < folder.size()) {
        const size_t slash = folder.find('/', pos + 1);
        path = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
        pos = slash == std::string::npos ? folder.size() : slash;
        if (path.empty() || path == "/")
            continue;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            fail = {errno, path};
            return false;
        }
    }
    return true;
}

/// Writes `image` as `target`: a temporary file in the same folder takes the content, the
/// times and then the mode, and is renamed over the target (`replace`) or into a place
/// that must be free. A failure leaves the target as it was.
enum class WriteResult { Ok, ShortWrite, Failed };
WriteResult WriteCopy(const Image& image, const std::string& target, bool replace, Failure& fail) {
    // A rename cannot cross file systems, so the temporary file is made beside the target.
    // mkostemp writes the chosen name into temp.
    std::string temp = PosixPath::FolderPart(target) + ".tnvc.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        fail = {errno, target};
        return WriteResult::Failed;
    }
    WriteResult result = WriteResult::Ok;
    size_t done = 0;
    while (done < image.data.size()) {
        const ssize_t n = ::write(fd, image.data.data() + done, image.data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail = {n < 0 ? errno : ENOSPC, target};
            result = WriteResult::ShortWrite;
            break;
        }
        done += size_t(n);
    }
    const struct timespec times[2] = {image.info.st_atim, image.info.st_mtim};
    // The data is flushed before the rename; otherwise a crash could leave the new name in place
    // with incomplete content.
    if (result == WriteResult::Ok && ::fsync(fd) != 0) {
        fail = {errno, target};
        result = WriteResult::ShortWrite;
    }
    // The times are set after the last write, which would itself change the modification time. The
    // mode needs setting because mkostemp creates the file as 0600.
    if (result == WriteResult::Ok &&
        (::futimens(fd, times) != 0 || ::fchmod(fd, image.info.st_mode & 07777) != 0)) {
        fail = {errno, target};
        result = WriteResult::Failed;
    }
    ::close(fd);
    if (result == WriteResult::Ok) {
        // Revert replaces an existing file. Edit expects a free place, and RENAME_NOREPLACE fails
        // with EEXIST if something has appeared there meanwhile.
        const int rc = replace ? ::rename(temp.c_str(), target.c_str())
                               : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(),
                                             RENAME_NOREPLACE);
        if (rc != 0) {
            fail = {errno, target};
            result = WriteResult::Failed;
        }
    }
    if (result != WriteResult::Ok)
        (void)::unlink(temp.c_str());
    return result;
}

bool SetMode(const std::string& path, mode_t mode, Failure& fail) {
    if (::chmod(path.c_str(), mode & 07777) != 0) {
        fail = {errno, path};
        return false;
    }
    return true;
}

bool SameData(const Image& a, const Image& b) {
    return a.present && b.present && a.data == b.data;
}

// Compares to the nanosecond. The times mean something only when both images are present, so
// callers test SameData first.
bool SameTime(const Image& a, const Image& b) {
    return MTimeNs(a.info) == MTimeNs(b.info);
}

void ShowFailure(IVersionControlUi& ui, const Failure& f) {
    UString text = SystemErrorText(uint32_t(f.error));
    if (!f.path.empty())
        text += u"\n" + Utf8ToU(f.path);
    ui.Message(text);
}

bool AllDigits(const char* s) {
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

}  // namespace

// "/w/a.txt" splits into folder "w/" and name "a.txt"; "/a.txt" has an empty folder. Colons are
// replaced in the folder only, so "/c:/x:y" is stored as "c_/x:y" below the root.
bool MakeVcPaths(const std::string& root, const std::string& filePath, VcPaths& out) {
    if (root.empty() || filePath.empty() || filePath.front() != '/' || filePath.back() == '/')
        return false;
    const size_t slash = filePath.rfind('/');
    std::string folder = filePath.substr(1, slash);  // without the leading "/", with the last
    const std::string name = filePath.substr(slash + 1);
    for (char& c : folder)
        if (c == ':')
            c = '_';
    std::string base = root;
    if (base.back() != '/')
        base += '/';
    out.mirrorFolder = base + folder;
    out.stored = out.mirrorFolder + name;
    out.historyFolder = out.mirrorFolder + "_tnvc/" + name + "/";
    return true;
}

std::string NextHistoryName(const std::string& historyFolder) {
    uint64_t highest = 0;
    if (DIR* d = ::opendir(historyFolder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            // Ten digits are enough for 2147483647 and keep strtoull from overflowing. Gaps are
            // not filled: entries 001 and 005 give 006.
            if (!AllDigits(e->d_name) || std::strlen(e->d_name) > 10)
                continue;
            const uint64_t v = std::strtoull(e->d_name, nullptr, 10);
            if (v < 0x80000000ull && v > highest)
                highest = v;
        }
        ::closedir(d);
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03llu", static_cast<unsigned long long>(highest + 1));
    return buf;
}

// With v at 10:20:00 and w at 10:37:25, the hour 10:00:00 is not later than v but the minute
// 10:37:00 is, so it is returned. With v at 10:37:25.2 and w at 10:37:25.9 no rounded time is
// later than v, and w stays.
int64_t CommitTime(int64_t w, int64_t v) {
    if (!(v < w))
        return w;
    for (const int64_t unit : {3600 * kNs, 60 * kNs, 2 * kNs, kNs}) {
        // Rounding down, also for times before 1970.
        int64_t t = w / unit * unit;
        // Division truncates towards zero: -1.5 s becomes -1 s, which is later than w, and one
        // unit less gives -2 s.
        if (t > w)
            t -= unit;
        if (t > v)
            return t;
    }
    return w;
}

bool RunVersionControl(VcCommand command, const std::string& root, const std::string& filePath,
                       IVersionControlUi& ui) {
    if (root.empty())
        return false;
    VcPaths paths;
    if (!MakeVcPaths(root, filePath, paths)) {
        ShowFailure(ui, {EINVAL, filePath});
        return false;
    }
    struct stat rootInfo;
    if (::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) {
        ui.Message(u"The version control folder does not exist:\n" + Utf8ToU(root));
        return false;
    }
    Failure fail;
    Image file;
    if (!ReadImage(filePath, file, fail)) {
        ShowFailure(ui, fail);
        return false;
    }
    Image stored;
    if (Exists(paths.stored) && !ReadImage(paths.stored, stored, fail)) {
        ShowFailure(ui, fail);
        return false;
    }
    const bool writable = IsWritable(file.info);

    switch (command) {
        case VcCommand::Edit: {
            if (writable) {
                ui.Message(u"File is not read-only");
                return false;
            }
            // Only the owner gets write access: 0444 becomes 0644.
            const mode_t editable = file.info.st_mode | S_IWUSR;
            // The stored copy already holds this version, so another copy and history entry would
            // add nothing.
            if (SameData(file, stored) && SameTime(file, stored)) {
                if (!SetMode(filePath, editable, fail)) {
                    ShowFailure(ui, fail);
                    return false;
                }
                return true;
            }
            if (stored.present) {
                if (!MakeFolderTree(paths.historyFolder, fail)) {
                    ShowFailure(ui, fail);
                    return false;
                }
                const std::string entry =
                    paths.historyFolder + NextHistoryName(paths.historyFolder);
                // Moving the old copy away frees the place WriteCopy needs and keeps the copy's
                // modification time. RENAME_NOREPLACE fails instead of overwriting if the entry
                // was created after the scan.
                if (::renameat2(AT_FDCWD, paths.stored.c_str(), AT_FDCWD, entry.c_str(),
                                RENAME_NOREPLACE) != 0) {
                    ShowFailure(ui, {errno, entry});
                    return false;
                }
            } else if (!MakeFolderTree(paths.mirrorFolder, fail)) {
                ShowFailure(ui, fail);
                return false;
            }
            // The copy is made before the write bit is set: if it fails, the file is still
            // read-only and its content is untouched.
            const WriteResult w = WriteCopy(file, paths.stored, false, fail);
            if (w == WriteResult::ShortWrite) {
                ui.Message(u"Write error");
                return false;
            }
            if (w != WriteResult::Ok || !SetMode(filePath, editable, fail)) {
                ShowFailure(ui, fail);
                return false;
            }
            return true;
        }
        case VcCommand::Commit: {
            if (!writable) {
                ui.Message(u"File is read-only");
                return false;
            }
            if (SameData(file, stored) && !SameTime(file, stored)) {
                ui.Message(
                    u"Same data, but different timestamps.\nUse `Revert` to recover timestamp.");
                return false;
            }
            const int64_t w = MTimeNs(file.info);
            // Without a stored copy v is 0, so a present-day time is rounded down to the hour.
            const int64_t t = CommitTime(w, stored.present ? MTimeNs(stored.info) : 0);
            // A t that differs from w is a whole number of seconds, so t % kNs is 0. UTIME_OMIT
            // leaves the access time alone.
            if (t != w) {
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {time_t(t / kNs), long(t % kNs)}};
                if (::utimensat(AT_FDCWD, filePath.c_str(), times, 0) != 0) {
                    ShowFailure(ui, {errno, filePath});
                    return false;
                }
            }
            if (!SetMode(filePath, file.info.st_mode & ~mode_t(0222), fail)) {
                ShowFailure(ui, fail);
                return false;
            }
            return true;
        }
        case VcCommand::Revert: {
            if (!writable) {
                ui.Message(u"File is read-only");
                return false;
            }
            if (!stored.present) {
                ui.Message(u"No file to revert");
                return false;
            }
            const bool sameData = SameData(file, stored);
            if (sameData && SameTime(file, stored)) {
                if (!SetMode(filePath, stored.info.st_mode & ~mode_t(0222), fail)) {
                    ShowFailure(ui, fail);
                    return false;
                }
                return true;
            }
            // With equal data only the times differ, so no content can be lost and no question is
            // asked.
            if (!sameData && !ui.ConfirmReplace(filePath, file.info, paths.stored, stored.info))
                return false;
            // WriteCopy also brings back the stored mode. Edit took that from a read-only file, so
            // the reverted file is read-only again.
            const WriteResult w = WriteCopy(stored, filePath, true, fail);
            if (w == WriteResult::ShortWrite) {
                ui.Message(u"Write error");
                return false;
            }
            if (w != WriteResult::Ok) {
                ShowFailure(ui, fail);
                return false;
            }
            return true;
        }
        case VcCommand::Diff:
            if (!stored.present)
                return false;
            ui.StartDiff(paths.stored, filePath);
            return true;
    }
    return false;
}
