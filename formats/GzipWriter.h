#pragma once
// A gzip compressor that deflates independent blocks on several threads and writes them in
// order as one deflate stream. Each block is deflated on its own (libdeflate, which matches
// zlib's ratio at the same level in well under half its time); every block but the last is
// then made non-final and closed with an empty stored block, as a sync flush would, so that
// the next one starts on a byte boundary. The output is a single ordinary gzip member whose
// CRC-32 is combined from the blocks' own.
//
// Thread contract: Write and Finish are called by one thread, which also writes to the
// output stream; the worker threads only deflate buffers.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/IStream.h"

struct libdeflate_compressor;

class ParallelGzipWriter final {
  public:
    static constexpr size_t kBlockSize = 1u << 20;

    /// name: the stored file name (empty: none); mtime: the stored time (0: none).
    ParallelGzipWriter(ISequentialOutStream* out, int level, std::string name, uint32_t mtime,
                       unsigned threads);
    ParallelGzipWriter(const ParallelGzipWriter&) = delete;
    ParallelGzipWriter& operator=(const ParallelGzipWriter&) = delete;
    ~ParallelGzipWriter();

    [[nodiscard]] HRESULT Write(const void* data, size_t size);
    /// Writes the last block and the trailer.
    [[nodiscard]] HRESULT Finish();

  private:
    struct Job {
        std::vector<uint8_t> in, out;
        uint32_t crc = 0;  // of in
        size_t size = 0;   // of in
        bool last = false;
        bool done = false;
        bool failed = false;
    };
    HRESULT Submit(bool last);
    HRESULT WriteFront();
    void Work();
    static void Deflate(Job& job, libdeflate_compressor* c);

    ISequentialOutStream* m_out;
    int m_level;
    std::string m_name;
    uint32_t m_mtime;
    bool m_headerWritten = false;
    std::vector<uint8_t> m_current;
    libdeflate_compressor* m_own = nullptr;  // for deflating on the calling thread
    uint32_t m_crc = 0;
    uint64_t m_size = 0;

    std::mutex m_mutex;
    std::condition_variable m_workReady, m_jobDone;
    std::deque<std::shared_ptr<Job>> m_todo;   // waiting for a worker
    std::deque<std::shared_ptr<Job>> m_order;  // every job not yet written, in order
    bool m_stop = false;
    std::vector<std::thread> m_workers;
    size_t m_maxPending;
};
