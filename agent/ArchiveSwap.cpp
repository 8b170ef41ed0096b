/*
 * Replaces an archive by way of a temporary file, under a lock, with a journal for cleaning up
 * after a killed process. ArchiveSwap runs in a fixed order: Begin creates and records the
 * temporary, the caller writes through its stream, Finish syncs it, and one of the Commit calls
 * renames it over the archive; Abandon drops it at any point before that. ArchiveLock keeps other
 * threads and cooperating processes away from the same archive and is taken separately.
 * CleanAbandonedArchiveTemps goes through the journal and removes temporaries whose process is
 * gone.
 */
#include "agent/ArchiveSwap.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/PosixPath.h"
#include "fs/WholeFile.h"

namespace {

constexpr char16_t kTempMark[] = u".tnU";
constexpr uint64_t kJournalMax = 1 << 20;

// The temporary file as a seekable output stream. Short writes are retried; a write that
// makes no progress is a full disk.
class SwapOutStream final : public ComObject<IOutStream> {
  public:
    // The descriptor is borrowed: ArchiveSwap closes it in Commit and Abandon, and the stream must
    // not be used after that.
    explicit SwapOutStream(int fd) : m_fd(fd) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        const auto* p = static_cast<const uint8_t*>(data);
        uint32_t done = 0;
        while (done < size) {
            ssize_t r = ::write(m_fd, p + done, size - done);
            // An interrupted call wrote nothing and is repeated. A partial write of 600 out of
            // 1000 bytes moves done to 600, and the next round asks for the remaining 400.
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                if (processed)
                    *processed = done;
                return HResultFromErrno(r == 0 ? ENOSPC : errno);
            }
            done += uint32_t(r);
        }
        if (processed)
            *processed = done;
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        // The origins 0, 1 and 2 are start, current position and end, the same numbers lseek uses
        // on Linux, so they are passed on as they are.
        if (origin > 2)
            return E_INVALIDARG;
        off_t r = ::lseek(m_fd, off_t(offset), int(origin));
        if (r < 0)
            return HResultFromErrno(errno);
        if (newPosition)
            *newPosition = uint64_t(r);
        return S_OK;
    }
    HRESULT SetSize(uint64_t newSize) override {
        return ::ftruncate(m_fd, off_t(newSize)) == 0 ? S_OK : HResultFromErrno(errno);
    }

  private:
    int m_fd;
};

std::string Bytes(UStringView s) {
    return UToUtf8(s);
}

UString Hex8(uint32_t v) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    UString s(8, u'0');
    // Fills from the right, four bits at a time, so leading zeros remain: 0x1A2B gives 00001A2B.
    // IsArchiveTempName relies on exactly eight upper-case digits.
    for (int i = 7; i >= 0; i--, v >>= 4) s[size_t(i)] = digits[v & 15];
    return s;
}

// The journal: one line "pid<TAB>path" per temporary file that exists.
class Journal {
  public:
    static void Add(const UString& path) { Change(path, true); }
    static void Remove(const UString& path) { Change(path, false); }

