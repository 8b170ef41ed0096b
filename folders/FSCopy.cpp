/*
 * Copies or moves files and folders to a destination, with a sink that answers overwrite questions
 * and receives totals, positions and messages. RunCopy drives one Copier: Count sums the sizes,
 * Start announces them, CopyTopItem walks each source and Finish waits for what is still running.
 * In a plain copy the walk creates the files and the helper threads of a CopyPool fill them; moves
 * and stream destinations stay on the walking thread. Helpers do not call the sink, so their
 * results reach it through Poll and Drain. A ReplaceGuard keeps a replaced file until its
 * successor stands, and folder metadata waits for the Copier's destructor.
 */
#include "folders/FSCopy.h"
#include "base/Cpus.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/FileTime.h"
#include "fs/FileCopier.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"
#include "fs/LongPath.h"
#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {

// Message texts of the operation.
constexpr const char* kCannotFind = "Cannot find the file";
constexpr const char* kCopyFileOntoItself = "Cannot copy file onto itself";
constexpr const char* kMoveFileOntoItself = "Cannot move file onto itself";
constexpr const char* kCopyFolderOntoItself = "Cannot copy folder onto itself";
constexpr const char* kMoveFolderOntoItself = "Cannot move folder onto itself";
constexpr const char* kFolderAsStream = "Cannot copy folder as alternate stream";
constexpr const char* kCannotCreateFolder = "Cannot create folder";
constexpr const char* kCannotRemoveFolder = "Cannot remove folder";
constexpr const char* kFileOver4GB = " File size exceeds 4 GB";
constexpr const char* kSpecialFile = "Cannot copy a fifo, socket or device";

// Largest value that StreamCopy writes into an attribute.
constexpr size_t kStreamBlock = 65536;
// Nesting limit of both recursive walks, since each level holds descriptors and a stack frame.
// Beyond it the count goes on without the deeper part, while CopyFolder ends the copy with the
// ELOOP text.
constexpr int kMaxDepth = 4096;
constexpr unsigned kStatMask = STATX_BASIC_STATS;

UString Join(UStringView text, UStringView path) {
    UString s(text);
    s += u" : ";
    s += path;
    return s;
}

UString ChildPath(const UString& folder, const std::string& name) {
    UString s = folder;
    // The slash is added only when missing, so the root folder gives "/name" and not "//name".
    if (s.empty() || s.back() != u'/')
        s += u'/';
    s += Utf8ToU(name);
    return s;
}

