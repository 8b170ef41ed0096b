#include "formats/StreamCodecs.h"

#include <lzma.h>
#include <sched.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/SubStream.h"

namespace {

constexpr size_t kInChunk = 1u << 20;
constexpr size_t kOutChunk = 1u << 20;

/// A quarter of the physical memory: what the threaded coders may use before they take
/// fewer threads.
uint64_t ThreadingMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return uint64_t(1) << 30;
    return uint64_t(pages) * uint64_t(page) / 4;
}

/// Reads packed input in order from its own position in [0, size) of a shared stream.
class PackedReader {
  public:
    PackedReader(IInStream* packed, uint64_t size) : m_in(packed), m_size(size), m_buf(kInChunk) {}
    /// Refills the buffer when it is used up; data() and avail() then describe it.
    HRESULT Fill() {
        if (m_pos >= m_size)
            return S_OK;
        TN_RINOK(m_in->Seek(int64_t(m_pos), kSeekSet, nullptr));
        uint32_t got = 0;
        const auto want = uint32_t(std::min<uint64_t>(m_buf.size(), m_size - m_pos));
        TN_RINOK(m_in->Read(m_buf.data(), want, &got));
        m_pos += got;
        m_avail = got;
        if (got == 0)
            m_size = m_pos;  // the stream is shorter than it said: its end is here
        return S_OK;
    }
    const uint8_t* data() const { return m_buf.data(); }
    size_t avail() const { return m_avail; }
    bool AtEnd() const { return m_pos >= m_size; }

  private:
    ComPtr<IInStream> m_in;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::vector<uint8_t> m_buf;
    size_t m_avail = 0;
};

HRESULT FromLzma(lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR:
            return E_OUTOFMEMORY;
        case LZMA_BUF_ERROR:
            return kStreamUnexpectedEnd;
        default:
            return kStreamDataError;
    }
}

class XzCursor final : public DecodeCursor {
  public:
    XzCursor(IInStream* packed, uint64_t size) : m_in(packed, size) {}
    ~XzCursor() override { lzma_end(&m_s); }
    XzCursor(const XzCursor&) = delete;
    XzCursor& operator=(const XzCursor&) = delete;

    HRESULT Start(unsigned threads) {
        lzma_ret r;
        if (threads > 1) {
            lzma_mt mt{};
            mt.flags = LZMA_CONCATENATED;
            mt.threads = threads;
            mt.memlimit_threading = ThreadingMemoryLimit();
            mt.memlimit_stop = UINT64_MAX;
            r = lzma_stream_decoder_mt(&m_s, &mt);
        } else {
            r = lzma_stream_decoder(&m_s, UINT64_MAX, LZMA_CONCATENATED);
        }
        return r == LZMA_OK ? S_OK : FromLzma(r);
    }

    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        while (!m_end && produced == 0 && cap > 0) {
            if (m_s.avail_in == 0 && !m_in.AtEnd()) {
                TN_RINOK(m_in.Fill());
                m_s.next_in = m_in.data();
                m_s.avail_in = m_in.avail();
            }
            m_s.next_out = out;
            m_s.avail_out = cap;
            const lzma_ret r =
                lzma_code(&m_s, m_s.avail_in == 0 && m_in.AtEnd() ? LZMA_FINISH : LZMA_RUN);
            produced = cap - m_s.avail_out;
            if (r == LZMA_STREAM_END)
                m_end = true;
            else if (r != LZMA_OK)
                return FromLzma(r);
        }
        return S_OK;
    }

  private:
    PackedReader m_in;
    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_end = false;
};

