/*
 * Runs listed decoding jobs on worker threads and passes their output, in list order, to the
 * thread that calls Drain. A worker takes the next job once the window has room, queues a Job for
 * it and decodes into that Job through QueueStream. Drain empties the front Job while it is still
 * being filled, then DropFront frees it and opens a window slot. One mutex guards the jobs, the
 * counters and the buffer pool; it is released while chunks are copied, decoded or written out.
 */
#include "formats/zip/DecodeAhead.h"
#include "base/Cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kPerJobLimit = size_t(4) << 20;
constexpr unsigned kMaxThreads = 4;

}  // namespace

// Created by the worker that takes the entry and freed by DropFront or the destructor. Its fields
// are read and written with m_mutex held; hr and opResult count only once done is set.
struct DecodeAhead::Job {
    std::deque<std::vector<uint8_t>> chunks;
    size_t bytes = 0;
    bool done = false;
    bool dropped = false;  // the reader does not want the data any more
    HRESULT hr = S_OK;
    int32_t opResult = 0;
};

// The worker's output: chunks appended to the job's queue, waiting while it is full.
class DecodeAhead::QueueStream final : public ComObject<ISequentialOutStream> {
  public:
    QueueStream(DecodeAhead& owner, Job& job) : m_owner(owner), m_job(job) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        std::unique_lock lock(m_owner.m_mutex);
        // The lock covers just the pool access; the copy into the chunk runs without it, so other
        // threads are not held up.
        std::vector<uint8_t> chunk = m_owner.TakeBuffer();
        lock.unlock();
        chunk.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        lock.lock();
        // An empty queue accepts a chunk of any size; without that test, one larger than the limit
        // would wait forever.
        m_owner.m_toWorkers.wait(lock, [&] {
            return m_owner.m_stop || m_job.dropped || m_job.bytes + size <= kPerJobLimit ||
                   m_job.bytes == 0;
        });
        if (m_owner.m_stop)
            return E_ABORT;
        if (!m_job.dropped) {
            m_job.bytes += size;
            m_job.chunks.push_back(std::move(chunk));
            lock.unlock();
            m_owner.m_toReader.notify_one();
        } else {
            // Data for a dropped job is discarded but reported as written, so the decoder runs on
            // to its normal end.
            m_owner.GiveBuffer(std::move(chunk));
        }
        if (processed)
            *processed = size;
        return S_OK;
    }

  private:
    DecodeAhead& m_owner;
    Job& m_job;
};

// The output of a member decoded on the calling thread: passed on, with the progress.
class DecodeAhead::ProgressStream final : public ComObject<ISequentialOutStream> {
  public:
    ProgressStream(ISequentialOutStream* out, const std::function<HRESULT(uint64_t)>& progress)
        : m_out(out), m_progress(progress) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        TN_RINOK(WriteStream(m_out, data, size));
        m_written += size;
        if (processed)
            *processed = size;
        return m_progress ? m_progress(m_written) : S_OK;
    }

  private:
    ISequentialOutStream* m_out;
    const std::function<HRESULT(uint64_t)>& m_progress;
    uint64_t m_written = 0;
};

// One core gives 0, two give 2, sixteen give 4.
unsigned DecodeAhead::UsefulThreads() {
    const unsigned cpus = UsableCores();
    return cpus < 2 ? 0 : std::min(cpus, kMaxThreads);
}

DecodeAhead::DecodeAhead(std::vector<uint32_t> ahead, unsigned threads, DecodeFn decode)
    : m_decode(std::move(decode)), m_ahead(std::move(ahead)) {
    // A list of 2 jobs starts at most 2 threads. With zero threads the list must be empty, since
    // Drain waits for a worker to take each listed job.
    threads = unsigned(std::min<size_t>(threads, m_ahead.size()));
    // Set before the threads start, because Worker reads it. Four threads give a window of 8 jobs,
    // one thread gives 4.
    m_window = std::max<size_t>(2 * threads, 4);
    for (unsigned i = 0; i < threads; i++) m_threads.emplace_back([this] { Worker(); });
}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_toWorkers.notify_all();
    // Workers still write to their Jobs until they are joined, so the Jobs are deleted afterwards.
    // A worker blocked in Write wakes and gets E_ABORT.
    for (auto& t : m_threads) t.join();
    for (Job* j : m_jobs) delete j;
}

void DecodeAhead::Worker() {
    for (;;) {
        uint32_t job = 0;
        Job* state = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_toWorkers.wait(lock, [&] {
                return m_stop || m_next >= m_ahead.size() || m_next - m_drained < m_window;
            });
            if (m_stop || m_next >= m_ahead.size())
                return;
            // Advancing m_next and appending the Job under one lock keeps m_jobs.front() matched
            // to m_ahead[m_drained].
            job = m_ahead[m_next++];
            state = new Job;
            m_jobs.push_back(state);
        }
        auto out = MakeCom<QueueStream>(*this, *state);
        int32_t opResult = 0;
        HRESULT hr = S_OK;
        try {
            hr = m_decode(job, out.Get(), opResult);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        {
            std::lock_guard lock(m_mutex);
            state->hr = hr;
            state->opResult = opResult;
            // Once the lock is released after this, the reader may delete the Job, so the worker
            // must not touch state again.
            state->done = true;
        }
        m_toReader.notify_one();
    }
}