/// Splits a path into its folder (ending in "/", or "./" for a bare name) and last name.
void SplitPath(const UString& path, UString& folder, UString& name) {
    // "/a/b" gives "/a/" and "b", and "/b" gives "/" and "b". A path ending in a slash would get
    // an empty name, so RunCopy trims its sources first.
    const size_t slash = path.rfind(u'/');
    if (slash == UString::npos) {
        folder = u"./";
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// Reads the record of the item itself and not of a link's target, so a link is later copied as a
// link. False stands for any failed look-up, not just for a missing name.
bool LookUp(const UString& path, struct statx& st) {
    const AString p = UToUtf8(path);
    return CallWithRetry(p, [&](int dirFd, const char* name) {
               return Fs().Statx(dirFd, name, AT_SYMLINK_NOFOLLOW, kStatMask, &st);
           }) == 0;
}

/// `inner` is `outer` or lies inside it (by the names, exactly).
bool IsSameOrInside(UStringView inner, UStringView outer) {
    // The character after the shared beginning decides: "/a/b/c" is inside "/a/b", but "/a/bc" is
    // not. An outer path that already ends in a slash, such as "/", needs no such check.
    if (inner.size() < outer.size() || inner.substr(0, outer.size()) != outer)
        return false;
    return inner.size() == outer.size() || inner[outer.size()] == u'/' ||
           (!outer.empty() && outer.back() == u'/');
}

/// The path with its longest existing beginning resolved (links, "." and ".."), so that a
/// destination reached through a link into the source is still recognised.
UString ResolvedPath(const UString& path) {
    // With "/link" pointing to "/data" and nothing below it, "/link/new/x" loses "/x" and then
    // "/new" to the tail, "/link" resolves, and the result is "/data/new/x". When no beginning can
    // be resolved before the slashes run out, the path comes back as it was given.
    UString head(PosixPath::TrimTrailingSeparators(path)), tail;
    for (;;) {
        char buf[PATH_MAX];
        if (::realpath(UToUtf8(head).c_str(), buf))
            return UString(PosixPath::TrimTrailingSeparators(Utf8ToU(buf) + tail));
        const size_t slash = head.rfind(u'/');
        if (slash == UString::npos || slash == 0)
            return path;
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
}

FILETIME ToFiletime(const struct statx_timestamp& t) {
    return FileTime::FromUnix(t.tv_sec, t.tv_nsec).ToFILETIME();
}

int ProcessorsToUse() {
    return int(UsableCores());
}

/// An item on one side of the copy: a folder descriptor plus a name in it, and the path
/// the messages name.
struct Place {
    // Shared, so that a queued job keeps its folder open after the walk has left it. When null,
    // Dir() falls back to the current folder.
    SharedDirFd dir;
    std::string name;
    UString path;
    /// The folder was made by this operation, so nothing stood at the name before.
    bool inNewFolder = false;
    int Dir() const { return dir ? dir->Get() : AT_FDCWD; }
};

SharedDirFd MakeShared(int fd) {
    return std::make_shared<UniqueFd>(fd);
}

/// Opens the folder of `path` and fills the place; false with errno.
bool PlaceOf(const UString& path, Place& place) {
    // Only the folder has to exist. The last name may be missing, so this also serves for
    // destinations that are still to be created.
    UString folder, name;
    SplitPath(path, folder, name);
    const int fd = OpenFolderFd(UToUtf8(folder));
    if (fd < 0)
        return false;
    place.dir = MakeShared(fd);
    place.name = UToUtf8(name);
    place.path = path;
    return true;
}

/// A second name for a destination file that the user chose to replace: the sink removes
/// the file before the copy, so without it a failed copy would lose the file. Kept until
/// the new file stands; then removed, or moved back when the copy failed.
class ReplaceGuard final {
  public:
    ReplaceGuard() = default;
    ReplaceGuard(ReplaceGuard&& other) noexcept { *this = std::move(other); }
    // Puts back its own file first, because taking over another backup would forget the present
    // one. The other guard's name is cleared explicitly, since a moved-from string need not be
    // empty and two guards must not act on one backup.
    ReplaceGuard& operator=(ReplaceGuard&& other) noexcept {
        if (this != &other) {
            Restore();
            m_dir = std::move(other.m_dir);
            m_name = std::move(other.m_name);
            m_backup = std::move(other.m_backup);
            other.m_backup.clear();
        }
        return *this;
    }
    ReplaceGuard(const ReplaceGuard&) = delete;
    ReplaceGuard& operator=(const ReplaceGuard&) = delete;
    ~ReplaceGuard() { Restore(); }

    // Adds a hard link in the same folder, so that putting the file back is a rename and no data
    // is copied. Multiplying the counter by an odd number gives distinct names within the process
    // until the counter wraps; a name already taken from elsewhere yields EEXIST and the next
    // number is tried, 20 times at most. Without a link the guard stays empty, and Discard and
    // Restore then do nothing.
    void Make(const SharedDirFd& dir, const std::string& name) {
        static std::atomic<uint32_t> counter{0};
        for (int attempt = 0; attempt < 20; attempt++) {
            char backup[40];
            std::snprintf(backup, sizeof backup, ".tnB%08X.bak",
                          (uint32_t(::getpid()) << 12) ^ (counter.fetch_add(1) * 2654435761u));
            if (Fs().Link(dir->Get(), name.c_str(), dir->Get(), backup, 0) == 0) {
                m_dir = dir;
                m_name = name;
                m_backup = backup;
                return;
            }
            if (errno != EEXIST)
                return;  // no hard links here: the file cannot be guarded
        }
    }
    /// The new file stands: the old one is no longer needed.
    void Discard() {
        if (!m_backup.empty())
            (void)Fs().Unlink(m_dir->Get(), m_backup.c_str(), 0);
        m_backup.clear();
    }
    /// Puts the old file back when its name is free, else drops the second name.
    void Restore() {
        if (m_backup.empty())
            return;
        // RENAME_NOREPLACE spares whatever stands at the name now. That includes the old file
        // itself when the sink did not remove it: the rename fails and just the second name is
        // dropped.
        if (Fs().Rename(m_dir->Get(), m_backup.c_str(), m_dir->Get(), m_name.c_str(),
                        RENAME_NOREPLACE) != 0)
            (void)Fs().Unlink(m_dir->Get(), m_backup.c_str(), 0);
        m_backup.clear();
    }

  private:
    SharedDirFd m_dir;
    std::string m_name;
    std::string m_backup;
};

/// One file handed to a helper thread.
struct CopyJob {
    Place src;
    Place dest;
    ReplaceGuard guard;
    CopySource source;
    // Declared after dest and guard: an incomplete file goes while its folder is open and
    // before the replaced file is put back.
    CopyTarget target;
    uint64_t expected = 0;  // size counted; raised when the file is larger at open
    // Order of submission; of several collected failures the one with the lowest number is
    // reported.
    uint64_t seq = 0;
    FileCopyResult result;
    uint64_t reported = 0;  // bytes added to the live counter
};

/// Helper threads copying file data. The walking thread submits jobs and collects them
/// when they are finished; the threads themselves never call the sink.
class CopyPool final {
  public:
    CopyPool(int threads, CopyControl& control) : m_control(control) {
        for (int i = 0; i < threads; i++) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::exception&) {
                break;  // fewer helpers (or none: the walk then copies on its own)
            }
        }
    }
    // Run returns only once the queue is empty, so jobs still waiting are worked off before the
    // join. With the stop flag set beforehand, as in ~Copier, they are closed without being
    // copied.
    ~CopyPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    // Limits how many files are held open: two helpers allow 32 jobs in flight, each of which may
    // hold a source and a target. Zero means that no thread could be started.
    size_t Capacity() const { return m_threads.size() * 16; }

    void Submit(std::unique_ptr<CopyJob> job) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The path is read before the job is moved into the queue. Name, queue entry and count
            // change under one lock, so IsPending and InFlight know the job from here until
            // Collect hands it back.
            m_pendingNames.insert(job->dest.path);
            m_queue.push_back(std::move(job));
            m_inFlight++;
        }
        m_wake.notify_one();
    }
    // Counts queued and running jobs as well as finished ones not yet collected. The number falls
    // only in Collect, so a loop that collects until zero has seen the result of each job.
    size_t InFlight() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inFlight;
    }
    bool IsPending(const UString& destPath) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pendingNames.count(destPath) != 0;
    }
    /// Waits until a job finished (or the time passed) and hands out the finished ones.
    void Collect(std::vector<std::unique_ptr<CopyJob>>& out, bool wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait ends after 100 ms even if no job finished, so that Poll can report the live
        // position and hear the sink's answer while one large file is still running.
        if (wait && m_finished.empty())
            m_done.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return !m_finished.empty(); });
        for (auto& job : m_finished) {
            m_pendingNames.erase(job->dest.path);
            m_inFlight--;
            out.push_back(std::move(job));
        }
        m_finished.clear();
    }

    std::atomic<uint64_t> liveBytes{0};  // written by running jobs, not yet collected
    std::atomic<uint64_t> raised{0};     // size growth seen at open, not yet collected

  private:
    // Turns the running totals of one file into increments of the pool's shared counters. With 100
    // bytes reported and `done` at 160, liveBytes grows by 60; a file counted at 500 bytes and
    // found to hold 700 adds 200 to `raised` once, because `expected` follows. Returning false
    // asks for the copy to stop.
    class JobProgress final : public IChunkProgress {
      public:
        JobProgress(CopyPool& pool, CopyJob& job) : m_pool(pool), m_job(job) {}
        bool OnChunk(uint64_t done, uint64_t fileSize) override {
            if (fileSize > m_job.expected) {
                m_pool.raised.fetch_add(fileSize - m_job.expected, std::memory_order_relaxed);
                m_job.expected = fileSize;
            }
            if (done > m_job.reported) {
                m_pool.liveBytes.fetch_add(done - m_job.reported, std::memory_order_relaxed);
                m_job.reported = done;
            }
            return !m_pool.m_control.stop.load(std::memory_order_relaxed);
        }

      private:
        CopyPool& m_pool;
        CopyJob& m_job;
    };

    void Run() {
        for (;;) {
            std::unique_ptr<CopyJob> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                // The wait ends with an empty queue only when the pool is quitting. As the queue
                // is tested here and not m_quit, remaining jobs are still taken out.
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // A job still queued when the operation ends is not started. Closing its target
            // removes the unfilled file that the walk had already created.
            if (m_control.stop.load(std::memory_order_relaxed)) {
                job->result.side = CopySide::Stopped;
                job->target.Close();
            } else {
                JobProgress progress(*this, *job);
                job->result = FillCopyTarget(job->source, job->target, m_control, &progress);
                job->source.fd.Reset();
                job->target.Close();  // removed when incomplete
            }
            // Comes after the target was closed: an incomplete file is gone by then, and its name
            // is free for the old one to return to.
            if (job->result.Ok())
                job->guard.Discard();
            else
                job->guard.Restore();
            {
                // The mutex hands the job over. Its plain fields, such as result and reported, are
                // written by the helper before this point and read by the walk after Collect, so
                // they need no lock of their own.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_finished.push_back(std::move(job));
            }
            m_done.notify_all();
        }
    }

    CopyControl& m_control;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<std::unique_ptr<CopyJob>> m_queue;
    std::vector<std::unique_ptr<CopyJob>> m_finished;
    std::set<UString> m_pendingNames;
    size_t m_inFlight = 0;
    bool m_quit = false;
    // Last member, so that the mutex, the condition variables and the queue exist before the first
    // thread uses them.
    std::vector<std::thread> m_threads;
};

