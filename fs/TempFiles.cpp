/*
 * Creates uniquely named temporary files and folders, removes them again, and finds folders that
 * earlier runs left behind. CreateTempName tries names until a creation succeeds; TempFile and
 * TempFolder keep the path and a flag saying that it is still theirs to delete. A successful
 * removal or move clears the flag, after which Remove does nothing. For leftovers,
 * EarliestProgramStart derives a start time from /proc, and FindLeftoverTempFolders lists folders
 * with a matching name that were last changed before the time it is given.
 */
#include "fs/TempFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "fs/FileInfo.h"
#include "fs/FileIo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"

namespace {

constexpr int kAttempts = 100;

uint32_t TickMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cut to 32 bits, so the value wraps after about 49.7 days; it serves to vary names, not to
    // measure time.
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void AppendHex8(uint32_t v, UString& s) {
    // Takes the lowest digit first, so 0x1234ABCD is appended as "DCBA4321". The output has 8
    // upper-case digits for any value, which IsTempFolderName relies on.
    for (int i = 0; i < 8; i++) {
        const unsigned digit = v & 0xF;
        s += char16_t(digit < 10 ? u'0' + digit : u'A' + digit - 10);
        v >>= 4;
    }
}

bool CreateTempFolderAt(const UString& path) {
    return CallWithRetry(UToUtf8(path), [](int dirFd, const char* name) {
               // mkdir fails with EEXIST when the name is taken, so the test and the creation are
               // one step. Mode 0700 gives access to the owner alone.
               return Fs().MkDir(dirFd, name, 0700);
           }) == 0;
}

}  // namespace

UString GetTempPath() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The ending "/" lets callers append a name directly.
    UString path = (dir && *dir) ? Utf8ToU(dir) : UString(u"/tmp/");
    if (path.back() != u'/')
        path += u'/';
    return path;
}

bool CreateTempName(UStringView prefix, bool isFolder, bool randomFirst, OutputFile* file,
                    UString& path) {
    // The shift applies to the thread and time part alone, so the low 12 bits come from the
    // process id.
    uint32_t seed = uint32_t(::getpid()) ^ ((uint32_t(::gettid()) * 4) ^ TickMs()) << 12;
    int err = EEXIST;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        UString candidate(prefix);
        // Without `randomFirst` the first try is the plain "prefix.tmp"; later tries look like
        // "prefix.DCBA4321.tmp". Folders get the digits without a dot or an ending.
        if (randomFirst || attempt > 0) {
            if (!isFolder)
                candidate += u'.';
            AppendHex8(seed, candidate);
            const uint32_t step = TickMs() + 2;
            // The step can wrap to 0 when the clock value is 0xFFFFFFFE. Using 1 then keeps the
            // next name different.
            seed += step == 0 ? 1 : step;
        }
        if (!isFolder)
            candidate += u".tmp";
        bool ok;
        if (isFolder) {
            ok = CreateTempFolderAt(candidate);
        } else {
            OutputFile local;
            OutputFile& out = file ? *file : local;
            ok = out.Create(candidate, false);
        }
        if (ok) {
            path = std::move(candidate);
            return true;
        }
        err = errno;
        // Another name helps only against a name that is taken; an error such as a missing parent
        // folder would repeat.
        if (err != EEXIST)
            break;
    }
    path.clear();
    // Set last, so that the cleanup before it cannot change what the caller reads.
    errno = err;
    return false;
}

bool TempFolder::Create(UStringView nameStart) {
    // The object tracks one folder. If the old one cannot be removed, Create fails and keeps its
    // path, so it is not forgotten.
    if (!Remove())
        return false;
    UString path;
    if (!CreateTempName(GetTempPath() + UString(nameStart), true, true, nullptr, path))
        return false;
    m_path = std::move(path);
    m_mustBeRemoved = true;
    return true;
}

bool TempFolder::Remove() {
    if (!m_mustBeRemoved)
        return true;
    // A folder that is already gone counts as removed. After other errors the flag stays set and a
    // later call can try again.
    if (!RemoveFolderTree(m_path) && errno != ENOENT)
        return false;
    m_mustBeRemoved = false;
    return true;
}

