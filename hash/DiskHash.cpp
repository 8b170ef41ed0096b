/*
 * Hashes the files that a walk finds, on several threads, while the walk is still running. The
 * calling thread scans, queues regular files and alternate streams as jobs in batches, and
 * afterwards polls the shared counters to drive the progress object. The hash threads take jobs in
 * queue order, read and hash them into bundles of their own, and leave errors and digests in a
 * result slot with the same index as the job. Large files get one more thread that reads ahead,
 * and one thread per further hash method. The private bundles are merged into the caller's only
 * after the threads are joined, and not when the progress object has stopped the run.
 */
#include "hash/DiskHash.h"
#include "base/Cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "fs/PosixPath.h"
#include "fs/SystemError.h"

namespace {

// Bytes a thread gathers before it adds them to the shared counter (2 MiB), so that the threads do
// not contend for the counter on every block.
constexpr uint64_t kReportStep = 0x200000;
// Files of at least 8 MiB go through ReadAhead; smaller ones are read in 256 KiB blocks on the
// hash thread itself, which spares them the cost of starting a thread.
constexpr uint64_t kReadAheadMin = uint64_t(8) << 20;
constexpr size_t kSmallBlock = size_t(256) << 10;

// The memory comes from aligned_alloc, so it has to go back through free and not through delete.
struct AlignedFree {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, AlignedFree>;

// The size is rounded up to a multiple of 4096, because aligned_alloc wants a multiple of the
// alignment: 5000 becomes 8192, while 262144 stays as it is. The result is null when memory runs
// out, and both read paths turn that into ENOMEM.
Buffer AllocBuffer(size_t size) {
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) & ~size_t(4095))));
}

struct Job {
    UString relPath;
    // The size seen by the scan, which is what went into the progress total. The file may have
    // another size by the time it is opened.
    uint64_t size = 0;
    bool isAltStream = false;
};

// Written by one hash thread without a lock. The atomic member makes this type immovable, so
// results are built in place in the deque.
struct JobResult {
    HRESULT error = S_OK;  // the open or read error
    bool opened = false;
    bool special = false;
    std::vector<uint8_t> digests;  // the file's digests, one after the other (listFiles)
    // Set last, with release order; a reader that sees it true with acquire order may read the
    // other fields.
    std::atomic<bool> done{false};
};

// What the scanning thread and the hash threads share. The job lists grow while the
// scan runs (under `lock`); a deque keeps the references the threads hold valid.
struct Shared {
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> filesDone{0};
    // Index of the job a thread started most recently, for showing a name; SIZE_MAX until the
    // first one starts.
    std::atomic<size_t> lastStarted{SIZE_MAX};
    std::atomic<bool> abort{false};
    std::atomic<unsigned> running{0};
    std::mutex lock;
    std::condition_variable wake;       // the last hash thread ended
    std::condition_variable jobsReady;  // a job was added, the scan ended, or abort
    std::deque<Job> jobs;
    // Grows together with `jobs` under the lock, so results[i] belongs to jobs[i].
    std::deque<JobResult> results;
    size_t nextJob = 0;
    bool scanDone = false;
};