// The walk and its bookkeeping, used from one thread, which alone calls the sink. The expected
// order is Count for each source, Start, CopyTopItem for each item, then Finish: the total has to
// be complete before positions are measured against it.
class Copier final : public IChunkProgress {
  public:
    Copier(ICopyOutSink* sink, bool moveMode, bool streamDest, int threads)
        : m_sink(sink), m_move(moveMode), m_streamDest(streamDest) {
        // Two helpers beside the walk measured best on ext4 with four processors: more of
        // them queue on the file system's journal and allocation locks.
        if (threads < 0)
            threads = std::min(ProcessorsToUse() / 2, 2);
        // A negative request has become 2 on four usable cores and 0 on a single one, which means
        // no pool. Moves stay on the walk, which removes each source right after its copy.
        if (threads > 0 && !moveMode && !streamDest) {
            m_pool = std::make_unique<CopyPool>(threads, m_control);
            if (m_pool->Capacity() == 0)
                m_pool.reset();
        }
    }
    ~Copier() {
        // The order counts. The flag keeps the pool's destructor from copying what is still
        // queued, the reset joins the helpers, and the folder times come last because a helper
        // that creates, removes or restores a file would change them again.
        m_control.stop = true;
        m_pool.reset();
        ApplyFolderTimes();
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    // Counting pass.
    uint64_t numFolders = 0, numFiles = 0;
    // Adds one source to the totals. A folder that cannot be opened is passed over without a
    // message, which is left to the copy itself; a result other than S_OK comes from the sink and
    // ends the operation.
    HRESULT Count(const UString& path, const struct statx& st) {
        if (S_ISDIR(st.stx_mode)) {
            numFolders++;
            // CopyTopItem refuses a folder as a stream, so its contents are not counted.
            if (m_streamDest)
                return S_OK;
            Place place;
            if (!PlaceOf(path, place))
                return S_OK;
            return CountFolder(place.Dir(), place.name.c_str(), 0);
        }
        numFiles++;
        // Links, fifos and the like count as files without bytes, matching the size that CopyFile
        // later uses for them.
        if (S_ISREG(st.stx_mode))
            m_total += st.stx_size;
        return S_OK;
    }

    // Announces the counted total and a position of zero. The file count is told for CopyFsItems
    // but not for a path list.
    HRESULT Start(bool sendFileCount) {
        HRESULT hr = m_sink->ReportTotal(m_total);
        if (hr == S_OK && sendFileCount)
            hr = m_sink->ReportFileCount(numFiles);
        if (hr == S_OK) {
            const uint64_t zero = 0;
            hr = m_sink->ReportDone(&zero);
        }
        return hr;
    }

    /// One chosen item: `dest` is its full destination path.
    HRESULT CopyTopItem(const UString& srcPath, const struct statx& st, const UString& dest) {
        Place src;
        if (!PlaceOf(srcPath, src))
            return Message(SystemErrorText(uint32_t(errno)), srcPath);
        if (S_ISDIR(st.stx_mode)) {
            if (m_streamDest)
                return Message(U(kFolderAsStream), srcPath);
            // Checked before anything is created. A destination inside the source would let the
            // walk meet its own output and descend into it again and again.
            if (IsSameOrInside(ResolvedPath(dest), ResolvedPath(srcPath)))
                return Message(U(m_move ? kMoveFolderOntoItself : kCopyFolderOntoItself), dest);
            // One rename moves the whole tree. If it fails, for example because the name is taken
            // or lies on another file system, the tree is walked and merged item by item below.
            if (m_move) {
                Place to;
                if (PlaceOf(dest, to) && Fs().Rename(src.Dir(), src.name.c_str(), to.Dir(),
                                                     to.name.c_str(), RENAME_NOREPLACE) == 0)
                    return S_OK;
            }
            struct statx existing;
            // Has to come before CreateFolderTree, after which the folder exists in any case. A
            // folder that was already there keeps its own permissions and times.
            const bool existed = LookUp(dest, existing);
            if (!CreateFolderTree(dest))
                return Message(U(kCannotCreateFolder), dest);
            Place to;
            if (!PlaceOf(dest, to))
                return Message(U(kCannotCreateFolder), dest);
            return CopyFolder(src, to, st, 0, !existed);
        }
        Place to;
        if (m_streamDest) {
            // No folder is opened for a stream location, since StreamCopy works from the path.
            to.path = dest;
        } else if (!PlaceOf(dest, to)) {
            return FileFailure(errno, dest, st.stx_size);
        }
        return CopyFile(src, to, st);
    }

    /// Waits for the helper threads; the first failure among their files is reported.
    HRESULT Finish(HRESULT hr) {
        if (!m_pool)
            return hr;
        if (hr != S_OK) {  // already ended: the files in flight are stopped, not reported
            m_control.stop = true;
            m_firstFailure.reset();
            while (m_pool->InFlight() > 0) {
                std::vector<std::unique_ptr<CopyJob>> done;
                m_pool->Collect(done, true);
            }
            return hr;
        }
        // The files in flight are copied to their end, with their progress reported, before the
        // result of the operation is known.
        return Drain(false);
    }

  private:
    // Recursive part of Count. ReportDone is called without a position for each folder, so that
    // its answer can end a long count. Entries that vanish or cannot be read are left out.
    HRESULT CountFolder(int parentFd, const char* name, int depth) {
        HRESULT hr = m_sink->ReportDone(nullptr);
        if (hr != S_OK)
            return hr;
        if (depth > kMaxDepth)
            return S_OK;
        const int fd =
            Fs().Open(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return S_OK;
        // On success the stream owns the descriptor and closedir closes it; only a failed
        // fdopendir leaves that to this code. Until closedir the loop can go on using `fd` for its
        // look-ups.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return S_OK;
        }
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            struct statx st;
            if (Fs().Statx(fd, e->d_name, AT_SYMLINK_NOFOLLOW, kStatMask, &st) != 0)
                continue;
            if (S_ISDIR(st.stx_mode)) {
                numFolders++;
                hr = CountFolder(fd, e->d_name, depth + 1);
                if (hr != S_OK)
                    break;
            } else {
                numFiles++;
                if (S_ISREG(st.stx_mode))
                    m_total += st.stx_size;
            }
        }
        ::closedir(dir);
        return hr;
    }

