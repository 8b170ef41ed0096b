/*
 * Walks the disk items once to build a job list, then hashes the files on worker threads while the
 * calling thread only reports progress. RunDiskHash fills `entries` in walk order and `jobs` with
 * the regular files and alternate streams; each HashThread claims job indexes from Shared, hashes
 * into its own bundle and writes the outcome to the result with the same index. Counters in Shared
 * carry progress back, and a failed progress callback sets its abort flag. Bundles are merged and
 * errors reported only after every thread has been joined, so that stage needs no locks.
 */
#include "hash/DiskHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {

// 2 MiB: a thread adds to the shared byte counter once per this much data, so eight full 256 KiB
// blocks cost one atomic add, not eight.
constexpr uint64_t kReportStep = 0x200000;
// A file of exactly 8 MiB already takes the read-ahead path, which costs a thread and four buffers
// per file; smaller files use the 256 KiB buffer their HashThread keeps for its whole life.
constexpr uint64_t kReadAheadMin = uint64_t(8) << 20;
constexpr size_t kSmallBlock = size_t(256) << 10;

// Memory from std::aligned_alloc must go back through std::free; the default deleter would call
// delete on it.
struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

// The size is rounded up to a multiple of the 4096 alignment, as aligned_alloc expects: 5000
// becomes 8192, 262144 stays. A failed allocation gives a null Buffer, which users check before
// reading into it.
Buffer AllocBuffer(size_t size) {
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) & ~size_t(4095))));
}

struct Job {
    UString relPath;
    uint64_t size = 0;
    bool isAltStream = false;
};

// Written by the one thread that claimed the job and read after the join. `special` means the path
// no longer led to a regular file when opened; `opened` can be true together with an error when
// reading failed later.
struct JobResult {
    HRESULT error = S_OK;  // the open or read error
    bool opened = false;
    bool special = false;
};

struct Shared {
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> filesDone{0};
    std::atomic<size_t> nextJob{0};
    // SIZE_MAX until a first job starts. Several threads overwrite it, so it names some recently
    // started file, which is enough for a display.
    std::atomic<size_t> lastStarted{SIZE_MAX};
    std::atomic<bool> abort{false};
    std::atomic<unsigned> running{0};
    std::mutex lock;
    std::condition_variable wake;
};

