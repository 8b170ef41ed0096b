#include "fs/TempFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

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
    return uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

void AppendHex8(uint32_t v, UString& s) {
    for (int i = 0; i < 8; i++) {
        const unsigned digit = v & 0xF;
        s += char16_t(digit < 10 ? u'0' + digit : u'A' + digit - 10);
        v >>= 4;
    }
}

bool CreateTempFolderAt(const UString& path) {
    return CallWithRetry(UToUtf8(path), [](int dirFd, const char* name) {
               return Fs().MkDir(dirFd, name, 0700);
           }) == 0;
}

}  // namespace

UString GetTempPath() {
    const char* dir = std::getenv("TMPDIR");
    UString path = (dir && *dir) ? Utf8ToU(dir) : UString(u"/tmp/");
    if (path.back() != u'/')
        path += u'/';
    return path;
}

bool CreateTempName(UStringView prefix, bool isFolder, bool randomFirst, OutputFile* file,
                    UString& path) {
    uint32_t seed = uint32_t(::getpid()) ^ ((uint32_t(::gettid()) * 4) ^ TickMs()) << 12;
    int err = EEXIST;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        UString candidate(prefix);
        if (randomFirst || attempt > 0) {
            if (!isFolder)
                candidate += u'.';
            AppendHex8(seed, candidate);
            const uint32_t step = TickMs() + 2;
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
        if (err != EEXIST)
            break;
    }
    path.clear();
    errno = err;
    return false;
}

bool TempFolder::Create(UStringView nameStart) {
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