    /// A message line, then the end of the operation with the sink's result or E_ABORT.
    HRESULT Message(const UString& text, const UString& path) {
        const HRESULT hr = m_sink->ReportMessage(Join(text, path).c_str());
        // Even when the sink accepts the message the result is E_ABORT, so a failure sent through
        // here is final. Places that call ReportMessage directly let the walk go on.
        return hr != S_OK ? hr : E_ABORT;
    }

    // Turns a failed file into the operation's result. If the sink ended the copy through OnChunk,
    // its own code is returned without a message, because the file did not fail. An error of 0
    // takes the text of E_FAIL.
    HRESULT FileFailure(int error, const UString& path, uint64_t size) {
        if (m_sinkResult != S_OK)
            return m_sinkResult;
        UString text = SystemErrorText(error ? uint32_t(error) : uint32_t(E_FAIL));
        // The hint is added from exactly 4 GiB on: 4294967295 bytes do not get it, 4294967296 do.
        if (error == EFBIG && size > 0xFFFFFFFFull)
            text += U(kFileOver4GB);
        return Message(text, path);
    }

    // Progress of the file copied on this thread.
    bool OnChunk(uint64_t done, uint64_t fileSize) override {
        HRESULT hr = S_OK;
        // The file has grown since it was counted. The difference goes into the total before the
        // position is reported, so the position does not overtake it, and m_currentSize follows so
        // that the same growth is not added twice.
        if (fileSize > m_currentSize) {
            m_total += fileSize - m_currentSize;
            m_currentSize = fileSize;
            hr = m_sink->ReportTotal(m_total);
        }
        if (hr == S_OK) {
            const uint64_t pos = m_completed + done;
            hr = m_sink->ReportDone(&pos);
        }
        if (hr != S_OK) {
            // The copy routine can only tell that it was stopped; the sink's code is kept here for
            // FileFailure to return.
            m_sinkResult = hr;
            return false;
        }
        return true;
    }