    template <class F>
    static void Locked(F&& f) {
        UString journal = ArchiveSwapJournalPath();
        // Without a journal path the function is not run at all, so temporaries are then neither
        // recorded nor cleaned up later.
        if (journal.empty())
            return;
        // The mutex orders the threads of this process, the file lock below orders processes. The
        // mutex is not recursive: a function running in here must use Read and Write, because Add
        // or Remove would wait for itself.
        std::lock_guard<std::mutex> guard(Mutex());
        UString folder, name;
        PosixPath::SplitFullPath(journal, folder, name);
        (void)CreateFolderTree(folder);
        // The lock lies on a file beside the journal, so it does not depend on the journal file,
        // which Write replaces as a whole.
        std::string lockPath = Bytes(journal) + ".lock";
        int fd = Fs().Open(AT_FDCWD, lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) < 0 && errno == EINTR) {
            }
        f(journal);
        if (fd >= 0)
            ::close(fd);
    }

    struct Entry {
        long pid;
        std::string path;
    };

    static std::vector<Entry> Read(const UString& journal) {
        std::string text;
        std::vector<Entry> out;
        // A journal that does not exist yet reads as an empty list, so the first Add starts a new
        // one.
        if (ReadWholeFile(journal, kJournalMax, text) != ReadFileResult::Ok)
            return out;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            size_t tab = line.find('\t');
            if (tab == std::string::npos || tab == 0)
                continue;
            char* stop = nullptr;
            long pid = std::strtol(line.c_str(), &stop, 10);
            // The number must end exactly at the tab. In a line with 4711 before the tab, both
            // offsets are 4. Zero and negative numbers are refused because kill takes them for
            // process groups, and ProcessRuns would get an answer about something else.
            if (stop != line.c_str() + tab || pid <= 0)
                continue;
            out.push_back({pid, line.substr(tab + 1)});
        }
        return out;
    }

    static void Write(const UString& journal, const std::vector<Entry>& entries) {
        std::string text;
        for (const Entry& e : entries) text += std::to_string(e.pid) + "\t" + e.path + "\n";
        AtomicWriteOptions o;
        o.forceMode = true;
        o.mode = 0600;
        (void)WriteFileAtomic(journal, text, o);
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static void Change(const UString& path, bool add) {
        Locked([&](const UString& journal) {
            std::vector<Entry> entries = Read(journal);
            std::string bytes = Bytes(path);
            long pid = long(::getpid());
            // Any older entry for this path goes first, so a path appears once and carries the
            // number of the process that added it last.
            std::erase_if(entries, [&](const Entry& e) { return e.path == bytes; });
            if (add)
                entries.push_back({pid, bytes});
            Write(journal, entries);
        });
    }
};

