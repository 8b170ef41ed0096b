#pragma once
// A gzip compressor that deflates independent blocks on several threads and writes them in
// order as one deflate stream: each block but the last ends in a sync flush (a byte
// boundary, not final), and each is primed with the 32 KiB of input before it, so the
// output is a single ordinary gzip member, a little larger than a one-thread one.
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
        std::vector<uint8_t> in, dict, out;
        bool last = false;
        bool done = false;
        bool failed = false;
    };
    HRESULT Submit(bool last);
    HRESULT WriteFront();
    void Work();
    static void Deflate(Job& job, int level);

    ISequentialOutStream* m_out;
    int m_level;
    std::string m_name;
    uint32_t m_mtime;
    bool m_headerWritten = false;
    std::vector<uint8_t> m_current;
    std::vector<uint8_t> m_tail;  // the last 32 KiB of input before the current block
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
