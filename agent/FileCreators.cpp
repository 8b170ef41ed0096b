/*
 * Creates small files on a fixed set of worker threads, each with its own locked queue. Jobs
 * gather in a per-worker batch that only the calling thread touches, and move to the queue when
 * the batch fills, the folder changes or a wait begins. Shared counters of finished jobs and
 * queued bytes let the caller throttle itself and wait for completion. Failures collect under the
 * same lock as those counters until the caller takes them.
 */
#include "agent/FileCreators.h"
#include "base/Cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fs/FileInfo.h"
#include "fs/FsOps.h"
#include "fs/FsSeam.h"

namespace {

constexpr unsigned kMaxThreads = 8;
constexpr size_t kBatch = 32;
// Bounds on what waits for the workers; the extracting thread waits above them.
constexpr uint64_t kMaxQueuedBytes = uint64_t(64) << 20;
constexpr uint64_t kMaxQueuedJobs = 16384;

}  // namespace

FileCreators::Folder::~Folder() {
    close(fd);
}

unsigned FileCreators::UsefulThreads() {
    const unsigned cpus = UsableCores();
    // One core gives 0, four give 4 and sixteen give 8.
    return cpus < 2 ? 0 : std::min(cpus, kMaxThreads);
}

FileCreators::FileCreators(unsigned threads, const char* cannotOpen, const char* cannotWrite,
                           const char* cannotSetMode)
    : m_cannotOpen(cannotOpen), m_cannotWrite(cannotWrite), m_cannotSetMode(cannotSetMode) {
    // At least one worker must exist, because Add takes the folder key modulo their number.
    for (unsigned i = 0; i < std::max(threads, 1u); i++) {
        // Held by pointer so that the Worker a running thread refers to stays put while the vector
        // grows.
        m_workers.push_back(std::make_unique<Worker>());
        Worker& w = *m_workers.back();
        w.thread = std::thread([this, &w] { Run(w); });
    }
}

FileCreators::~FileCreators() {
    Wait();
    for (auto& w : m_workers) {
        {
            // Setting the flag under the lock keeps a worker from missing it between testing its
            // condition and going to sleep.
            std::lock_guard g(w->lock);
            w->stop = true;
        }
        w->wake.notify_one();
        w->thread.join();
    }
}

void FileCreators::Hand(Worker& w) {
    if (w.batch.empty())
        return;
    uint64_t bytes = 0;
    for (const Job& j : w.batch) bytes += j.data.size();
    {
        // Counted before the worker can see the jobs; otherwise it could subtract their bytes
        // first and wrap the unsigned total.
        std::lock_guard g(m_doneLock);
        m_queuedBytes += bytes;
    }
    bool wasIdle = false;
    {
        std::lock_guard g(w.lock);
        wasIdle = w.jobs.empty();
        for (Job& j : w.batch) w.jobs.push_back(std::move(j));
    }
    w.batch.clear();
    // A non-empty queue needs no signal: the worker was already woken for it, or will see it
    // before sleeping.
    if (wasIdle)
        w.wake.notify_one();
}

void FileCreators::Add(size_t folderKey, Job job) {
    // A folder's jobs are handed over once the next folder begins.
    if (m_lastKey != folderKey && m_lastKey != SIZE_MAX)
        Hand(*m_workers[m_lastKey % m_workers.size()]);
    m_lastKey = folderKey;
    // With 8 workers, keys 3 and 11 share worker 3; one key stays on one worker.
    Worker& w = *m_workers[folderKey % m_workers.size()];
    w.batch.push_back(std::move(job));
    m_added++;
    if (w.batch.size() < kBatch)
        return;
    Hand(w);
    std::unique_lock g(m_doneLock);
    if (m_queuedBytes > kMaxQueuedBytes || m_added - m_done > kMaxQueuedJobs) {
        // Whatever else waits in batches is handed over first, so that the wait ends.
        g.unlock();
        for (auto& other : m_workers) Hand(*other);
        g.lock();
        // Waits down to half of each bound, 32 MiB and 8192 jobs, so the caller doesn't stop again
        // after every batch.
        m_doneChanged.wait(g, [&] {
            return m_queuedBytes <= kMaxQueuedBytes / 2 && m_added - m_done <= kMaxQueuedJobs / 2;
        });
    }
}

void FileCreators::Wait() {
    if (m_added == 0)
        return;
    for (auto& w : m_workers) Hand(*w);
    std::unique_lock g(m_doneLock);
    m_doneChanged.wait(g, [&] { return m_done == m_added; });
    m_done = 0;
    m_added = 0;
}

std::vector<FileCreators::Failure> FileCreators::TakeFailures() {
    std::lock_guard g(m_doneLock);
    return std::move(m_failures);
}

void FileCreators::Run(Worker& w) {
    std::deque<Job> jobs;
    for (;;) {
        {
            std::unique_lock g(w.lock);
            w.wake.wait(g, [&] { return w.stop || !w.jobs.empty(); });
            // Reached with an empty queue only when stopping, so queued jobs are finished first.
            if (w.jobs.empty())
                return;
            jobs.swap(w.jobs);
        }
        uint64_t bytes = 0;
        const uint64_t count = jobs.size();
        for (Job& j : jobs) {
            bytes += j.data.size();
            Create(j);
        }
        // Drops the jobs' folder references before they count as done.
        jobs.clear();
        {
            std::lock_guard g(m_doneLock);
            m_done += count;
            m_queuedBytes -= bytes;
        }
        m_doneChanged.notify_one();
    }
}

void FileCreators::Create(Job& job) {
    auto fail = [&](const char* text, int err, bool failed) {
        std::lock_guard g(m_doneLock);
        m_failures.push_back({text, std::move(job.shownPath), err, failed});
    };
    const int dir = job.folder->fd;
    const int fd = Fs().Open(dir, job.name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(m_cannotOpen, errno, true);
        return;
    }
    const char* p = job.data.data();
    size_t left = job.data.size();
    off_t pos = 0;
    while (left > 0) {
        const ssize_t n = pwrite(fd, p, left, pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since close and unlink may change errno. A write of zero bytes becomes
            // EIO instead of looping forever.
            const int err = n < 0 ? errno : EIO;
            close(fd);
            (void)Fs().Unlink(dir, job.name.c_str(), 0);
            fail(m_cannotWrite, err, true);
            return;
        }
        p += n;
        pos += n;
        left -= size_t(n);
    }
    // Set after the data, because writing would change the modification time again.
    if (job.setTimes)
        (void)futimens(fd, job.times);
    if (job.setMode) {
        // A file made here has the creation mode; a mode from other attributes is asked.
        uint32_t current = job.createMode;
        bool known = true;
        if (!(job.attrib & FILE_ATTRIBUTE_UNIX_EXTENSION)) {
            struct stat st {};
            known = fstat(fd, &st) == 0;
            current = st.st_mode & 07777;
        }
        const uint32_t mode = ModeFromAttrib(job.attrib & ~FILE_ATTRIBUTE_DIRECTORY, current);
        // The file stays in place when this fails, so it is reported with failed set to false.
        if (known && mode != current && fchmod(fd, mode) != 0)
            fail(m_cannotSetMode, errno, false);
    }
    close(fd);
}
