/*
 * Lists folders for display, reads and replaces whole files, and adds up folder trees, turning
 * system results into plain structures for the folder classes. ScanFolder works in three passes:
 * it collects the names, looks each one up with StatEntry, partly on helper threads for large
 * folders, then hands the found entries to the callback on the calling thread. WalkFolderTotals
 * opens the top folder and WalkAt recurses from there through descriptors, adding into one shared
 * FolderTotals. Look-ups go by name relative to an open folder descriptor, so that descriptor must
 * stay open until they finish.
 */
#include "folders/PosixCalls.h"
#include "base/Cpus.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "folders/IPanelFolder.h"
#include "fs/FolderFd.h"
#include "fs/FsSeam.h"
#include "fs/Reparse.h"
#include "fs/WholeFile.h"

namespace folder_disk {
namespace {

struct DirCloser {
    // closedir also closes the descriptor that dirfd returns, so that number must not be used once
    // the DirPtr is gone.
    void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

bool IsDots(const char* n) {
    // The third character must end the name, so a real entry called "..." is kept.
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

FileTime TimeOf(const statx_timestamp& t) {
    return FileTime::FromUnix(t.tv_sec, t.tv_nsec, kTimePrec1ns);
}

bool LinksToFolder(int dirFd, const char* name) {
    struct statx target;
    // Flags of 0 make the look-up follow the link; a dangling link fails it and counts as no
    // folder.
    return Fs().Statx(dirFd, name, 0, STATX_TYPE, &target) == 0 && S_ISDIR(target.stx_mode);
}

HRESULT WalkAt(int fd, IProgressSink* progress, FolderTotals& totals) {
    if (progress)
        TN_RINOK(progress->ReportDone(nullptr));
    DIR* d = fdopendir(fd);
    if (!d) {
        // fdopendir takes over the descriptor only on success, so it is closed by hand here. A
        // folder that cannot be listed adds nothing and does not stop the walk.
        close(fd);
        return S_OK;
    }
    DirPtr dir(d);
    while (dirent* e = readdir(d)) {
        if (IsDots(e->d_name))
            continue;
        struct statx st;
        if (Fs().Statx(dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &st) != 0)
            continue;
        if (S_ISDIR(st.stx_mode)) {
            // Counted before the open, so a folder that cannot be entered still counts; the top
            // folder itself is not included.
            totals.folders++;
            const int sub =
                Fs().Open(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (sub >= 0)
                TN_RINOK(WalkAt(sub, progress, totals));
        } else if (S_ISLNK(st.stx_mode) && LinksToFolder(dirfd(d), e->d_name)) {
            // Listed as a folder, so counted as one; not walked, as it may lead back up.
            totals.folders++;
        } else {
            totals.files++;
            totals.size += st.stx_size;
        }
    }
    return S_OK;
}

// Looks one entry up; false when it vanished since the listing.
bool StatEntry(int dirFd, const char* name, ScannedEntry& entry) {
    struct statx sx;
    if (Fs().Statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                   STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    entry.name = name;
    entry.mode = sx.stx_mode;
    entry.linkToFolder = false;
    if (S_ISLNK(entry.mode)) {
        entry.linkToFolder = LinksToFolder(dirFd, name);
        char buf[4096];
        const ssize_t n = Fs().ReadLink(dirFd, name, buf, sizeof(buf) - 1);
        if (n >= 0)
            entry.linkRecord = BuildWslReparseData(std::string_view(buf, size_t(n)));
    }
    // The mask tells whether the file system reports this attribute at all; without it the
    // attribute bit means nothing.
    entry.compressed = (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
                       (sx.stx_attributes & STATX_ATTR_COMPRESSED);
    entry.size = sx.stx_size;
    // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks
    // are 4096 bytes.
    entry.packSize = sx.stx_blocks * 512;
    entry.inode = sx.stx_ino;
    entry.numLinks = sx.stx_nlink;
    entry.cTimeDefined = (sx.stx_mask & STATX_BTIME) != 0;
    entry.cTime = entry.cTimeDefined ? TimeOf(sx.stx_btime) : FileTime{};
    entry.aTime = TimeOf(sx.stx_atime);
    entry.mTime = TimeOf(sx.stx_mtime);
    entry.changeTime = TimeOf(sx.stx_ctime);
    return true;
}

// Large folders are looked up by a few threads at once: the look-ups are independent
// and the kernel serves them in parallel, while the listing order is kept.
constexpr size_t kParallelScanThreshold = 4096;
constexpr unsigned kMaxScanThreads = 4;

}  // namespace

void ScanFolder(const std::string& folder,
                const std::function<void(const ScannedEntry&)>& onEntry) {
    DirPtr dir(OpenFolderListing(Utf8ToU(folder)));
    if (!dir)
        return;
    const int fd = dirfd(dir.get());
    std::string pool;
    // Offsets rather than pointers, because the pool may move while it grows. The entries' names
    // later view into this pool, so a callback must copy a name it wants to keep.
    std::vector<size_t> offsets;
    while (dirent* e = readdir(dir.get())) {
        if (IsDots(e->d_name))
            continue;
        offsets.push_back(pool.size());
        pool.append(e->d_name);
        pool.push_back('\0');
    }
    const size_t n = offsets.size();
    std::vector<ScannedEntry> entries(n);
    // Bytes rather than vector<bool>, whose packed bits would make threads write to the same
    // memory.
    std::vector<uint8_t> found(n, 0);
    auto work = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
            found[i] = StatEntry(fd, pool.data() + offsets[i], entries[i]) ? 1 : 0;
    };
    unsigned threads = 1;
    if (n >= kParallelScanThreshold)
        threads = std::max(1u, std::min(kMaxScanThreads, UsableCores()));
    std::vector<std::thread> helpers;
    // Rounded up so the chunks cover everything: 10001 names on 4 threads give 2501, with helpers
    // starting at 2501, 5002 and 7503 and the last one cut off at 10001.
    const size_t chunk = (n + threads - 1) / threads;
    size_t next = chunk;
    for (unsigned t = 1; t < threads && next < n; t++, next += chunk) {
        try {
            helpers.emplace_back(work, next, std::min(n, next + chunk));
        } catch (const std::system_error&) {
            break;  // no more threads: the rest is done here
        }
    }
    work(0, std::min(n, chunk));
    for (std::thread& h : helpers) h.join();
    // Picks up after the last chunk that got a helper. In the example above, with only one helper
    // started, this begins at 5002; with all three it begins at 10004 and does nothing.
    for (size_t i = std::min(n, chunk) + helpers.size() * chunk; i < n; i++)
        found[i] = StatEntry(fd, pool.data() + offsets[i], entries[i]) ? 1 : 0;
    for (size_t i = 0; i < n; i++) {
        if (found[i])
            onEntry(entries[i]);
    }
}

bool CanListFolder(const std::string& folder) {
    DirPtr dir(OpenFolderListing(Utf8ToU(folder)));
    return dir != nullptr;
}

ReadFileResult ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& out) {
    // Zero is handled first because maxSize - 1 would wrap to the largest value and lift the
    // limit. Otherwise a maxSize of 100 passes on 99.
    if (maxSize == 0) {
        out.clear();
        return ReadFileResult::TooLarge;
    }
    return ::ReadWholeFile(Utf8ToU(path), maxSize - 1, out);
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
    return WriteFileAtomic(Utf8ToU(path), bytes);
}

HRESULT WalkFolderTotals(const std::string& folder, IProgressSink* progress, FolderTotals& totals) {
    const int fd = OpenFolderFd(Utf8ToU(folder), false);
    if (fd < 0) {
        // A folder that cannot be opened leaves the totals unchanged but still gives the caller
        // its chance to cancel.
        if (progress)
            return progress->ReportDone(nullptr);
        return S_OK;
    }
    return WalkAt(fd, progress, totals);
}

}  // namespace folder_disk