bool ProcessRuns(long pid) {
    // Signal 0 delivers nothing and merely tests whether the process exists. EPERM also means that
    // it exists, but belongs to another user. If the number has been taken by a new process, the
    // entry stays until a later pass.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Gives the new file what the old one had: owner (where permitted), mode and extended
// attributes. A file whose owner cannot be kept loses its set-id bits.
void CopyFileMetadata(const std::string& from, int toFd) {
    struct stat st;
    if (::stat(from.c_str(), &st) != 0) {
        // A new archive: the mode any new file gets, not the private one of the temporary.
        if (errno == ENOENT)
            (void)::fchmod(toFd, mode_t(NewFileMode()));
        return;
    }
    // The owner is set before the mode, because a change of owner can clear the set-id bits. If it
    // fails, they are taken out on purpose: 04755 becomes 0755, so the program does not run with
    // the rights of a different owner.
    mode_t mode = st.st_mode & 07777;
    if (::fchown(toFd, st.st_uid, st.st_gid) != 0)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    (void)::fchmod(toFd, mode);
    // Linux limits both the name list and a single value to 64 KiB, which these buffers hold. The
    // names stand one after another, each ending in a null, hence the step of strlen plus one. If
    // the list cannot be read, the loop does not run.
    std::vector<char> names(65536);
    ssize_t n = ::listxattr(from.c_str(), names.data(), names.size());
    for (ssize_t i = 0; n > 0 && i < n;) {
        const char* name = names.data() + i;
        i += ssize_t(std::strlen(name)) + 1;
        std::vector<char> value(65536);
        ssize_t len = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (len >= 0)
            (void)::fsetxattr(toFd, name, value.data(), size_t(len), 0);
    }
}

// The archive locks this process holds: which thread holds each and how often it took it.
struct HeldLock {
    // Device and inode identify the file, not its path, so two spellings of one archive meet in
    // the same entry.
    uint64_t device, inode;
    std::thread::id owner;
    uint32_t depth;
    // The descriptor that carries the file lock. It stays open as long as the entry exists, since
    // closing it gives the lock up.
    int fd;
};

struct HeldLocks {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<HeldLock> locks;

    static HeldLocks& Get() {
        static HeldLocks held;
        return held;
    }
    std::vector<HeldLock>::iterator Find(uint64_t device, uint64_t inode) {
        return std::find_if(locks.begin(), locks.end(), [&](const HeldLock& h) {
            return h.device == device && h.inode == inode;
        });
    }
};

// A lock freed by another process cannot wake our condition variable, so waiting is cut into short
// rounds that try again.
constexpr auto kLockPoll = std::chrono::milliseconds(100);

struct ChooserSlot {
    std::mutex mutex;
    WorkFolderChooser chooser;

    static ChooserSlot& Get() {
        static ChooserSlot slot;
        return slot;
    }
};

// Where a folder lies: its device and, where the kernel tells it, its mount. A rename
// works only within one mount, and two mounts of one file system share the device.
struct FolderPlace {
    uint64_t device = 0, mount = 0;
    bool mountKnown = false;

    bool Read(const UString& path) {
        struct statx sx {};
        const std::string bytes = Bytes(path.empty() ? UString(u".") : path);
        if (Fs().Statx(AT_FDCWD, bytes.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &sx) != 0)
            return false;
        if (!S_ISDIR(sx.stx_mode)) {
            errno = ENOTDIR;
            return false;
        }
        device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        // The kernel marks in the mask which fields it filled in. An unmarked mount number means
        // nothing, and SameAs then compares the devices alone.
        mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
        mount = sx.stx_mnt_id;
        return true;
    }
    bool SameAs(const FolderPlace& o) const {
        return device == o.device && (!mountKnown || !o.mountKnown || mount == o.mount);
    }
};

// The place of the folder `path` names, or of its nearest existing ancestor when it does
// not exist yet (the folders still to be made will lie there).
bool PlaceOfFolderOrAncestor(UString path, FolderPlace& place) {
    for (;;) {
        if (place.Read(path))
            return true;
        // Read leaves its reason in errno. Only a missing folder is worth climbing from; a file in
        // the way gives ENOTDIR and ends the search.
        if (errno != ENOENT || path.size() <= 1)
            return false;
        while (path.size() > 1 && path.back() == u'/') path.pop_back();
        const size_t slash = path.rfind(u'/');
        if (slash == UString::npos)
            return false;
        // Keeps the slash, so the root is reached as "/". From /a/b/c/ the next try is /a/b/, then
        // /a/, then /.
        path.resize(slash + 1);
    }
}

}  // namespace

void SetWorkFolderChooser(WorkFolderChooser chooser) {
    ChooserSlot& slot = ChooserSlot::Get();
    std::lock_guard<std::mutex> guard(slot.mutex);
    slot.chooser = std::move(chooser);
}

UString ArchiveTempFolder(UStringView archivePath) {
    const UString full(archivePath);
    UString folder, name;
    PosixPath::SplitFullPath(full, folder, name);
    WorkFolderChooser chooser;
    {
        ChooserSlot& slot = ChooserSlot::Get();
        std::lock_guard<std::mutex> guard(slot.mutex);
        // Copied under the mutex and called after it is released, so a slow chooser holds nobody
        // up and one that sets a new chooser does not block itself.
        chooser = slot.chooser;
    }
    if (!chooser)
        return folder;
    UString chosen = chooser(full);
    if (chosen.empty() || !PosixPath::IsAbsolute(chosen))
        return folder;
    PosixPath::AddTrailingSeparator(chosen);
    if (chosen == folder)
        return folder;
    // The temporary is renamed over the archive at the end; only a folder on the same file
    // system keeps that one atomic step.
    FolderPlace archivePlace, chosenPlace;
    if (!archivePlace.Read(folder) || !PlaceOfFolderOrAncestor(chosen, chosenPlace) ||
        !chosenPlace.SameAs(archivePlace))
        return folder;
    FolderPlace made;
    // Measured again once the folder exists: the first check may have looked at an ancestor, and
    // what lies there now decides. Every doubt falls back to the archive's own folder.
    if (!CreateFolderTree(chosen) || !made.Read(chosen) || !made.SameAs(archivePlace))
        return folder;
    return chosen;
}

