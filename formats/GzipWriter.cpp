#include "formats/GzipWriter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

using CompressorPtr = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

/// Clears the final bit of the raw deflate stream in out and appends an empty stored block,
/// so that the stream ends on a byte boundary and another may follow it. The bit's place is
/// found by walking the blocks with zlib's block-stopping inflate, which also checks that
/// the stream decodes. False if it does not.
bool MakeNotFinal(std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = out.data();
    z.avail_in = uInt(out.size());
    static thread_local std::vector<uint8_t> sink(1u << 16);
    uint64_t lastStart = 0;  // bit position of the header of the block being decoded
    bool ended = false;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int r = inflate(&z, Z_BLOCK);
        if (r == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (r != Z_OK)
            break;
        // Just after an end-of-block code (bit 128): past the last block (bit 64), the
        // stream is complete; else the next block's header starts here.
        if ((z.data_type & 192) == 192) {
            ended = true;
            break;
        }
        if (z.data_type & 128)
            lastStart = uint64_t(z.total_in) * 8 - unsigned(z.data_type & 7);
        if (z.avail_in == 0 && z.avail_out != 0)
            break;  // truncated
    }
    const unsigned unused = unsigned(z.data_type & 7);  // padding bits in the last byte
    const bool whole = ended && z.total_in == out.size();
    inflateEnd(&z);
    if (!whole || out.empty())
        return false;
    out[lastStart >> 3] &= uint8_t(~(1u << (lastStart & 7)));
    // The stored block's three header bits (all zero) go into the padding when they fit.
    out.back() &= uint8_t((1u << (8 - unused)) - 1);
    if (unused < 3)
        out.push_back(0);
    const uint8_t stored[] = {0, 0, 0xFF, 0xFF};
    out.insert(out.end(), stored, stored + sizeof(stored));
    return true;
}

}  // namespace

ParallelGzipWriter::ParallelGzipWriter(ISequentialOutStream* out, int level, std::string name,
                                       uint32_t mtime, unsigned threads)
    : m_out(out),
      m_level(std::clamp(level, 0, 12)),
      m_name(std::move(name)),
      m_mtime(mtime),
      m_crc(0) {
    threads = std::clamp(threads, 1u, 32u);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (auto& t : m_workers) t.join();
    if (m_own)
        libdeflate_free_compressor(m_own);
}

void ParallelGzipWriter::Deflate(Job& job, libdeflate_compressor* c) {
    job.size = job.in.size();
    job.crc = libdeflate_crc32(0, job.in.data(), job.in.size());
    if (!c) {
        job.failed = true;
        return;
    }
    try {
        job.out.resize(libdeflate_deflate_compress_bound(c, job.in.size()));
        const size_t n = libdeflate_deflate_compress(c, job.in.data(), job.in.size(),
                                                     job.out.data(), job.out.size());
        job.out.resize(n);
        if (n == 0 || (!job.last && !MakeNotFinal(job.out)))
            job.failed = true;
    } catch (const std::bad_alloc&) {
        job.failed = true;
    }
    job.in = std::vector<uint8_t>();
}

void ParallelGzipWriter::Work() {
    CompressorPtr c(libdeflate_alloc_compressor(m_level), libdeflate_free_compressor);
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
        Deflate(*job, c.get());
        {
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
    m_size += m_current.size();
    job->in = std::move(m_current);
    m_current = std::vector<uint8_t>();
    m_current.reserve(kBlockSize);
    if (m_workers.empty()) {
        if (!m_own)
            m_own = libdeflate_alloc_compressor(m_level);
        Deflate(*job, m_own);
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
    m_crc = uint32_t(crc32_combine(m_crc, job->crc, z_off_t(job->size)));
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