    /// Collects finished helper jobs and reports where the operation stands.
    HRESULT Poll(bool wait) {
        std::vector<std::unique_ptr<CopyJob>> done;
        m_pool->Collect(done, wait);
        for (auto& job : done) {
            // The job's share leaves the live counter while its full size enters m_completed;
            // otherwise its bytes would count twice. The bytes of a failed or stopped job simply
            // drop out of the position.
            m_pool->liveBytes.fetch_sub(job->reported, std::memory_order_relaxed);
            if (job->result.Ok()) {
                m_completed += job->expected;
            } else if (job->result.side != CopySide::Stopped &&
                       (!m_firstFailure || job->seq < m_firstFailure->seq)) {
                m_firstFailure = std::move(job);
            }
        }
        // Stops the other jobs, waits for them and returns the result of the failure message.
        if (m_firstFailure)
            return Drain(true);
        // The exchange takes the growth and clears the counter in one step, so what a helper adds
        // meanwhile is kept for the next call. The new total is told before the position, which
        // may already contain the extra bytes.
        if (const uint64_t raised = m_pool->raised.exchange(0)) {
            m_total += raised;
            const HRESULT hr = m_sink->ReportTotal(m_total);
            if (hr != S_OK)
                return StopPool(hr);
        }
        const uint64_t pos = m_completed + m_pool->liveBytes.load(std::memory_order_relaxed);
        const HRESULT hr = m_sink->ReportDone(&pos);
        return hr != S_OK ? StopPool(hr) : S_OK;
    }

    // Ends the helpers after the sink asked to stop. The result of Drain is dropped so that the
    // caller gets the sink's own code.
    HRESULT StopPool(HRESULT hr) {
        m_control.stop = true;
        (void)Drain(true);
        return hr;
    }

    /// Waits for every submitted job. With `stopping`, no progress is reported and the
    /// result is the message of the first failed file (S_OK when none failed).
    HRESULT Drain(bool stopping) {
        if (stopping)
            m_control.stop = true;
        while (m_pool->InFlight() > 0) {
            // As long as nothing has failed, Poll does the waiting and keeps the sink informed. On
            // a failure Poll itself calls Drain(true), which empties the pool, so its result can
            // be returned directly.
            if (!stopping && !m_firstFailure) {
                const HRESULT hr = Poll(true);
                if (hr != S_OK)
                    return hr;
                continue;
            }
            std::vector<std::unique_ptr<CopyJob>> done;
            m_pool->Collect(done, true);
            for (auto& job : done)
                if (!job->result.Ok() && job->result.side != CopySide::Stopped &&
                    (!m_firstFailure || job->seq < m_firstFailure->seq))
                    m_firstFailure = std::move(job);
        }
        if (!m_firstFailure)
            return S_OK;
        m_control.stop = true;
        // Taken out of the member first, so that a later Drain does not report the same failure
        // again.
        std::unique_ptr<CopyJob> failed = std::move(m_firstFailure);
        m_firstFailure.reset();
        return FileFailure(failed->result.error, failed->dest.path, failed->result.size);
    }