HRESULT ArchiveLock::Acquire(UStringView archivePath, const WaitReport& waiting) {
    // One object stands for one lock at most, so a lock from an earlier call is given up first.
    Release();
    const UString full(archivePath);
    UString folder, name;
    PosixPath::SplitFullPath(full, folder, name);
    const std::string path = Bytes(full);
    const std::string folderBytes = Bytes(folder.empty() ? UString(u".") : folder);
    HeldLocks& held = HeldLocks::Get();
    for (;;) {
        // The archive itself when it exists; its folder while it is still to be made.
        bool onFolder = false;
        // O_NONBLOCK keeps the open from hanging if the name stands for a pipe without a writer.
        int fd = Fs().Open(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
        if (fd < 0 && errno == ENOENT) {
            onFolder = true;
            fd = Fs().Open(AT_FDCWD, folderBytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        }
        if (fd < 0)
            return HResultFromErrno(errno);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return HResultFromErrno(err);
        }
        const uint64_t device = uint64_t(st.st_dev), inode = uint64_t(st.st_ino);
        bool busy = false;
        {
            std::lock_guard<std::mutex> guard(held.mutex);
            // Our own table is asked before flock, because file locks belong to the open file: a
            // second descriptor in this process would be shut out by the first, even in the same
            // thread.
            auto it = held.Find(device, inode);
            if (it != held.locks.end()) {
                busy = it->owner != std::this_thread::get_id();
                if (!busy) {
                    // The same thread takes the lock again by counting. The new descriptor can be
                    // closed, since the lock hangs on the one stored in the table.
                    it->depth++;
                    ::close(fd);
                    m_device = device;
                    m_inode = inode;
                    m_held = true;
                    return S_OK;
                }
            }
        }
        if (!busy && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            if (err == ENOLCK || err == EOPNOTSUPP) {
                // A file system without locks: the change goes ahead unguarded.
                ::close(fd);
                // Nothing is marked as held here, so the later Release has nothing to undo.
                return S_OK;
            }
            if (err != EWOULDBLOCK && err != EINTR) {
                ::close(fd);
                return HResultFromErrno(err);
            }
            busy = true;
        }
        if (busy) {
            ::close(fd);
            // Called without the table's mutex and with the descriptor closed. A failure result,
            // such as a cancel, leaves Acquire with nothing held.
            if (waiting)
                TN_RINOK(waiting());
            std::unique_lock<std::mutex> lock(held.mutex);
            // A Release in this process ends the wait early. No condition is checked afterwards,
            // because the next round opens and tests everything anew.
            held.released.wait_for(lock, kLockPoll);
            continue;
        }
        // The lock counts only when it is on what the name stands for now: the archive may
        // have been replaced, or made, while we waited.
        struct stat now;
        const bool current = onFolder ? ::lstat(path.c_str(), &now) != 0 && errno == ENOENT
                                      : ::stat(path.c_str(), &now) == 0 &&
                                            uint64_t(now.st_dev) == device &&
                                            uint64_t(now.st_ino) == inode;
        if (!current) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> guard(held.mutex);
        held.locks.push_back({device, inode, std::this_thread::get_id(), 1, fd});
        m_device = device;
        m_inode = inode;
        m_held = true;
        return S_OK;
    }
}

void ArchiveLock::Release() {
    if (!m_held)
        return;
    m_held = false;
    HeldLocks& held = HeldLocks::Get();
    std::lock_guard<std::mutex> guard(held.mutex);
    auto it = held.Find(m_device, m_inode);
    // After two Acquires by one thread the depth is 2. The first Release brings it to 1 and stops
    // here, the second reaches 0 and closes the descriptor, which frees the file lock.
    if (it == held.locks.end() || --it->depth > 0)
        return;
    ::close(it->fd);
    held.locks.erase(it);
    held.released.notify_all();
}

bool FileIdentity::Read(UStringView path) {
    FileInfo info;
    if (!info.Find(path, true))
        return false;
    // The fields are filled once the lookup has succeeded, so a failed Read leaves an earlier
    // identity as it was.
    device = info.device;
    inode = info.inode;
    size = info.size;
    mTime = info.mTime;
    defined = true;
    return true;
}

UString ArchiveSwapJournalPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative or empty XDG_STATE_HOME is ignored and HOME is used: /home/u gives the base
    // /home/u/.local/state. If HOME is not absolute either, the empty result switches the journal
    // off.
    if (state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/')
            return UString();
        base = std::string(home) + "/.local/state";
    }
    return Utf8ToU(base + "/Tarnel/PendingUpdates");
}