// Reads blocks of a file on a second thread while the caller hashes the previous ones.
class ReadAhead {
  public:
    ReadAhead(int fd, size_t block, const std::atomic<bool>& abort) : m_fd(fd), m_abort(abort) {
        for (Slot& s : m_slots) {
            s.data = AllocBuffer(block);
            s.capacity = block;
        }
        // Started last, because Produce uses the slots at once and reads `data` and `capacity`
        // without the lock.
        m_thread = std::thread([this] { Produce(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard g(m_lock);
            // Frees a producer that waits for an empty slot after Run has left early. A producer
            // busy filling a block finishes that block first, so the join can take as long as its
            // reads.
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    /// Feeds every block to `consume`; the first read error, or 0 at the end.
    template <class Fn>
    int Run(Fn consume) {
        for (size_t i = 0;; ++i) {
            // Both sides visit the slots in the same order, 0, 1, 2, 3, 0, so blocks reach
            // `consume` in file order without a queue.
            Slot& s = m_slots[i % kSlots];
            std::unique_lock g(m_lock);
            m_cv.wait(g, [&] { return s.full; });
            // While `full` is set the slot belongs to this side, so its data is hashed without
            // holding the lock and the producer can fill other slots meanwhile.
            g.unlock();
            // The error is checked before the size: bytes read into this slot ahead of the failure
            // are dropped, and blocks from earlier slots have already been consumed.
            if (s.error)
                return s.error;
            if (s.size == 0)
                return 0;
            if (!s.data)
                return ENOMEM;
            consume(s.data.get(), s.size);
            g.lock();
            s.full = false;
            g.unlock();
            m_cv.notify_all();
            if (m_abort.load(std::memory_order_relaxed))
                return 0;
        }
    }

  private:
    static constexpr size_t kSlots = 4;
    struct Slot {
        Buffer data;
        size_t capacity = 0;
        size_t size = 0;
        int error = 0;
        bool full = false;
    };
    void Produce() {
        for (size_t i = 0;; ++i) {
            Slot& s = m_slots[i % kSlots];
            {
                std::unique_lock g(m_lock);
                m_cv.wait(g, [&] { return !s.full || m_stop; });
                if (m_stop)
                    return;
            }
            size_t got = 0;
            int err = 0;
            if (!s.data) {
                err = ENOMEM;
            } else {
                // Short reads are joined until the slot is full or the file ends, so an empty slot
                // without an error can only mean the end. With 1 MiB blocks, a file of 9 MiB and
                // 100 bytes gives nine full slots, one of 100 bytes and an empty one that ends
                // Run.
                while (got < s.capacity) {
                    const ssize_t r = ::read(m_fd, s.data.get() + got, s.capacity - got);
                    if (r < 0) {
                        if (errno == EINTR)
                            continue;
                        err = errno;
                        break;
                    }
                    if (r == 0)
                        break;
                    got += size_t(r);
                }
            }
            {
                std::lock_guard g(m_lock);
                s.size = got;
                s.error = err;
                s.full = true;
            }
            m_cv.notify_all();
            if (err || got == 0 || m_abort.load(std::memory_order_relaxed))
                return;
        }
    }

    int m_fd;
    const std::atomic<bool>& m_abort;
    Slot m_slots[kSlots];
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// An alternate stream ("file:name") is the extended attribute "user.name" of the file.
int ReadAltStream(const UString& path, std::vector<uint8_t>& data) {
    // With the colon at index 1, "a:b" reads the attribute "user.b" of the file "a".
    const ptrdiff_t colon = PosixPath::FindStreamColon(path);
    if (colon < 0)
        return ENOENT;
    const AString file = UToUtf8(UStringView(path).substr(0, size_t(colon)));
    const AString attr = "user." + UToUtf8(UStringView(path).substr(size_t(colon) + 1));
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::getxattr(file.c_str(), attr.c_str(), nullptr, 0);
        if (size < 0)
            return errno == ENODATA ? ENOENT : errno;
        data.resize(size_t(size));
        const ssize_t got = ::getxattr(file.c_str(), attr.c_str(), data.data(), data.size());
        if (got >= 0) {
            data.resize(size_t(got));
            return 0;
        }
        // ERANGE means the attribute outgrew the buffer after its size was asked, so the size is
        // asked again, four rounds at most.
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

class HashThread {
  public:
    HashThread(const std::vector<Job>& jobs, std::vector<JobResult>& results, Shared& shared,
               const UString& readBase, const DiskHashOptions& options)
        : m_jobs(jobs),
          m_results(results),
          m_shared(shared),
          m_readBase(readBase),
          m_options(options),
          m_buffer(AllocBuffer(kSmallBlock)) {}

    HashBundle bundle;

    void Run() {
        for (;;) {
            if (m_shared.abort.load(std::memory_order_relaxed))
                break;
            // The atomic increment gives each index to one thread only, so `m_results[i]` needs no
            // lock. Indexes past the end just tell a thread to stop.
            const size_t i = m_shared.nextJob.fetch_add(1);
            if (i >= m_jobs.size())
                break;
            m_shared.lastStarted.store(i, std::memory_order_relaxed);
            HashOne(m_jobs[i], m_results[i]);
            m_shared.filesDone.fetch_add(1, std::memory_order_relaxed);
        }
        if (m_shared.running.fetch_sub(1) == 1)
            m_shared.wake.notify_all();
    }

  private:
    // `reported` holds the bytes hashed but not yet posted to the shared counter, not a file
    // total. The caller must post what is left when the file ends.
    void Feed(const uint8_t* data, size_t size, uint64_t& reported) {
        bundle.Update(data, size);
        reported += size;
        if (reported >= kReportStep) {
            m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
            reported = 0;
        }
    }

    void HashOne(const Job& job, JobResult& result) {
        const UString path = m_readBase + job.relPath;
        bundle.InitForNewFile();
        uint64_t reported = 0;
        if (job.isAltStream) {
            std::vector<uint8_t> data;
            const int err = ReadAltStream(path, data);
            if (err) {
                result.error = ErrorAsResult(err);
                // A file that can't be read still adds its scanned size, or the byte count would
                // stay below the total given to SetTotal.
                m_shared.bytesDone.fetch_add(job.size, std::memory_order_relaxed);
                return;
            }
            result.opened = true;
            Feed(data.data(), data.size(), reported);
            m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
            bundle.Final(false, true, job.relPath);
            return;
        }
        // O_NONBLOCK keeps a pipe that replaced the file since the scan from blocking the
        // open; only regular files are read.
        const AString p8 = UToUtf8(path);
        const int fd = ::open(p8.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            result.error = LastErrorAsResult();
            m_shared.bytesDone.fetch_add(job.size, std::memory_order_relaxed);
            return;
        }
        struct stat st;
        // Tests the descriptor and not the path, so the answer is about the very file that will be
        // read, whatever the scan saw earlier.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            result.special = true;
            m_shared.bytesDone.fetch_add(job.size, std::memory_order_relaxed);
            return;
        }
        result.opened = true;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        int err = 0;
        uint64_t done = 0;
        if (uint64_t(st.st_size) >= kReadAheadMin) {
            // The reader lives only in this block: its destructor joins the producer before the
            // descriptor is closed, so no read can hit a closed or reused descriptor.
            ReadAhead reader(fd, m_options.readAheadBlock, m_shared.abort);
            err = reader.Run([&](const uint8_t* d, size_t n) {
                done += n;
                Feed(d, n, reported);
            });
        } else if (!m_buffer) {
            err = ENOMEM;
        } else {
            for (;;) {
                const ssize_t r = ::read(fd, m_buffer.get(), kSmallBlock);
                if (r < 0) {
                    if (errno == EINTR)
                        continue;
                    err = errno;
                    break;
                }
                if (r == 0)
                    break;
                done += uint64_t(r);
                Feed(m_buffer.get(), size_t(r), reported);
                if (m_shared.abort.load(std::memory_order_relaxed))
                    break;
            }
        }
        ::close(fd);
        m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
        if (err) {
            // The rest of the file counts as done, so the bar still reaches its end.
            result.error = ErrorAsResult(err);
            // A 10 MiB file failing after 3 MiB adds the other 7 here. The test matters because a
            // file that grew since the scan can have `done` above `job.size`, and the unsigned
            // difference would wrap.
            if (job.size > done)
                m_shared.bytesDone.fetch_add(job.size - done, std::memory_order_relaxed);
            return;
        }
        // An aborted read also arrives here, with `err` 0 and only part of the data hashed. That
        // digest goes nowhere, since RunDiskHash returns the callback's error before merging.
        bundle.Final(false, false, job.relPath);
    }

    const std::vector<Job>& m_jobs;
    std::vector<JobResult>& m_results;
    Shared& m_shared;
    const UString& m_readBase;
    const DiskHashOptions& m_options;
    Buffer m_buffer;
};

unsigned ThreadCount(const DiskHashOptions& options, size_t jobs) {
    unsigned n = options.threads;
    if (n == 0) {
        n = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the count is unknown. The cap of 16 applies to
        // this automatic choice only, not to a count set in the options.
        n = std::clamp(n, 1u, 16u);
    }
    // No more threads than jobs: 3 jobs with 8 allowed give 3. An empty job list still gives one,
    // which finds nothing to claim and ends.
    return unsigned(std::clamp<size_t>(jobs, 1, n));
}

}  // namespace

HRESULT RunDiskHash(DiskHashWalk& walk, const UString& readBase, HashBundle& bundle,
                    HasherList* list, IHashProgress& progress, const DiskHashOptions& options) {
    // Scan pass.
    struct Entry {
        UString relPath;
        bool isDir = false;
        bool special = false;
        // Index into `jobs` and `results`; SIZE_MAX marks folders and special files, which have no
        // job.
        size_t job = SIZE_MAX;
    };
    std::vector<Entry> entries;
    std::vector<Job> jobs;
    uint64_t totalFiles = 0, totalBytes = 0, scanned = 0;
    walk.Restart();
    for (;;) {
        FileInfo info;
        UString rel;
        HRESULT error = S_OK;
        const DiskHashWalk::Step step = walk.Next(info, rel, error);
        if (step == DiskHashWalk::Step::End)
            break;
        if (step == DiskHashWalk::Step::Error) {
            progress.AddError(rel, error);
            bundle.numErrors++;
            continue;
        }
        Entry e;
        e.relPath = std::move(rel);
        e.isDir = info.IsDir();
        e.special = !e.isDir && info.IsSpecial();
        if (!e.isDir && !e.special) {
            totalFiles++;
            totalBytes += info.size;
            e.job = jobs.size();
            jobs.push_back({e.relPath, info.size, info.isAltStream});
        }
        entries.push_back(std::move(e));
        if (++scanned % 100 == 0)
            TN_RINOK(progress.ScanProgress(totalFiles, totalBytes, entries.back().relPath));
    }
    TN_RINOK(progress.SetTotal(totalFiles, totalBytes));

    // Hash pass: folders at once, files on the threads.
    for (const Entry& e : entries)
        if (e.isDir) {
            bundle.InitForNewFile();
            bundle.Final(true, false, e.relPath);
        }
    // Sized before the threads start and never resized, because they hold references to its
    // elements.
    std::vector<JobResult> results(jobs.size());
    Shared shared;
    const unsigned n = ThreadCount(options, jobs.size());
    std::vector<std::unique_ptr<HashThread>> workers;
    for (unsigned i = 0; i < n; ++i) {
        auto w = std::make_unique<HashThread>(jobs, results, shared, readBase, options);
        // All bundles are cloned before the first thread starts, so a failure can return here with
        // nothing to join.
        TN_RINOK(bundle.CloneEmpty(list, w->bundle));
        workers.push_back(std::move(w));
    }
    std::vector<std::thread> threads;
    // Set before any thread exists; if threads counted themselves in, the loop below could see 0
    // and stop too early.
    shared.running = n;
    for (auto& w : workers) threads.emplace_back([p = w.get()] { p->Run(); });

    HRESULT result = S_OK;
    size_t shown = SIZE_MAX;
    for (;;) {
        std::unique_lock g(shared.lock);
        // The 50 ms timeout sets the pace of the progress calls; the last worker's wake only ends
        // the wait sooner.
        const bool ended = shared.wake.wait_for(g, std::chrono::milliseconds(50),
                                                [&] { return shared.running.load() == 0; });
        g.unlock();
        if (result == S_OK) {
            const size_t started = shared.lastStarted.load();
            if (started != shown && started < jobs.size()) {
                shown = started;
                result = progress.SetCurrent(jobs[started].relPath, shared.filesDone.load());
            }
            if (result == S_OK)
                result = progress.SetCompleted(shared.bytesDone.load());
            // After a failed callback no more callbacks are made, but the loop goes on until every
            // worker has left, as they still use `shared`, `jobs` and `results`.
            if (result != S_OK)
                shared.abort = true;
        }
        if (ended)
            break;
    }
    for (std::thread& t : threads) t.join();
    if (result != S_OK)
        return result;

    for (auto& w : workers) bundle.Merge(w->bundle);
    // Going through `entries` rather than `jobs` reports errors in walk order, whichever thread
    // finished first, and includes special files found by the scan.
    for (const Entry& e : entries) {
        if (e.special) {
            progress.AddError(e.relPath, kHashSpecialFile);
            bundle.numErrors++;
            continue;
        }
        if (e.job == SIZE_MAX)
            continue;
        const JobResult& r = results[e.job];
        if (r.special) {
            progress.AddError(e.relPath, kHashSpecialFile);
            bundle.numErrors++;
        } else if (r.error != S_OK) {
            progress.AddError(e.relPath, r.error);
            bundle.numErrors++;
        }
        if (r.opened && bundle.firstFileName.empty())
            bundle.firstFileName = e.relPath;
    }
    TN_RINOK(progress.SetCompleted(shared.bytesDone.load()));
    return progress.SetCurrent(bundle.numFiles > 1 ? UString() : bundle.firstFileName,
                               bundle.numFiles);
}