bool TempFile::Create(UStringView prefix, OutputFile* file) {
    if (!Remove())
        return false;
    UString path;
    if (!CreateTempName(prefix, false, false, file, path))
        return false;
    m_path = std::move(path);
    m_mustBeRemoved = true;
    return true;
}

bool TempFile::MoveTo(UStringView destination, bool deleteDestination) {
    bool ok;
    // A folder at the destination takes the other branch, since rename cannot put a file in the
    // place of a folder.
    if (deleteDestination && !FolderExists(destination, false)) {
        // rename replaces a file (or link) standing there in one step: deleting it first
        // would lose it whenever the move then fails.
        ok = CallWithRetry2(UToUtf8(m_path), UToUtf8(destination),
                            [](int d1, const char* n1, int d2, const char* n2) {
                                return Fs().Rename(d1, n1, d2, n2, 0);
                            }) == 0;
    } else {
        ok = MoveFile(m_path, destination);
    }
    // A file that did not move is still ours to remove.
    if (ok)
        m_mustBeRemoved = false;
    return ok;
}

bool TempFile::Remove() {
    if (!m_mustBeRemoved)
        return true;
    if (!DeleteFileForce(m_path) && errno != ENOENT)
        return false;
    m_mustBeRemoved = false;
    return true;
}

namespace {

// Seconds since boot at which process `pid` started; -1 when it cannot be read.
double ProcessStartSinceBoot(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The name in parentheses may hold blanks: the fields follow its last ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    // The first field read here is number 3. The start time is in clock ticks: at 100 ticks per
    // second, 12345 gives 123.45 seconds.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Field 22 (starttime); the fields after the name start at field 3.
    for (int i = 3; i <= 22 && (fields >> field); i++)
        if (i == 22)
            return double(std::stoull(field)) / double(::sysconf(_SC_CLK_TCK));
    return -1;
}

int64_t BootTime() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            int64_t t = 0;
            in >> t;
            return t;
        }
        // Drops the rest of the line, so that `key` is again the first word of a line.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

bool IsTempFolderName(const std::string& name) {
    // Three letters and the 8 digits of AppendHex8 make 11 characters.
    if (name.size() != 11 || (name.compare(0, 3, "tnO") != 0 && name.compare(0, 3, "tnE") != 0))
        return false;
    for (size_t i = 3; i < name.size(); i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F')))
            return false;
    return true;
}

}  // namespace

int64_t EarliestProgramStart() {
    const int64_t boot = BootTime();
    const std::string self = std::to_string(::getpid());
    // This process counts whatever its name is; the loop can only move the time back.
    double earliest = ProcessStartSinceBoot(self);
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            const std::string pid = e->d_name;
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
                pid == self)
                continue;
            struct stat st;
            // Skips processes of other users, whose folders FindLeftoverTempFolders leaves out as
            // well, and those that ended since the folder was read.
            if (::stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != ::geteuid())
                continue;
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            if (!std::getline(comm, name) || (name != "tnFM" && name != "tnG"))
                continue;
            const double start = ProcessStartSinceBoot(pid);
            // A negative `earliest` means that this process's own start was unreadable, so the
            // first readable one replaces it.
            if (start >= 0 && (earliest < 0 || start < earliest))
                earliest = start;
        }
        ::closedir(d);
    }
    // Without a readable start, now: only folders from before this moment count.
    if (earliest < 0 || boot == 0)
        return int64_t(::time(nullptr));
    // The fraction is dropped, which moves the limit earlier: boot 1000 and start 123.45 give
    // 1123, so fewer folders count as leftovers.
    return boot + int64_t(earliest);
}

std::vector<UString> FindLeftoverTempFolders(const UString& tempPath, int64_t startedAt) {
    std::vector<UString> out;
    const std::string folder = UToUtf8(tempPath);
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!IsTempFolderName(name))
            continue;
        struct stat st;
        // Links are not followed, so a link to a folder is passed over. Both times must lie before
        // `startedAt`: setting the modification time back updates the change time, and a folder
        // changed in that same second is kept out of the list.
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= startedAt ||
            st.st_ctime >= startedAt)
            continue;
        // These are bare names; the caller has to put `tempPath` in front.
        out.push_back(Utf8ToU(name));
    }
    ::closedir(d);
    // readdir gives no fixed order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}