bool IsArchiveTempName(UStringView name) {
    // ".tnU" + 8 hex digits + "." + the archive's name.
    UStringView mark(kTempMark);
    // The 10 stands for eight digits, the dot and at least one character of the archive's name, so
    // the shortest match has 14 characters, as in .tnU00001A2B.x.
    if (name.size() < mark.size() + 10 || name.substr(0, mark.size()) != mark)
        return false;
    for (size_t i = mark.size(); i < mark.size() + 8; i++) {
        char16_t c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return name[mark.size() + 8] == u'.';
}

HRESULT ArchiveSwap::Begin(UStringView archivePath) {
    // Drops a temporary still left from an earlier run, so that its file and journal entry do not
    // lose their owner.
    Abandon();
    m_archivePath = UString(archivePath);
    UString folder, name;
    PosixPath::SplitFullPath(m_archivePath, folder, name);
    if (name.empty())
        return E_INVALIDARG;
    folder = ArchiveTempFolder(m_archivePath);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; attempt++) {
        UString temp = folder + kTempMark + Hex8(uint32_t(rd())) + u"." + name;
        // Recorded before it exists, so that a kill at any later instant is cleaned up.
        Journal::Add(temp);
        std::string bytes = Bytes(temp);
        // O_EXCL makes sure the file is new and O_NOFOLLOW refuses a link in its place. The
        // private mode holds until Commit copies the archive's own.
        int fd = Fs().Open(AT_FDCWD, bytes.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_tempPath = temp;
            m_stream = MakeCom<SwapOutStream>(fd);
            m_finished = false;
            return S_OK;
        }
        int err = errno;
        Journal::Remove(temp);
        // A name already taken is worth another random number, up to 100 tries. Any other error
        // would come back each time and is returned at once.
        if (err != EEXIST)
            return HResultFromErrno(err);
    }
    return HResultFromErrno(EEXIST);
}

HRESULT ArchiveSwap::Finish(uint64_t* size) {
    if (m_fd < 0)
        return E_FAIL;
    struct stat st;
    if (::fsync(m_fd) != 0 || ::fstat(m_fd, &st) != 0)
        return HResultFromErrno(errno);
    if (size)
        *size = uint64_t(st.st_size);
    // Set after the data has been synced. Commit refuses to run without it, so a half-written file
    // cannot take the archive's place.
    m_finished = true;
    return S_OK;
}

HRESULT ArchiveSwap::Commit(const FileIdentity& opened) {
    return Commit(&opened);
}

HRESULT ArchiveSwap::CommitNew() {
    return Commit(nullptr);
}

