/*
 * Compresses a byte stream into one gzip member with the deflate work spread over threads. Write
 * fills a block and Submit queues it twice, for the workers to deflate and for the caller to write
 * in submission order through WriteFront. CRC, size and dictionary are kept up on the calling
 * thread, while the queues and a job's done flag are guarded by m_mutex. Finish has to come once,
 * after the last Write; destroying the object without it leaves the output incomplete.
 */
#include "formats/GzipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kWindow = 32768;
}

ParallelGzipWriter::ParallelGzipWriter(ISequentialOutStream* out, int level, std::string name,
                                       uint32_t mtime, unsigned threads)
    : m_out(out),
      m_level(level),
      m_name(std::move(name)),
      m_mtime(mtime),
      m_crc(uint32_t(crc32_z(0, nullptr, 0))) {
    threads = std::clamp(threads, 1u, 32u);
    // Limits the blocks held in memory: 4 threads allow 10 pending jobs before Submit waits for
    // the oldest.
    m_maxPending = 2 * threads + 2;
    m_current.reserve(kBlockSize);
    try {
        for (unsigned i = 0; i < threads; ++i) m_workers.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // With no worker at all, Submit deflates on the calling thread.
    }
}

ParallelGzipWriter::~ParallelGzipWriter() {
    {
        // Set under the lock so a worker cannot miss it between testing the condition and going to
        // sleep; blocks still queued are dropped.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (auto& t : m_workers) t.join();
}

void ParallelGzipWriter::Deflate(Job& job, int level) {
    z_stream z{};
    // Negative window bits give raw deflate, because Submit and Finish write the gzip framing
    // themselves.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        job.failed = true;
        return;
    }
    // Matches may reach into the previous block, which a decoder still has in its window.
    if (!job.dict.empty())
        deflateSetDictionary(&z, job.dict.data(), uInt(job.dict.size()));
    job.out.resize(deflateBound(&z, uLong(job.in.size())) + 64);
    z.next_in = job.in.data();
    z.avail_in = uInt(job.in.size());
    size_t produced = 0;
    for (;;) {
        z.next_out = job.out.data() + produced;
        z.avail_out = uInt(job.out.size() - produced);
        const int r = deflate(&z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = job.out.size() - z.avail_out;
        if (r == Z_STREAM_ERROR) {
            job.failed = true;
            break;
        }
        // A full output buffer means the flush may not be complete, so the loop goes on with a
        // larger one.
        if ((job.last && r == Z_STREAM_END) || (!job.last && z.avail_out != 0 && z.avail_in == 0))
            break;
        job.out.resize(job.out.size() * 2);
    }
    job.out.resize(produced);
    deflateEnd(&z);
    // Frees the input early; a job waiting its turn then holds just its compressed bytes.
    job.in = std::vector<uint8_t>();
    job.dict = std::vector<uint8_t>();
}

void ParallelGzipWriter::Work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workReady.wait(lock, [&] { return m_stop || !m_todo.empty(); });
            if (m_stop)
                return;
            job = std::move(m_todo.front());
            m_todo.pop_front();
        }
        Deflate(*job, m_level);
        {
            // The lock publishes the finished output to the thread waiting in WriteFront.
            std::lock_guard<std::mutex> lock(m_mutex);
            job->done = true;
        }
        m_jobDone.notify_all();
    }
}

HRESULT ParallelGzipWriter::Submit(bool last) {
    if (!m_headerWritten) {
        std::vector<uint8_t> h = {0x1F, 0x8B, 8, uint8_t(m_name.empty() ? 0 : 0x08)};
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(m_mtime >> (8 * i)));
        h.push_back(0);
        h.push_back(3);  // Unix
        if (!m_name.empty()) {
            h.insert(h.end(), m_name.begin(), m_name.end());
            h.push_back(0);
        }
        TN_RINOK(WriteStream(m_out, h.data(), h.size()));
        m_headerWritten = true;
    }
    auto job = std::make_shared<Job>();
    job->last = last;
    // Copied before m_tail is moved on, since this block needs the bytes ahead of it, not its own.
    job->dict = m_tail;
    m_crc = uint32_t(crc32_z(m_crc, m_current.data(), m_current.size()));
    m_size += m_current.size();
    // The next block's dictionary: the last 32 KiB of input so far.
    if (m_current.size() >= kWindow) {
        m_tail.assign(m_current.end() - kWindow, m_current.end());
    } else {
        m_tail.insert(m_tail.end(), m_current.begin(), m_current.end());
        if (m_tail.size() > kWindow)
            m_tail.erase(m_tail.begin(), m_tail.end() - kWindow);
    }
    job->in = std::move(m_current);
    m_current = std::vector<uint8_t>();
    m_current.reserve(kBlockSize);
    if (m_workers.empty()) {
        Deflate(*job, m_level);
        job->done = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_order.push_back(job);
    } else {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_order.push_back(job);
            m_todo.push_back(job);
        }
        m_workReady.notify_one();
    }
    while (m_order.size() > m_maxPending) TN_RINOK(WriteFront());
    return S_OK;
}

// Writes outside the lock so workers can go on while the output blocks; m_order must not be empty.
HRESULT ParallelGzipWriter::WriteFront() {
    std::shared_ptr<Job> job;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        job = m_order.front();
        m_jobDone.wait(lock, [&] { return job->done; });
        m_order.pop_front();
    }
    if (job->failed)
        return E_FAIL;
    return WriteStream(m_out, job->out.data(), job->out.size());
}

HRESULT ParallelGzipWriter::Write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const size_t n = std::min(size, kBlockSize - m_current.size());
        m_current.insert(m_current.end(), p, p + n);
        p += n;
        size -= n;
        if (m_current.size() == kBlockSize)
            TN_RINOK(Submit(false));
    }
    return S_OK;
}

HRESULT ParallelGzipWriter::Finish() {
    // The last block may be empty, as after exactly 1 MiB of input; it still carries deflate's
    // final marker.
    TN_RINOK(Submit(true));
    while (!m_order.empty()) TN_RINOK(WriteFront());
    uint8_t trailer[8];
    for (int i = 0; i < 4; ++i) {
        trailer[i] = uint8_t(m_crc >> (8 * i));
        // 5 GiB of input is stored as 0x40000000, the size modulo 2^32.
        trailer[4 + i] = uint8_t(uint32_t(m_size) >> (8 * i));
    }
    return WriteStream(m_out, trailer, sizeof(trailer));
}