class ZstdCursor final : public DecodeCursor {
  public:
    ZstdCursor(IInStream* packed, uint64_t size) : m_in(packed, size), m_d(ZSTD_createDCtx()) {}
    ~ZstdCursor() override { ZSTD_freeDCtx(m_d); }
    ZstdCursor(const ZstdCursor&) = delete;
    ZstdCursor& operator=(const ZstdCursor&) = delete;
    bool Valid() const { return m_d != nullptr; }

    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        while (produced == 0 && cap > 0) {
            if (m_inBuf.pos == m_inBuf.size) {
                if (m_in.AtEnd()) {
                    // Every frame must be complete; an empty stream is no frame at all.
                    if (m_pending != 0 || !m_any)
                        return m_any ? kStreamUnexpectedEnd : kStreamDataError;
                    return S_OK;
                }
                TN_RINOK(m_in.Fill());
                m_inBuf = ZSTD_inBuffer{m_in.data(), m_in.avail(), 0};
                if (m_inBuf.size == 0)
                    continue;
                m_any = true;
            }
            ZSTD_outBuffer o{out, cap, 0};
            const size_t r = ZSTD_decompressStream(m_d, &o, &m_inBuf);
            if (ZSTD_isError(r))
                return ZSTD_getErrorCode(r) == ZSTD_error_checksum_wrong      ? kStreamCrcError
                       : ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_OUTOFMEMORY
                                                                              : kStreamDataError;
            m_pending = r;
            produced = o.pos;
        }
        return S_OK;
    }

  private:
    PackedReader m_in;
    ZSTD_DCtx* m_d;
    ZSTD_inBuffer m_inBuf{nullptr, 0, 0};
    size_t m_pending = 0;  // non-zero: inside a frame
    bool m_any = false;
};

/// Collects the encoders' output and writes it in large pieces.
class OutBuffer {
  public:
    explicit OutBuffer(ISequentialOutStream* out) : m_out(out), m_buf(kOutChunk) {}
    uint8_t* Free() { return m_buf.data() + m_used; }
    size_t Room() const { return m_buf.size() - m_used; }
    void Produced(size_t n) { m_used += n; }
    HRESULT FlushIfFull() { return Room() == 0 ? Flush() : S_OK; }
    HRESULT Flush() {
        if (m_used == 0)
            return S_OK;
        TN_RINOK(WriteStream(m_out.Get(), m_buf.data(), m_used));
        m_used = 0;
        return S_OK;
    }

  private:
    ComPtr<ISequentialOutStream> m_out;
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;
};

class XzEncoder final : public StreamEncoder {
  public:
    explicit XzEncoder(ISequentialOutStream* out) : m_out(out) {}
    ~XzEncoder() override { lzma_end(&m_s); }
    XzEncoder(const XzEncoder&) = delete;
    XzEncoder& operator=(const XzEncoder&) = delete;

    HRESULT Start(int level, unsigned threads) {
        lzma_mt mt{};
        mt.preset = uint32_t(level < 0 ? 6 : std::min(level, 9));
        mt.check = LZMA_CHECK_CRC64;
        mt.threads = std::max(1u, threads);
        // As many threads as a quarter of the memory allows.
        const uint64_t limit = ThreadingMemoryLimit();
        while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > limit) mt.threads--;
        const lzma_ret r = lzma_stream_encoder_mt(&m_s, &mt);
        return r == LZMA_OK ? S_OK : FromLzma(r);
    }
    HRESULT Write(const void* data, size_t size) override {
        m_s.next_in = static_cast<const uint8_t*>(data);
        m_s.avail_in = size;
        while (m_s.avail_in > 0) TN_RINOK(Step(LZMA_RUN, nullptr));
        return S_OK;
    }
    HRESULT Finish() override {
        bool end = false;
        while (!end) TN_RINOK(Step(LZMA_FINISH, &end));
        return m_out.Flush();
    }

  private:
    HRESULT Step(lzma_action action, bool* end) {
        m_s.next_out = m_out.Free();
        m_s.avail_out = m_out.Room();
        const lzma_ret r = lzma_code(&m_s, action);
        m_out.Produced(m_out.Room() - m_s.avail_out);
        if (r == LZMA_STREAM_END && end)
            *end = true;
        else if (r != LZMA_OK)
            return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
        return end && *end ? S_OK : m_out.FlushIfFull();
    }

    OutBuffer m_out;
    lzma_stream m_s = LZMA_STREAM_INIT;
};