    /// `opened`: the source file, already opened by the walk (null: opened here).
    HRESULT CopyFile(const Place& src, const Place& dest, const struct statx& st,
                     CopySource* opened = nullptr) {
        // Handles one item that is not a folder: overwrite question first, then an attribute, a
        // rename, a pool job or a copy on this thread. Until the guard is discarded or passed to a
        // job, every early return lets its destructor put a replaced file back.
        const bool isLink = S_ISLNK(st.stx_mode);
        const bool isFile = S_ISREG(st.stx_mode);
        const uint64_t size = isFile ? st.stx_size : 0;
        HRESULT hr;
        // Otherwise the checks and the guard below would meet a file that a helper is still
        // filling.
        if (m_pool && m_pool->IsPending(dest.path)) {
            hr = Drain(false);  // the same name comes twice: let the first one land
            if (hr != S_OK)
                return hr;
        }
        ReplaceGuard guard;
        if (!m_streamDest && !dest.inNewFolder) {
            struct statx existing;
            const bool exists = Fs().Statx(dest.Dir(), dest.name.c_str(), AT_SYMLINK_NOFOLLOW,
                                           STATX_TYPE | STATX_INO, &existing) == 0;
            // Comparing paths would miss a second route to the same item, for instance through a
            // linked folder. Inode and device numbers together identify it.
            const bool sameItem = exists && existing.stx_ino == st.stx_ino &&
                                  existing.stx_dev_major == st.stx_dev_major &&
                                  existing.stx_dev_minor == st.stx_dev_minor;
            if (src.path == dest.path || sameItem)
                return Message(U(m_move ? kMoveFileOntoItself : kCopyFileOntoItself), dest.path);
            // Made before the sink is asked, because the old file may be gone once the answer
            // arrives.
            if (exists && !S_ISDIR(existing.stx_mode))
                guard.Make(dest.dir, dest.name);
        }
        const FILETIME mtime = ToFiletime(st.stx_mtime);
        BSTR answerPath = nullptr;
        int32_t write = 0;
        hr = m_sink->AskOverwrite(src.path.c_str(), 0, &mtime, &size, dest.path.c_str(),
                                  &answerPath, &write);
        // The answer is copied and its string freed before the result is tested, so an error
        // return does not leak it. SysFreeString accepts null.
        UString outPath = answerPath ? UString(answerPath, SysStringLen(answerPath)) : UString();
        SysFreeString(answerPath);
        if (hr != S_OK)
            return hr;
        if (write == 0) {
            // A skipped file leaves the total instead of joining the position, so that the
            // remaining files still add up. The comparison keeps the unsigned total from wrapping
            // when the file has grown since the count.
            if (m_total >= size) {
                m_total -= size;
                hr = m_sink->ReportTotal(m_total);
                if (hr != S_OK)
                    return hr;
            }
            return ReportPosition();
        }
        hr = m_sink->ReportCurrentPath(src.path.c_str());
        if (hr != S_OK)
            return hr;
        if (outPath.empty())
            outPath = dest.path;

        if (m_streamDest)
            return StreamCopy(src, outPath, size);

        Place out = dest;
        // The sink may have chosen another name. Within the same folder the open descriptor is
        // kept and just the name changes; for a different folder a new place is opened.
        if (outPath != dest.path) {
            UString folder, name, destFolder, destName;
            SplitPath(outPath, folder, name);
            SplitPath(dest.path, destFolder, destName);
            if (folder == destFolder) {
                out.name = UToUtf8(name);
                out.path = outPath;
            } else if (!PlaceOf(outPath, out)) {
                return FileFailure(errno, outPath, size);
            }
        }

        // Starting value for OnChunk, which may raise it; m_completed later grows by the final
        // value, not by the size first counted.
        m_currentSize = size;
        if (!isFile && !isLink && !m_move)
            return SkipSpecial(src);
        if (m_move) {
            // A rename copies no data and works for special files too. Only EXDEV, a destination
            // on another file system, leads on to copying; any other error, a name that is still
            // taken included, ends the operation.
            if (Fs().Rename(src.Dir(), src.name.c_str(), out.Dir(), out.name.c_str(),
                            RENAME_NOREPLACE) == 0) {
                guard.Discard();
                m_completed += m_currentSize;
                return ReportPosition();
            }
            if (errno != EXDEV)
                return FileFailure(errno, outPath, size);
            if (!isFile && !isLink)
                return SkipSpecial(src);
        }
        CopySource source;
        if (isFile) {
            // Takes over the descriptor that the walk opened, so the data comes from the very file
            // whose record was read.
            if (opened)
                source = std::move(*opened);
            else if (!OpenCopySource(src.Dir(), src.name.c_str(), source))
                return FileFailure(errno, outPath, size);
        }
        if (isFile && m_pool) {
            // The walk creates the file and the helpers fill it: creating takes the folder's
            // lock, which helpers in the same folder would otherwise queue on.
            CopyTarget target;
            if (!target.Create(out.Dir(), out.name.c_str(), source))
                return FileFailure(errno, outPath, size);
            auto job = std::make_unique<CopyJob>();
            job->src = src;
            job->source = std::move(source);
            job->target = std::move(target);
            job->dest = out;
            job->expected = size;
            // From here on the job decides whether the old file returns, as this call ends before
            // the copy is done.
            job->guard = std::move(guard);
            job->seq = m_nextSeq++;
            m_pool->Submit(std::move(job));
            // Finished jobs are collected and progress is reported after each submission. With a
            // full pool the walk waits here until a job has been collected, which keeps the number
            // of open files bounded.
            do {
                hr = Poll(false);
                if (hr != S_OK)
                    return hr;
                if (m_pool->InFlight() < m_pool->Capacity())
                    break;
                hr = Poll(true);
                if (hr != S_OK)
                    return hr;
            } while (m_pool->InFlight() >= m_pool->Capacity());
            return S_OK;
        }

        const FileCopyResult r =
            isFile ? CopyOpenFile(source, out.Dir(), out.name.c_str(), m_control, this)
                   : CopySymlink(src.Dir(), src.name.c_str(), out.Dir(), out.name.c_str());
        // For a copy stopped through OnChunk the sink's code is already in m_sinkResult, and
        // FileFailure returns it before looking at the error.
        if (!r.Ok())
            return FileFailure(r.side == CopySide::Stopped ? 0 : r.error, outPath, r.size);
        guard.Discard();
        // Second half of a move across file systems: the source goes only once its copy stands.
        if (m_move && Fs().Unlink(src.Dir(), src.name.c_str(), 0) != 0)
            return FileFailure(errno, src.path, size);
        m_completed += m_currentSize;
        return ReportPosition();
    }

    HRESULT SkipSpecial(const Place& src) {
        // Never opened: a fifo would block and a device has no end. Only this item is lost.
        return m_sink->ReportMessage(Join(U(kSpecialFile), src.path).c_str());
    }

    // With a pool, the position has to include the bytes of running jobs and their failures have
    // to surface, so Poll does the reporting.
    HRESULT ReportPosition() {
        if (m_pool)
            return Poll(false);
        return m_sink->ReportDone(&m_completed);
    }

