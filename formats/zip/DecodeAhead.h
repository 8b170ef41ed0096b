#pragma once
// Decoding of archive members ahead of the thread that writes them out. Worker threads
// take the members worth decoding ahead (the large ones) in order, each decoding into a
// bounded queue of its own; the calling thread drains the queues in order into the
// extraction callback's streams and decodes the other members itself as it reaches them,
// so the callback still sees one member after the other while several are being decoded.
// A small member costs less to decode than to hand over between threads, so an archive
// of small members is decoded as by one thread, whatever the number of cores.
//
// Thread contract: the constructor, Drain and the destructor run on the extracting
// thread; the decode function runs on the workers (one job per worker at a time) and on
// the extracting thread, and may only touch the job's own state and the shared input
// through LockedInStream. Memory is bounded by (window x perJobLimit).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/IStream.h"

class DecodeAhead final {
  public:
    /// Decodes job `job` into `out` (null: the data is only checked); opResult receives
    /// the member's result. A failure result is returned by Drain for that job.
    using DecodeFn =
        std::function<HRESULT(uint32_t job, ISequentialOutStream* out, int32_t& opResult)>;

    /// `ahead` lists the jobs the workers decode, in increasing order; the others are
    /// decoded by Drain on the calling thread.
    DecodeAhead(std::vector<uint32_t> ahead, unsigned threads, DecodeFn decode);
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    /// The number of worker threads worth using here (0: decode on the calling thread).
    static unsigned UsefulThreads();
    /// Whether a member of `size` bytes is worth decoding on a worker.
    static bool WorthAhead(uint64_t size) { return size >= kAheadMin; }

    /// Hands job `job`'s data to `out` (null: the data is dropped) as it comes, calling
    /// `progress` with the bytes written so far; jobs are drained in increasing order.
    HRESULT Drain(uint32_t job, ISequentialOutStream* out, int32_t& opResult,
                  const std::function<HRESULT(uint64_t)>& progress);

  private:
    static constexpr uint64_t kAheadMin = uint64_t(32) << 10;
    struct Job;
    class QueueStream;
    class ProgressStream;
    void Worker();
    void DropFront(std::unique_lock<std::mutex>& lock);
    // The pool of chunk buffers; called with m_mutex held.
    std::vector<uint8_t> TakeBuffer();
    void GiveBuffer(std::vector<uint8_t> buffer);

    DecodeFn m_decode;
    std::vector<uint32_t> m_ahead;
    size_t m_window;
    size_t m_next = 0;     // next entry of m_ahead a worker takes
    size_t m_drained = 0;  // entries of m_ahead before this one are finished with
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_toWorkers;  // a window slot or queue space opened, or stop
    std::condition_variable m_toReader;   // a chunk came, or a job ended
    std::deque<Job*> m_jobs;              // entries m_drained .. m_next - 1
    std::vector<std::vector<uint8_t>> m_free;
    std::vector<std::thread> m_threads;
};

/// A private position over a stream shared by several threads: each read seeks the shared
/// stream under one lock.
class LockedInStream final : public ComObject<IInStream> {
  public:
    LockedInStream(IInStream* shared, std::mutex& lock) : m_shared(shared), m_lock(lock) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;

  private:
    IInStream* m_shared;
    std::mutex& m_lock;
    uint64_t m_pos = 0;
};