class ZstdEncoder final : public StreamEncoder {
  public:
    explicit ZstdEncoder(ISequentialOutStream* out) : m_out(out), m_c(ZSTD_createCCtx()) {}
    ~ZstdEncoder() override { ZSTD_freeCCtx(m_c); }
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    HRESULT Start(int level, unsigned threads) {
        if (!m_c)
            return E_OUTOFMEMORY;
        const int lv = level < 0 ? ZSTD_CLEVEL_DEFAULT : std::min(level, ZSTD_maxCLevel());
        if (ZSTD_isError(ZSTD_CCtx_setParameter(m_c, ZSTD_c_compressionLevel, lv)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(m_c, ZSTD_c_checksumFlag, 1)))
            return E_FAIL;
        // One core: compress in the calling thread. A library without threads refuses the
        // workers and compresses there too.
        if (threads > 1)
            (void)ZSTD_CCtx_setParameter(m_c, ZSTD_c_nbWorkers, int(std::min(threads, 200u)));
        return S_OK;
    }
    HRESULT Write(const void* data, size_t size) override {
        ZSTD_inBuffer in{data, size, 0};
        while (in.pos < in.size) {
            size_t rest = 0;
            TN_RINOK(Step(in, ZSTD_e_continue, rest));
        }
        return S_OK;
    }
    HRESULT Finish() override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        size_t rest = 1;
        while (rest != 0) TN_RINOK(Step(in, ZSTD_e_end, rest));
        return m_out.Flush();
    }

  private:
    HRESULT Step(ZSTD_inBuffer& in, ZSTD_EndDirective how, size_t& rest) {
        ZSTD_outBuffer o{m_out.Free(), m_out.Room(), 0};
        rest = ZSTD_compressStream2(m_c, &o, &in, how);
        m_out.Produced(o.pos);
        if (ZSTD_isError(rest))
            return ZSTD_getErrorCode(rest) == ZSTD_error_memory_allocation ? E_OUTOFMEMORY : E_FAIL;
        return m_out.FlushIfFull();
    }

    OutBuffer m_out;
    ZSTD_CCtx* m_c;
};

}  // namespace

std::unique_ptr<DecodeCursor> NewXzCursor(IInStream* packed, uint64_t size, unsigned threads) {
    auto c = std::make_unique<XzCursor>(packed, size);
    if (c->Start(threads) != S_OK)
        return nullptr;
    return c;
}

std::unique_ptr<DecodeCursor> NewZstdCursor(IInStream* packed, uint64_t size) {
    auto c = std::make_unique<ZstdCursor>(packed, size);
    if (!c->Valid())
        return nullptr;
    return c;
}

bool XzDecodedSize(IInStream* packed, uint64_t size, uint64_t& decoded) {
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    if (lzma_file_info_decoder(&s, &index, uint64_t(1) << 30, size) != LZMA_OK)
        return false;
    std::vector<uint8_t> buf(1u << 16);
    uint64_t pos = 0;
    bool ok = false;
    for (;;) {
        if (s.avail_in == 0) {
            uint32_t got = 0;
            if (packed->Seek(int64_t(pos), kSeekSet, nullptr) != S_OK ||
                packed->Read(buf.data(), uint32_t(std::min<uint64_t>(buf.size(), size - pos)),
                             &got) != S_OK ||
                got == 0)
                break;
            pos += got;
            s.next_in = buf.data();
            s.avail_in = got;
        }
        const lzma_ret r = lzma_code(&s, LZMA_RUN);
        if (r == LZMA_SEEK_NEEDED) {
            pos = s.seek_pos;
            s.avail_in = 0;
        } else if (r == LZMA_STREAM_END) {
            ok = index != nullptr;
            break;
        } else if (r != LZMA_OK) {
            break;
        }
    }
    lzma_end(&s);
    if (ok)
        decoded = lzma_index_uncompressed_size(index);
    if (index)
        lzma_index_end(index, nullptr);
    return ok;
}

HRESULT NewXzEncoder(ISequentialOutStream* out, int level, unsigned threads,
                     std::unique_ptr<StreamEncoder>& encoder) {
    try {
        auto e = std::make_unique<XzEncoder>(out);
        TN_RINOK(e->Start(level, threads));
        encoder = std::move(e);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT NewZstdEncoder(ISequentialOutStream* out, int level, unsigned threads,
                       std::unique_ptr<StreamEncoder>& encoder) {
    try {
        auto e = std::make_unique<ZstdEncoder>(out);
        TN_RINOK(e->Start(level, threads));
        encoder = std::move(e);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