    /// File data into the attribute that the stream location names.
    HRESULT StreamCopy(const Place& src, const UString& outPath, uint64_t size) {
        // "/d/f.txt:note" names the attribute "user.note" of "/d/f.txt". The last colon divides
        // the two, so "a:b:note" belongs to the file "a:b".
        const size_t colon = outPath.rfind(u':');
        const AString file = UToUtf8(outPath.substr(0, colon));
        const AString attr = "user." + UToUtf8(outPath.substr(colon + 1));
        // `sourceSide` picks the path that the message names. As in FileFailure, a code from the
        // sink comes before any message.
        auto fail = [&](bool sourceSide, int error, const char* text) {
            if (m_sinkResult != S_OK)
                return m_sinkResult;
            UString message = text ? U(text) : SystemErrorText(uint32_t(error));
            if (!text && error == EFBIG && size > 0xFFFFFFFFull)
                message += U(kFileOver4GB);
            return Message(message, sourceSide ? src.path : outPath);
        };
        // O_NONBLOCK keeps the open from waiting on a fifo. The type is then checked on the open
        // descriptor, so the check holds for the item that is read.
        UniqueFd in(Fs().Open(src.Dir(), src.name.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
        if (!in.Valid())
            return fail(true, errno, nullptr);
        struct statx st;
        if (Fs().Statx(in.Get(), "", AT_EMPTY_PATH, kStatMask, &st) != 0)
            return fail(true, errno, nullptr);
        if (!S_ISREG(st.stx_mode))
            return fail(true, EINVAL, nullptr);
        // One byte more than an attribute may hold: a file of 65536 bytes ends with `have` at
        // 65536 and is accepted, a longer one reaches 65537 and is refused before anything is
        // written.
        std::vector<char> block(kStreamBlock + 1);
        size_t have = 0;
        // A read may return less than was asked for, so it is repeated until the end of the file
        // or a full buffer.
        while (have < block.size()) {
            const ssize_t n = Fs().Read(in.Get(), block.data() + have, block.size() - have);
            if (n < 0)
                return fail(true, errno, nullptr);
            if (n == 0)
                break;
            have += size_t(n);
        }
        if (have > kStreamBlock)  // an attribute holds one block at most
            return fail(false, E2BIG, nullptr);
        // Flags of 0 create the attribute or replace the value of an existing one.
        if (Fs().SetXattr(file.c_str(), attr.c_str(), block.data(), have, 0) != 0)
            return fail(false, errno, nullptr);
        const uint64_t pos = m_completed + have;
        HRESULT hr = m_sink->ReportDone(&pos);
        if (hr != S_OK)
            return hr;
        if (m_move && Fs().Unlink(src.Dir(), src.name.c_str(), 0) != 0)
            return fail(true, errno, nullptr);
        m_completed += have;
        return ReportPosition();
    }

    /// `created`: the destination folder was made by this copy (it then gets the source
    /// folder's permission bits and times at the end).
    HRESULT CopyFolder(const Place& src, const Place& dest, const struct statx& st, int depth,
                       bool created) {
        HRESULT hr = ReportPosition();
        if (hr != S_OK)
            return hr;
        // Compares plain names at each level; CopyTopItem has already compared the resolved paths
        // of the top folder.
        if (IsSameOrInside(dest.path, src.path))
            return Message(U(m_move ? kMoveFolderOntoItself : kCopyFolderOntoItself), dest.path);
        if (depth > kMaxDepth)
            return Message(SystemErrorText(ELOOP), src.path);

        // O_NOFOLLOW refuses a folder that was exchanged for a link since its look-up. A folder
        // that cannot be opened costs a message, and the walk goes on if the sink agrees.
        const int srcFd = Fs().Open(src.Dir(), src.name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (srcFd < 0) {
            if (created)
                m_folderTimes.push_back({dest.path, st});
            hr = m_sink->ReportMessage(Join(SystemErrorText(uint32_t(errno)), src.path).c_str());
            return hr;
        }
        const SharedDirFd srcDir = MakeShared(srcFd);
        // O_PATH is enough for reaching names below the folder and needs no read permission on it.
        const int destFd =
            Fs().Open(dest.Dir(), dest.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (destFd < 0)
            return Message(U(kCannotCreateFolder), dest.path);
        const SharedDirFd destDir = MakeShared(destFd);
        if (created) {
            // Attributes cannot be set through an O_PATH descriptor, hence a second open. If it
            // fails, the folder is copied without them.
            UniqueFd writable(
                Fs().Open(dest.Dir(), dest.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
            if (writable.Valid())
                CopyUserXattrs(srcFd, writable.Get());
        }

        // closedir closes the descriptor it was given, but srcDir has to stay open for the
        // subfolders and queued jobs that share it, so the listing gets a duplicate.
        const int listFd = ::dup(srcFd);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!dir) {
            const int error = errno;
            if (listFd >= 0)
                ::close(listFd);
            hr = m_sink->ReportMessage(Join(SystemErrorText(uint32_t(error)), src.path).c_str());
        }
        while (dir && hr == S_OK) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e) {
                if (errno != 0)  // the rest of this folder cannot be read: go on without it
                    hr = m_sink->ReportMessage(
                        Join(SystemErrorText(uint32_t(errno)), src.path).c_str());
                break;
            }
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            Place from{srcDir, e->d_name, ChildPath(src.path, e->d_name)};
            // `created` becomes inNewFolder, which spares CopyFile the look-up of an existing item
            // and the guard.
            Place to{destDir, e->d_name, ChildPath(dest.path, e->d_name), created};
            struct statx est;
            CopySource source;
            // A file to be copied is opened at once: its record then comes from the open
            // file, with one look-up of the name instead of two.
            const bool opened =
                e->d_type == DT_REG && !m_move && OpenCopySource(srcFd, e->d_name, source);
            // Entries whose type the file system does not give, and files that could not be opened
            // just now, take the look-up by name. CopyFile then opens such a file itself and
            // reports a failure.
            if (opened)
                est = source.st;
            else if (Fs().Statx(srcFd, e->d_name, AT_SYMLINK_NOFOLLOW, kStatMask, &est) != 0)
                continue;  // gone since the folder was read
            if (S_ISDIR(est.stx_mode))
                hr = CopySubFolder(from, to, est, depth + 1);
            else
                hr = CopyFile(from, to, est, opened ? &source : nullptr);
        }
        if (dir)
            ::closedir(dir);
        if (created)
            m_folderTimes.push_back({dest.path, st});
        if (hr != S_OK || !m_move)
            return hr;
        // A move gets here after its contents were moved one by one. AT_REMOVEDIR removes only an
        // empty folder, so an item left behind, such as a file the sink skipped, makes this fail
        // and ends the operation.
        if (Fs().Unlink(src.Dir(), src.name.c_str(), AT_REMOVEDIR) != 0)
            return Message(U(kCannotRemoveFolder), src.path);
        return S_OK;
    }

    HRESULT CopySubFolder(const Place& src, const Place& dest, const struct statx& st, int depth) {
        // Moves the whole subtree in one step where possible. Any failure, a taken name included,
        // falls through to merging the contents.
        if (m_move) {
            if (Fs().Rename(src.Dir(), src.name.c_str(), dest.Dir(), dest.name.c_str(),
                            RENAME_NOREPLACE) == 0) {
                const HRESULT hr = ReportPosition();
                return hr;
            }
        }
        bool created = true;
        // Mode 0700 lets the copy write into the folder even when the source folder is read-only.
        if (Fs().MkDir(dest.Dir(), dest.name.c_str(), 0700) != 0) {
            struct statx existing;
            created = false;
            // An existing folder is merged into. The look-up follows links here, so a link to a
            // folder is accepted as a destination as well.
            if (errno != EEXIST ||
                Fs().Statx(dest.Dir(), dest.name.c_str(), 0, STATX_TYPE, &existing) != 0 ||
                !S_ISDIR(existing.stx_mode))
                return Message(U(kCannotCreateFolder), dest.path);
        }
        return CopyFolder(src, dest, st, depth, created);
    }

    void ApplyFolderTimes() {
        // Deepest first: setting a folder's times comes after everything inside it.
        for (auto it = m_folderTimes.rbegin(); it != m_folderTimes.rend(); ++it) {
            const AString path = UToUtf8(it->first);
            ApplyFolderMetadata(-1, it->second, AT_FDCWD, path.c_str());
        }
        m_folderTimes.clear();
    }

    ICopyOutSink* m_sink;
    bool m_move;
    bool m_streamDest;
    // Bytes expected in all: raised when a file turns out larger than counted, lowered when the
    // sink skips one.
    uint64_t m_total = 0;
    // Bytes of finished files. Those of a running file or job are added only when a position is
    // reported.
    uint64_t m_completed = 0;
    uint64_t m_currentSize = 0;
    HRESULT m_sinkResult = S_OK;
    CopyControl m_control;
    // Declared after m_control, to which the pool keeps a reference.
    std::unique_ptr<CopyPool> m_pool;
    std::unique_ptr<CopyJob> m_firstFailure;
    uint64_t m_nextSeq = 0;
    // Destination folders made by this operation, each with the source record to be applied at the
    // end.
    std::vector<std::pair<UString, struct statx>> m_folderTimes;
};

// Common body of both entry points. It passes over the sources twice, first to count and then to
// copy, and looks each one up again because it may have changed or vanished in between.
HRESULT RunCopy(const std::vector<UString>& sourcesIn, UStringView destPath, bool moveMode,
                ICopyOutSink* sink, const FsCopyOptions& options, bool pathList) {
    if (sourcesIn.empty())
        return S_OK;
    if (destPath.empty() || !sink)
        return E_INVALIDARG;
    const bool streamDest = IsStreamDestination(destPath);
    // A container receives each item under its last name: "/a/x" goes to "/b/x" for "/b/", and to
    // "/d/f.txt:x" for "/d/f.txt:". Any other destination is the new name itself and fits a single
    // source only.
    const bool container = streamDest || destPath.back() == u'/';
    if (!container && (pathList || sourcesIn.size() > 1))
        return E_INVALIDARG;
    try {
        std::vector<UString> sources;
        sources.reserve(sourcesIn.size());
        for (const UString& s : sourcesIn)
            sources.emplace_back(PosixPath::TrimTrailingSeparators(s));

        Copier copier(sink, moveMode, streamDest, options.threads);
        HRESULT hr = S_OK;
        for (const UString& s : sources) {
            struct statx st;
            // Passed over silently here; the second pass reports a source that cannot be found and
            // goes on with the next.
            if (!LookUp(s, st))
                continue;
            hr = copier.Count(s, st);
            if (hr != S_OK)
                return hr;
        }
        hr = copier.Start(!pathList);
        if (hr != S_OK)
            return hr;
        for (const UString& s : sources) {
            struct statx st;
            if (!LookUp(s, st)) {
                hr = sink->ReportMessage(Join(U(kCannotFind), s).c_str());
                if (hr != S_OK)
                    break;
                continue;
            }
            UString dest(destPath);
            if (container) {
                UString folder, name;
                SplitPath(s, folder, name);
                dest += name;
            }
            hr = copier.CopyTopItem(s, st, dest);
            if (hr != S_OK)
                break;
        }
        // Also needed after a failed walk, as helpers may still be writing files.
        return copier.Finish(hr);
    } catch (const std::bad_alloc&) {
        // By now the Copier has been destroyed, so its helper threads are joined.
        return E_OUTOFMEMORY;
    }
}

}  // namespace

bool IsStreamDestination(UStringView destPath) {
    if (destPath.empty() || destPath.back() != u':')
        return false;
    const size_t slash = destPath.rfind(u'/');
    const size_t nameStart = slash == UStringView::npos ? 0 : slash + 1;
    // For "/d/f.txt:" the last name has 6 characters and passes; for "/d/:" it is the colon alone,
    // so the path is taken as an ordinary name.
    if (destPath.size() - nameStart < 2)  // nothing before the colon
        return false;
    // A colon is an ordinary name character: an existing folder of that name is a folder.
    struct statx st;
    // A path that does not exist counts as a stream location too; a missing file then shows when
    // the attribute is written.
    return !(LookUp(UString(destPath), st) && S_ISDIR(st.stx_mode));
}

// Unlike CopyFsPathList, accepts a full file name as the destination of a single source, and the
// sink is told the number of files.
HRESULT CopyFsItems(const std::vector<UString>& sources, UStringView destPath, bool moveMode,
                    ICopyOutSink* sink, const FsCopyOptions& options) {
    return RunCopy(sources, destPath, moveMode, sink, options, false);
}

HRESULT CopyFsPathList(const std::vector<UString>& paths, UStringView destPath, bool moveMode,
                       ICopyOutSink* sink, const FsCopyOptions& options) {
    return RunCopy(paths, destPath, moveMode, sink, options, true);
}