std::vector<uint8_t> DecodeAhead::TakeBuffer() {
    if (m_free.empty())
        return {};
    std::vector<uint8_t> b = std::move(m_free.back());
    m_free.pop_back();
    return b;
}

void DecodeAhead::GiveBuffer(std::vector<uint8_t> buffer) {
    // Buffers are reused: fresh large ones come from mmap and cost page faults.
    if (m_free.size() < 64)
        m_free.push_back(std::move(buffer));
}

// Ends with the oldest job of the window once its worker is done with it.
void DecodeAhead::DropFront(std::unique_lock<std::mutex>& lock) {
    // Needs the lock held and a job already taken by a worker; Drain waits for m_drained < m_next
    // first.
    Job& j = *m_jobs.front();
    if (!j.done) {
        // Emptying the queue frees a worker waiting for room. The Job itself must outlive that
        // worker's decode, hence the wait for done.
        j.dropped = true;
        for (auto& c : j.chunks) GiveBuffer(std::move(c));
        j.chunks.clear();
        j.bytes = 0;
        m_toWorkers.notify_all();
        m_toReader.wait(lock, [&] { return j.done; });
    }
    delete m_jobs.front();
    m_jobs.pop_front();
    m_drained++;
    m_toWorkers.notify_all();
}

HRESULT DecodeAhead::Drain(uint32_t job, ISequentialOutStream* out, int32_t& opResult,
                           const std::function<HRESULT(uint64_t)>& progress) {
    opResult = 0;
    std::unique_lock lock(m_mutex);
    // Jobs skipped by the reader are dropped on the way.
    while (m_drained < m_ahead.size() && m_ahead[m_drained] < job) {
        m_toReader.wait(lock, [&] { return m_drained < m_next; });
        DropFront(lock);
    }
    // With {2, 5, 9} listed, Drain(3) drops 2, finds 5 at the front and decodes 3 here; Drain(5)
    // then uses the queue.
    if (m_drained >= m_ahead.size() || m_ahead[m_drained] != job) {
        // Not decoded ahead: decoded here, straight into the output.
        lock.unlock();
        HRESULT hr = S_OK;
        try {
            if (out) {
                auto counted = MakeCom<ProgressStream>(out, progress);
                hr = m_decode(job, counted.Get(), opResult);
            } else {
                hr = m_decode(job, nullptr, opResult);
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        return hr;
    }
    m_toReader.wait(lock, [&] { return m_drained < m_next; });
    Job& j = *m_jobs.front();
    uint64_t written = 0;
    HRESULT hr = S_OK;
    for (;;) {
        m_toReader.wait(lock, [&] { return !j.chunks.empty() || j.done; });
        // Chunks are taken before done is considered, so an empty queue here means the job has
        // ended and nothing is left.
        if (j.chunks.empty())
            break;
        std::vector<uint8_t> chunk = std::move(j.chunks.front());
        j.chunks.pop_front();
        j.bytes -= chunk.size();
        lock.unlock();
        // Workers wait on this condition for different reasons, so all are woken; a single wake-up
        // could reach one that still cannot proceed.
        m_toWorkers.notify_all();
        if (hr == S_OK && out)
            hr = WriteStream(out, chunk.data(), chunk.size());
        written += chunk.size();
        if (hr == S_OK && progress)
            hr = progress(written);
        lock.lock();
        GiveBuffer(std::move(chunk));
        if (hr != S_OK)
            break;
    }
    // A failure from the output or progress takes precedence over the job's own result, and
    // opResult then stays 0. Both are copied before DropFront deletes the Job.
    if (hr == S_OK) {
        opResult = j.opResult;
        hr = j.hr;
    }
    DropFront(lock);
    return hr;
}

HRESULT LockedInStream::Read(void* data, uint32_t size, uint32_t* processed) {
    std::lock_guard lock(m_lock);
    uint32_t got = 0;
    // Other threads move the shared position, so the seek and the read must stay under the same
    // lock.
    HRESULT hr = m_shared->Seek(int64_t(m_pos), kSeekSet, nullptr);
    if (hr == S_OK)
        hr = m_shared->Read(data, size, &got);
    m_pos += got;
    if (processed)
        *processed = got;
    return hr;
}

HRESULT LockedInStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    int64_t base = 0;
    if (origin == kSeekCur) {
        base = int64_t(m_pos);
    } else if (origin == kSeekEnd) {
        // This leaves the shared stream at its end, which does not matter because Read seeks
        // first.
        std::lock_guard lock(m_lock);
        uint64_t end = 0;
        TN_RINOK(m_shared->Seek(0, kSeekEnd, &end));
        base = int64_t(end);
    } else if (origin != kSeekSet) {
        return E_INVALIDARG;
    }
    // From position 100, an offset of -120 gives -20 and is refused with m_pos unchanged;
    // positions past the end are accepted.
    if (base + offset < 0)
        return HRESULT(0x80070083);  // negative seek
    m_pos = uint64_t(base + offset);
    if (newPosition)
        *newPosition = m_pos;
    return S_OK;
}