HRESULT ArchiveSwap::Commit(const FileIdentity* opened) {
    if (m_fd < 0 || !m_finished)
        return E_FAIL;
    std::string archive = Bytes(m_archivePath);
    std::string temp = Bytes(m_tempPath);
    // Compares the file under the name now with the one that was opened. On a mismatch the
    // temporary stays, and Abandon has to remove it. An identity that was never defined skips the
    // comparison.
    if (opened && opened->defined) {
        FileIdentity now;
        if (!now.Read(m_archivePath) || !now.SameAs(*opened))
            return kArchiveChangedOutside;
    }
    // Done before the rename, so the file never appears under the archive's name with the private
    // mode. The second sync covers this metadata.
    CopyFileMetadata(archive, m_fd);
    if (::fsync(m_fd) != 0)
        return HResultFromErrno(errno);
    if (opened) {
        // An opened archive is replaced in one step. A new one must not overwrite a file that has
        // appeared in the meantime, so that branch forbids replacing.
        if (Fs().Rename(AT_FDCWD, temp.c_str(), AT_FDCWD, archive.c_str(), 0) != 0)
            return HResultFromErrno(errno);
    } else if (Fs().Rename(AT_FDCWD, temp.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) !=
               0) {
        int err = errno;
        // A file system that cannot rename without replacing still links without it.
        if (err == EINVAL || err == ENOSYS) {
            // A link fails with EEXIST if the name is taken, which gives the same guarantee. The
            // temporary name is then a second name of the finished archive and is removed.
            err = Fs().Link(AT_FDCWD, temp.c_str(), AT_FDCWD, archive.c_str(), 0) == 0 ? 0 : errno;
            if (err == 0)
                (void)Fs().Unlink(AT_FDCWD, temp.c_str(), 0);
        }
        if (err == EEXIST)
            return kArchiveCreatedOutside;
        if (err != 0)
            return HResultFromErrno(err);
    }
    ::close(m_fd);
    m_fd = -1;
    m_stream.Reset();
    // Make the rename itself durable.
    UString folder, name;
    PosixPath::SplitFullPath(m_archivePath, folder, name);
    std::string folderBytes = Bytes(folder.empty() ? UString(u".") : folder);
    // The rename changed the folder, not the file, so the folder is what has to be synced. This is
    // an extra: by now the archive is in place, and a failure here does not change the result.
    int dirFd = Fs().Open(AT_FDCWD, folderBytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    // Comes after the rename. A kill in between leaves an entry without a file, which the cleanup
    // simply drops; the other order could leave a file that no entry names.
    Journal::Remove(m_tempPath);
    m_tempPath.clear();
    return S_OK;
}

void ArchiveSwap::Abandon() {
    m_stream.Reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Commit clears the path on success, so a later Abandon finds nothing here and does not touch
    // the new archive.
    if (!m_tempPath.empty()) {
        std::string temp = Bytes(m_tempPath);
        (void)Fs().Unlink(AT_FDCWD, temp.c_str(), 0);
        // The entry goes after the file, so a kill between the two steps still leaves a record of
        // it.
        Journal::Remove(m_tempPath);
        m_tempPath.clear();
    }
    m_finished = false;
}

uint32_t CleanAbandonedArchiveTemps() {
    uint32_t removed = 0;
    Journal::Locked([&](const UString& journal) {
        std::vector<Journal::Entry> entries = Journal::Read(journal);
        std::vector<Journal::Entry> kept;
        for (const Journal::Entry& e : entries) {
            // The owner may still be writing, so both its file and its entry stay.
            if (ProcessRuns(e.pid)) {
                kept.push_back(e);
                continue;
            }
            UString path = Utf8ToU(e.path);
            UString folder, name;
            PosixPath::SplitFullPath(path, folder, name);
            struct stat st;
            // The journal is only text, so each path must prove itself: the name has to match the
            // pattern and the path has to be a regular file. lstat does not follow a link. The
            // entry of a dead process is dropped whether or not a file was removed.
            if (IsArchiveTempName(name) && ::lstat(e.path.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && Fs().Unlink(AT_FDCWD, e.path.c_str(), 0) == 0)
                removed++;
        }
        // The journal is rewritten only if an entry was dropped, and through Write directly, since
        // the locks of Locked are held here.
        if (kept.size() != entries.size())
            Journal::Write(journal, kept);
    });
    return removed;
}