// Reads blocks of a file on a second thread while the callers hash the previous ones.
// Several consumers may take every block (one per hasher when a file is hashed with
// several methods); a slot is read again once every consumer is done with it.
class ReadAhead {
  public:
    ReadAhead(int fd, size_t block, unsigned consumers, const std::atomic<bool>& abort)
        : m_fd(fd), m_consumers(consumers), m_abort(abort) {
        for (Slot& s : m_slots) {
            s.data = AllocBuffer(block);
            s.capacity = block;
        }
        // Started only when all slots have their buffers, since the producer uses them without
        // further checks on their setup.
        m_thread = std::thread([this] { Produce(); });
    }
    // The producer may be waiting for a free slot, so it is told to stop and is joined before the
    // members it uses go away.
    ~ReadAhead() {
        {
            std::lock_guard g(m_lock);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    /// Consumer `c` takes every block in order; returns the first read error, or 0 at
    /// the end. Each consumer calls it on its own thread.
    template <class Fn>
    int Run(Fn consume) {
        for (uint64_t i = 0;; ++i) {
            Slot& s = m_slots[i % kSlots];
            std::unique_lock g(m_lock);
            // The sequence number matters as well as the flag. With 8 slots, a fast consumer that
            // wants block 8 may find slot 0 still full with block 0, held for a slower consumer;
            // without the check it would take the old block twice.
            m_cv.wait(g, [&] { return s.full && s.seq == i; });
            g.unlock();
            // Copied before the slot is given up: once `pending` reaches 0 the producer may refill
            // the slot. Until then the fields and the data can be read without the lock.
            const int error = s.error;
            const size_t size = s.size;
            if (error == 0 && size != 0 && s.data)
                consume(s.data.get(), size);
            const bool aborted = m_abort.load(std::memory_order_relaxed);
            g.lock();
            // The slowest consumer frees the slot, so with three consumers `pending` goes 3, 2, 1,
            // 0 and only the last step lets the producer in.
            if (--s.pending == 0)
                s.full = false;
            g.unlock();
            m_cv.notify_all();
            if (error)
                return error;
            if (size == 0 || !s.data)
                return s.data ? 0 : ENOMEM;
            if (aborted)
                return 0;
        }
    }

  private:
    static constexpr size_t kSlots = 8;
    struct Slot {
        Buffer data;
        size_t capacity = 0;
        size_t size = 0;
        int error = 0;
        uint64_t seq = 0;
        unsigned pending = 0;
        bool full = false;
    };
    void Produce() {
        for (uint64_t i = 0;; ++i) {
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
                // Short reads are joined until the block is full or the file ends. A 9 MiB file in
                // 4 MiB blocks gives blocks of 4, 4 and 1 MiB and then an empty one, which is how
                // consumers learn of the end.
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
                // The fields are filled in under the lock and before the notification, so a
                // consumer never sees a full slot with an old sequence number or count. After an
                // error the bytes already in the block are not hashed, because consumers skip a
                // block that carries one.
                std::lock_guard g(m_lock);
                s.size = got;
                s.error = err;
                s.seq = i;
                s.pending = m_consumers;
                s.full = true;
            }
            m_cv.notify_all();
            if (err || got == 0 || m_abort.load(std::memory_order_relaxed))
                return;
        }
    }

    // Not owned: the caller keeps it open until this object is destroyed, and closes it
    // afterwards.
    int m_fd;
    unsigned m_consumers;
    const std::atomic<bool>& m_abort;
    Slot m_slots[kSlots];
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// An alternate stream ("file:name") is the extended attribute "user.name" of the file.
int ReadAltStream(const UString& path, std::vector<uint8_t>& data) {
    const ptrdiff_t colon = PosixPath::FindStreamColon(path);
    if (colon < 0)
        return ENOENT;
    const AString file = UToUtf8(UStringView(path).substr(0, size_t(colon)));
    const AString attr = "user." + UToUtf8(UStringView(path).substr(size_t(colon) + 1));
    // The size is asked first and the value fetched second. If the value grows in between, the
    // fetch fails with ERANGE and both steps are repeated, at most four times in all.
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = ::getxattr(file.c_str(), attr.c_str(), nullptr, 0);
        // A missing attribute is reported like a missing file.
        if (size < 0)
            return errno == ENODATA ? ENOENT : errno;
        data.resize(size_t(size));
        const ssize_t got = ::getxattr(file.c_str(), attr.c_str(), data.data(), data.size());
        if (got >= 0) {
            data.resize(size_t(got));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
    return ERANGE;
}

// One worker with its own bundle and small-file buffer, so hashing itself needs no lock. It keeps
// references to the caller's objects, which therefore have to outlive the thread; RunDiskHash
// joins its threads before it returns.
class HashThread {
  public:
    HashThread(Shared& shared, const UString& readBase, const DiskHashOptions& options)
        : m_shared(shared),
          m_readBase(readBase),
          m_options(options),
          m_buffer(AllocBuffer(kSmallBlock)) {}

    HashBundle bundle;

    void Run() {
        for (;;) {
            const Job* job = nullptr;
            JobResult* result = nullptr;
            size_t i = 0;
            {
                std::unique_lock g(m_shared.lock);
                m_shared.jobsReady.wait(g, [&] {
                    return m_shared.nextJob < m_shared.jobs.size() || m_shared.scanDone ||
                           m_shared.abort.load();
                });
                // After the wait, an empty queue can only mean that the scan has ended. An abort
                // leaves the remaining jobs untaken.
                if (m_shared.abort.load() || m_shared.nextJob >= m_shared.jobs.size())
                    break;
                i = m_shared.nextJob++;
                // Looked up under the lock, because a push by the scanning thread changes the
                // deque's inner bookkeeping even though the elements stay where they are.
                job = &m_shared.jobs[i];
                result = &m_shared.results[i];
            }
            m_shared.lastStarted.store(i, std::memory_order_relaxed);
            HashOne(*job, *result);
            result->done.store(true, std::memory_order_release);
            m_shared.filesDone.fetch_add(1, std::memory_order_relaxed);
        }
        // Under the lock, so that the waiting thread cannot miss the last notification.
        std::lock_guard g(m_shared.lock);
        // fetch_sub returns the value before the subtraction, so 1 identifies the last thread to
        // end.
        if (m_shared.running.fetch_sub(1) == 1)
            m_shared.wake.notify_all();
    }

  private:
    // Hashes one block and counts it. `reported` holds the bytes not yet added to the shared
    // counter, for instance eight blocks of 256 KiB before one addition of 2 MiB; the caller adds
    // what is left at the end of the file.
    void Feed(const uint8_t* data, size_t size, uint64_t& reported) {
        bundle.Update(data, size);
        reported += size;
        if (reported >= kReportStep) {
            m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
            reported = 0;
        }
    }

    // Hashes one job into this thread's bundle. Paths that fail return before Final and add the
    // job's unread bytes to the counter, so that progress still gets to the total; the unfinished
    // hash state is dropped by InitForNewFile at the next job.
    void HashOne(const Job& job, JobResult& result) {
        const UString path = m_readBase + job.relPath;
        bundle.InitForNewFile();
        uint64_t reported = 0;
        if (job.isAltStream) {
            std::vector<uint8_t> data;
            const int err = ReadAltStream(path, data);
            if (err) {
                result.error = ErrorAsResult(err);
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
        // The scan saw a regular file, but another kind may have taken its place since. A failing
        // fstat is treated the same way, as a special file without an error code.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            result.special = true;
            m_shared.bytesDone.fetch_add(job.size, std::memory_order_relaxed);
            return;
        }
        result.opened = true;
        const uint64_t expected = uint64_t(st.st_size);
        if (expected >= kReadAheadMin)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        int err = 0;
        uint64_t done = 0;
        if (uint64_t(st.st_size) >= kReadAheadMin) {
            // With several methods each hasher runs on a thread of its own over the
            // same blocks; the first thread also counts the bytes.
            const size_t numHashers = bundle.Hashers().size();
            const unsigned consumers = numHashers > 1 ? unsigned(numHashers) : 1u;
            ReadAhead reader(fd, m_options.readAheadBlock, consumers, m_shared.abort);
            // Sized before the helpers start: each writes only its own element, so no lock is
            // needed, and the elements are read after the joins.
            std::vector<int> errors(consumers, 0);
            std::vector<std::thread> helpers;
            for (unsigned c = 1; c < consumers; ++c)
                helpers.emplace_back([&, c] {
                    errors[c] = reader.Run(
                        [&](const uint8_t* d, size_t n) { bundle.UpdateHasher(c, d, n); });
                });
            errors[0] = reader.Run([&](const uint8_t* d, size_t n) {
                done += n;
                // Only the first consumer adds to the size; all consumers see the same blocks, so
                // the file would otherwise be counted once per method.
                bundle.AddCurrentSize(n);
                bundle.UpdateHasher(0, d, n);
                reported += n;
                if (reported >= kReportStep) {
                    m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
                    reported = 0;
                }
            });
            // The helpers use `reader`, `errors` and `bundle` by reference, so they must end
            // before this scope does.
            for (std::thread& t : helpers) t.join();
            for (int e : errors)
                if (e && !err)
                    err = e;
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
                // A short read that reaches the size the file had when opened is its end;
                // the extra read that would return nothing is saved.
                if (size_t(r) < kSmallBlock && done == expected)
                    break;
            }
        }
        ::close(fd);
        m_shared.bytesDone.fetch_add(reported, std::memory_order_relaxed);
        if (err) {
            // The rest of the file counts as done, so the bar still reaches its end.
            result.error = ErrorAsResult(err);
            // A file scanned with 10 MiB that fails after 4 adds the other 6. The comparison
            // guards the unsigned subtraction, which would wrap for a file that has grown past its
            // scanned size.
            if (job.size > done)
                m_shared.bytesDone.fetch_add(job.size - done, std::memory_order_relaxed);
            return;
        }
        bundle.Final(false, false, job.relPath);
        // The digests are appended in hasher order without separators: methods of 4 and 32 bytes
        // lie at offsets 0 and 4. emitReady steps through them by the same digest sizes.
        if (m_options.listFiles)
            for (const HasherState& h : bundle.Hashers())
                result.digests.insert(result.digests.end(), h.digests[kHashCurrent].data(),
                                      h.digests[kHashCurrent].data() + h.digestSize);
    }

    Shared& m_shared;
    const UString& m_readBase;
    const DiskHashOptions& m_options;
    Buffer m_buffer;
};

// A thread count given in the options is used as it is; 0 means the usable cores, limited to 1 to
// 16, so 32 cores give 16 threads. There are never more threads than `jobs`, and at least one.
unsigned ThreadCount(const DiskHashOptions& options, size_t jobs) {
    unsigned n = options.threads;
    if (n == 0) {
        n = std::clamp(UsableCores(), 1u, 16u);
    }
    return unsigned(std::clamp<size_t>(jobs, 1, n));
}

}  // namespace

// The walk and the progress object are used on the calling thread only. Errors of single files do
// not end the run: they are reported and counted in bundle.numErrors, and the return value tells
// whether setup succeeded and whether the progress object wanted to go on.
HRESULT RunDiskHash(DiskHashWalk& walk, const UString& readBase, HashBundle& bundle,
                    HasherList* list, IHashProgress& progress, const DiskHashOptions& options) {
    // The hash threads start at once and take each file as soon as the scan has found
    // it; the totals reach the progress at the end of the scan, as without them.
    Shared shared;
    // The number of files is not known yet, so SIZE_MAX takes the limit by jobs out of play.
    const unsigned n = ThreadCount(options, SIZE_MAX);
    std::vector<std::unique_ptr<HashThread>> workers;
    for (unsigned i = 0; i < n; ++i) {
        auto w = std::make_unique<HashThread>(shared, readBase, options);
        // All bundles are cloned before the first thread starts, so a failure can simply return
        // here. Once threads run, an early return has to go through `stop`, because destroying a
        // thread that is not joined ends the program.
        TN_RINOK(bundle.CloneEmpty(list, w->bundle));
        workers.push_back(std::move(w));
    }
    HashBundle view;  // the digests of one file, for listFiles
    if (options.listFiles)
        TN_RINOK(bundle.CloneEmpty(list, view));
    std::vector<std::thread> threads;
    // Set before any thread starts, as each thread subtracts itself when it ends.
    shared.running = n;
    for (auto& w : workers) threads.emplace_back([p = w.get()] { p->Run(); });
    auto stop = [&](HRESULT hr) {
        {
            // The flag changes under the lock, so a thread that has just tested its wait condition
            // cannot fall asleep and miss the notification.
            std::lock_guard g(shared.lock);
            shared.abort = true;
        }
        shared.jobsReady.notify_all();
        for (std::thread& t : threads) t.join();
        return hr;
    };

    struct Entry {
        UString relPath;
        bool isDir = false;
        bool special = false;
        // Index into the shared jobs and results; stays SIZE_MAX for folders, special files and
        // walk errors, which have no job.
        size_t job = SIZE_MAX;
        HRESULT walkError = S_OK;  // listFiles: the walk's error, reported in order
    };
    std::vector<Entry> entries;
    uint64_t totalFiles = 0, totalBytes = 0, scanned = 0;
    // Jobs are handed over in batches, so that the threads are not woken for every file.
    std::vector<Job> batch;
    auto publish = [&] {
        if (batch.empty())
            return;
        {
            std::lock_guard g(shared.lock);
            for (Job& j : batch) {
                shared.jobs.push_back(std::move(j));
                shared.results.emplace_back();
            }
        }
        batch.clear();
        shared.jobsReady.notify_all();
    };
    size_t numJobs = 0;
    walk.Restart();
    for (;;) {
        FileInfo info;
        UString rel;
        HRESULT error = S_OK;
        const DiskHashWalk::Step step = walk.Next(info, rel, error);
        if (step == DiskHashWalk::Step::End)
            break;
        if (step == DiskHashWalk::Step::Error) {
            bundle.numErrors++;
            if (options.listFiles) {
                Entry e;
                e.relPath = std::move(rel);
                e.walkError = error;
                entries.push_back(std::move(e));
            } else {
                progress.AddError(rel, error);
            }
            continue;
        }
        Entry e;
        e.relPath = std::move(rel);
        e.isDir = info.IsDir();
        e.special = !e.isDir && info.IsSpecial();
        if (!e.isDir && !e.special) {
            totalFiles++;
            totalBytes += info.size;
            // Batches are published in scan order, so this count equals the index the job will get
            // in the shared deque.
            e.job = numJobs++;
            batch.push_back({e.relPath, info.size, info.isAltStream});
            // With 600 files, two batches of 256 go out here and the last 88 after the loop.
            if (batch.size() == 256)
                publish();
        }
        entries.push_back(std::move(e));
        if (++scanned % 100 == 0) {
            // The name comes from the stored entry because `e` has just been moved from.
            const HRESULT hr =
                progress.ScanProgress(totalFiles, totalBytes, entries.back().relPath);
            if (hr != S_OK)
                return stop(hr);
        }
    }
    // The last batch has to go out before scanDone is set: a thread that finds the scan ended and
    // no job waiting leaves for good.
    publish();
    {
        std::lock_guard g(shared.lock);
        shared.scanDone = true;
    }
    shared.jobsReady.notify_all();
    HRESULT result = progress.SetTotal(totalFiles, totalBytes);
    if (result != S_OK)
        return stop(result);

    // Folders have no data: they are finished here.
    for (const Entry& e : entries)
        if (e.isDir) {
            // The caller's own bundle is used here, which no hash thread touches.
            bundle.InitForNewFile();
            bundle.Final(true, false, e.relPath);
        }
    const std::deque<Job>& jobs = shared.jobs;  // complete now
    // With listFiles, the entries are reported in order as far as their files are done.
    size_t emitted = options.listFiles ? 0 : entries.size();
    auto emitReady = [&] {
        for (; emitted < entries.size(); ++emitted) {
            const Entry& e = entries[emitted];
            if (e.walkError != S_OK) {
                progress.AddError(e.relPath, e.walkError);
                continue;
            }
            if (e.isDir)
                continue;
            if (e.special) {
                bundle.numErrors++;
                progress.FileFailed(e.relPath, false, kHashSpecialFile);
                continue;
            }
            const JobResult& r = shared.results[e.job];
            // Stops at the first unfinished file to keep the scan order: if the third file is done
            // before the second, it waits. `emitted` keeps its place, so the next call goes on
            // from there.
            if (!r.done.load(std::memory_order_acquire))
                return;
            // Taken in scan order, so the first name does not depend on which thread was quickest.
            if (r.opened && bundle.firstFileName.empty())
                bundle.firstFileName = e.relPath;
            if (r.special || r.error != S_OK) {
                bundle.numErrors++;
                progress.FileFailed(e.relPath, r.opened && !r.special,
                                    r.special ? kHashSpecialFile : r.error);
                continue;
            }
            size_t at = 0;
            for (size_t k = 0; k < view.Hashers().size(); ++k) {
                view.SetCurrentDigest(k, r.digests.data() + at);
                at += view.Hashers()[k].digestSize;
            }
            progress.FileHashed(e.relPath, view);
        }
    };
    size_t shown = SIZE_MAX;
    for (;;) {
        std::unique_lock g(shared.lock);
        // Wakes every 50 ms to update the progress, or at once when the last thread ends. `ended`
        // is fixed before the results and counters are read, so the final pass sees them complete.
        const bool ended = shared.wake.wait_for(g, std::chrono::milliseconds(50),
                                                [&] { return shared.running.load() == 0; });
        // Released before the progress calls, which may take long, so that the hash threads can go
        // on taking jobs.
        g.unlock();
        if (result == S_OK)
            emitReady();
        if (result == S_OK) {
            const size_t started = shared.lastStarted.load();
            // The size check also rejects SIZE_MAX, the value before any job has started.
            if (started != shown && started < jobs.size()) {
                shown = started;
                result = progress.SetCurrent(jobs[started].relPath, shared.filesDone.load());
            }
            if (result == S_OK)
                result = progress.SetCompleted(shared.bytesDone.load());
            // The progress object wants to stop. The loop keeps waiting for the threads to end but
            // makes no more progress calls, since `result` stays set.
            if (result != S_OK) {
                std::lock_guard lock(shared.lock);
                shared.abort = true;
                shared.jobsReady.notify_all();
            }
        }
        if (ended)
            break;
    }
    for (std::thread& t : threads) t.join();
    if (result != S_OK)
        return result;

    // Which worker hashed which file differs from run to run, so a stable result relies on sums
    // that do not depend on the order of merging.
    for (auto& w : workers) bundle.Merge(w->bundle);
    if (options.listFiles)
        emitReady();
    // Without listFiles, the failures of files are reported here, in scan order; errors of the
    // walk itself were already reported during the scan.
    for (const Entry& e : entries) {
        if (options.listFiles)
            break;
        if (e.special) {
            progress.AddError(e.relPath, kHashSpecialFile);
            bundle.numErrors++;
            continue;
        }
        if (e.job == SIZE_MAX)
            continue;
        const JobResult& r = shared.results[e.job];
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
    // A name is passed only when at most one file was hashed; for several files it is empty and
    // the count speaks for them.
    return progress.SetCurrent(bundle.numFiles > 1 ? UString() : bundle.firstFileName,
                               bundle.numFiles);
}
