/*
 * Decodes and encodes xz and zstd streams through liblzma and libzstd, and finds places inside
 * packed data where decoding can begin again. Cursors pull packed input through PackedReader,
 * which seeks before its reads, so cursors used in turn can share one stream. A restart source
 * names a decoded offset with Before, and Open turns that offset into a new cursor: xz takes its
 * places from the index up front, zstd gathers them while cursors decode. Encoders must be
 * started, then written to, then finished; they collect output in an OutBuffer, and Finish ends
 * the format and hands on what is still buffered.
 */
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

// The largest single packed read. It must fit in 32 bits, because PackedReader::Fill narrows the
// request to uint32_t.
constexpr size_t kInChunk = 1u << 20;
constexpr size_t kOutChunk = 1u << 20;

/// A quarter of the physical memory: what the threaded coders may use before they take
/// fewer threads.
uint64_t ThreadingMemoryLimit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell; 1 GiB is assumed then.
    if (pages <= 0 || page <= 0)
        return uint64_t(1) << 30;
    // Widened before multiplying, so the product does not overflow where long has 32 bits. For
    // example, 2097152 pages of 4096 bytes are 8 GiB, which gives 2 GiB.
    return uint64_t(pages) * uint64_t(page) / 4;
}

/// Reads packed input in order from its own position in [0, size) of a shared stream.
class PackedReader {
  public:
    PackedReader(IInStream* packed, uint64_t size) : m_in(packed), m_size(size), m_buf(kInChunk) {}
    /// Refills the buffer when it is used up; data() and avail() then describe it.
    HRESULT Fill() {
        // At the end nothing is read and avail() keeps its old count, so callers must ask AtEnd
        // first.
        if (m_pos >= m_size)
            return S_OK;
        // The stream is shared and another user may have moved it since the last read, so the
        // position is set anew each time.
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
    /// Packed bytes taken in when `unused` of those read are still to be used.
    uint64_t Consumed(size_t unused) const { return m_pos - unused; }

  private:
    ComPtr<IInStream> m_in;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::vector<uint8_t> m_buf;
    size_t m_avail = 0;
};

// Meant for results other than LZMA_OK and LZMA_STREAM_END. liblzma gives LZMA_BUF_ERROR when it
// can make no progress; with all input handed over, that means the packed data stops too early.
// Wrong format, unsupported options and corrupt data all become a data error.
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

// Start must succeed before Decode is called. m_s points into the buffer of m_in between calls, so
// input left over from one Decode is used by the next.
class XzCursor final : public DecodeCursor {
  public:
    XzCursor(IInStream* packed, uint64_t size) : m_in(packed, size) {}
    // Works after a failed or skipped Start too, since m_s begins as LZMA_STREAM_INIT.
    ~XzCursor() override { lzma_end(&m_s); }
    XzCursor(const XzCursor&) = delete;
    XzCursor& operator=(const XzCursor&) = delete;

    // LZMA_CONCATENATED makes several xz streams in a row decode as one. The threading limit is
    // soft: above it liblzma uses fewer threads, while the unlimited memlimit_stop keeps it from
    // refusing the file over memory.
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

    // With a non-zero cap, S_OK and no bytes means the end of the data.
    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        // liblzma may take in headers or a whole input piece without giving output, so it is
        // called until a byte comes out or the stream ends.
        while (!m_end && produced == 0 && cap > 0) {
            if (m_s.avail_in == 0 && !m_in.AtEnd()) {
                TN_RINOK(m_in.Fill());
                m_s.next_in = m_in.data();
                m_s.avail_in = m_in.avail();
            }
            m_s.next_out = out;
            m_s.avail_out = cap;
            // With LZMA_CONCATENATED the decoder reports the end only after LZMA_FINISH, as
            // another stream could follow. Once chosen, LZMA_FINISH stays chosen, as liblzma
            // requires: the input is empty and the reader remains at its end.
            const lzma_ret r =
                lzma_code(&m_s, m_s.avail_in == 0 && m_in.AtEnd() ? LZMA_FINISH : LZMA_RUN);
            // Set before the result is checked, so bytes that come out together with the end of
            // the stream are counted.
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

/// Where zstd frames start, as the decoders meet them: places to start decoding again.
/// Points lie at least kMinSpacing apart, and there are never more than kMaxPoints (the
/// spacing doubles, every other point dropped).
class ZstdFrames final : public RestartSource {
  public:
    static constexpr uint64_t kMinSpacing = 1u << 20;
    static constexpr size_t kMaxPoints = 1024;
    ZstdFrames(IInStream* packed, uint64_t size) : m_packed(packed), m_size(size) {}

    /// A frame ends at packed offset in, decoded offset out.
    void Note(uint64_t in, uint64_t out) {
        // With no points yet the distance counts from 0, so the start itself is never a point.
        // Measuring from the last point also turns away frames that a reopened cursor decodes a
        // second time, which keeps the list ascending. The end of the last frame (in == m_size) is
        // no place to start.
        const uint64_t last = m_points.empty() ? 0 : m_points.back().out;
        if (out < last + m_spacing || in >= m_size)
            return;
        m_points.push_back({in, out});
        // At 1025 points the ones at indexes 1, 3, ... 1023 stay, which are 512. Neighbours that
        // were at least 1 MiB apart are now at least 2 MiB apart, matching the doubled spacing.
        if (m_points.size() > kMaxPoints) {
            size_t w = 0;
            for (size_t r = 1; r < m_points.size(); r += 2) m_points[w++] = m_points[r];
            m_points.resize(w);
            m_spacing *= 2;
        }
    }
    // Gives the last point at or before pos: with points at 1 MiB and 3 MiB, a pos of 2 MiB gives
    // 1 MiB. A result of 0 stands for the start of the data, which is not a point and which Open
    // refuses.
    uint64_t Before(uint64_t pos) override {
        auto it = std::upper_bound(m_points.begin(), m_points.end(), pos,
                                   [](uint64_t p, const Point& c) { return p < c.out; });
        return it == m_points.begin() ? 0 : (it - 1)->out;
    }
    HRESULT Open(uint64_t at, std::unique_ptr<DecodeCursor>& cursor) override;
    size_t Count() const { return m_points.size(); }

  private:
    struct Point {
        uint64_t in, out;
    };
    ComPtr<IInStream> m_packed;
    uint64_t m_size;
    uint64_t m_spacing = kMinSpacing;
    std::vector<Point> m_points;  // ascending
};

// Valid must be asked before decoding, because creating the zstd context can fail.
class ZstdCursor final : public DecodeCursor {
  public:
    ZstdCursor(IInStream* packed, uint64_t size) : m_in(packed, size), m_d(ZSTD_createDCtx()) {}
    /// Reports the ends of the frames it decodes to frames; its input starts at packed
    /// offset in, its output at decoded offset out.
    void Record(ZstdFrames* frames, uint64_t in, uint64_t out) {
        m_frames = frames;
        m_inBase = in;
        m_out = out;
    }
    ~ZstdCursor() override { ZSTD_freeDCtx(m_d); }
    ZstdCursor(const ZstdCursor&) = delete;
    ZstdCursor& operator=(const ZstdCursor&) = delete;
    bool Valid() const { return m_d != nullptr; }

    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        // A call may use up input without giving output, so this goes on until a byte comes out or
        // the input ends between frames.
        while (produced == 0 && cap > 0) {
            if (m_inBuf.pos == m_inBuf.size) {
                // m_pending holds the decoder's last result, which is 0 once a frame is complete
                // and fully handed out. Input that stops there is a normal end; input that stops
                // inside a frame was cut short.
                if (m_in.AtEnd()) {
                    // Every frame must be complete; an empty stream is no frame at all.
                    if (m_pending != 0 || !m_any)
                        return m_any ? kStreamUnexpectedEnd : kStreamDataError;
                    return S_OK;
                }
                TN_RINOK(m_in.Fill());
                m_inBuf = ZSTD_inBuffer{m_in.data(), m_in.avail(), 0};
                // An empty read made PackedReader move its end to here, so the next round takes
                // the AtEnd branch.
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
            m_out += o.pos;
            // The frame ends where the decoder stopped reading, not where the reader stands. With
            // 1048576 bytes read and 48576 of them unused, the next frame starts at 1000000, plus
            // m_inBase.
            if (r == 0 && m_frames)
                m_frames->Note(m_inBase + m_in.Consumed(m_inBuf.size - m_inBuf.pos), m_out);
        }
        return S_OK;
    }

  private:
    PackedReader m_in;
    // Not owned; it must outlive this cursor.
    ZstdFrames* m_frames = nullptr;
    uint64_t m_inBase = 0;
    uint64_t m_out = 0;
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
    // Called after encoder steps so that the next one finds room; an encoder offered no output
    // space could not go on.
    HRESULT FlushIfFull() { return Room() == 0 ? Flush() : S_OK; }
    HRESULT Flush() {
        if (m_used == 0)
            return S_OK;
        TN_RINOK(WriteStream(m_out.Get(), m_buf.data(), m_used));
        // Reset only after the write succeeded.
        m_used = 0;
        return S_OK;
    }

  private:
    ComPtr<ISequentialOutStream> m_out;
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;
};

// Destroying it without Finish frees the coder but leaves the xz stream without its end.
class XzEncoder final : public StreamEncoder {
  public:
    explicit XzEncoder(ISequentialOutStream* out) : m_out(out) {}
    ~XzEncoder() override { lzma_end(&m_s); }
    XzEncoder(const XzEncoder&) = delete;
    XzEncoder& operator=(const XzEncoder&) = delete;

    // The threaded encoder is used for one thread as well. It cuts the data into independent
    // blocks, which XzRestarts can later offer as places to begin.
    HRESULT Start(int level, unsigned threads) {
        lzma_mt mt{};
        // A negative level means preset 6, and levels above 9 become 9.
        mt.preset = uint32_t(level < 0 ? 6 : std::min(level, 9));
        mt.check = LZMA_CHECK_CRC64;
        mt.threads = std::max(1u, threads);
        // As many threads as a quarter of the memory allows.
        const uint64_t limit = ThreadingMemoryLimit();
        while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > limit) mt.threads--;
        const lzma_ret r = lzma_stream_encoder_mt(&m_s, &mt);
        return r == LZMA_OK ? S_OK : FromLzma(r);
    }
    // The caller's data is only pointed to, so the loop must use all of it before returning. The
    // coder may still hold some of it internally until Finish.
    HRESULT Write(const void* data, size_t size) override {
        m_s.next_in = static_cast<const uint8_t*>(data);
        m_s.avail_in = size;
        while (m_s.avail_in > 0) TN_RINOK(Step(LZMA_RUN, nullptr));
        return S_OK;
    }
    // One step may fill the buffer before the coder is done, so steps repeat until it reports the
    // end of the stream.
    HRESULT Finish() override {
        bool end = false;
        while (!end) TN_RINOK(Step(LZMA_FINISH, &end));
        return m_out.Flush();
    }

  private:
    // Runs the coder once into the free part of the buffer. Write passes a null end, so an end of
    // stream during LZMA_RUN counts as a failure.
    HRESULT Step(lzma_action action, bool* end) {
        m_s.next_out = m_out.Free();
        m_s.avail_out = m_out.Room();
        const lzma_ret r = lzma_code(&m_s, action);
        // Room() still gives the space offered to the coder: 1000 offered and 400 left means 600
        // were produced.
        m_out.Produced(m_out.Room() - m_s.avail_out);
        if (r == LZMA_STREAM_END && end)
            *end = true;
        else if (r != LZMA_OK)
            return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
        // After the end, the last flush is left to Finish.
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
        // The constructor cannot report a failed context, so Start does.
        if (!m_c)
            return E_OUTOFMEMORY;
        // A negative level picks zstd's default, and zstd itself reads 0 as its default too.
        // Higher values are capped at what the library supports.
        const int lv = level < 0 ? ZSTD_CLEVEL_DEFAULT : std::min(level, ZSTD_maxCLevel());
        // The checksum flag ends each frame with a checksum of its content; ZstdCursor reports a
        // mismatch as kStreamCrcError.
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
        // Ends when zstd has taken all input, though compressed data may still sit in the context
        // until Finish; rest is therefore not looked at here.
        while (in.pos < in.size) {
            size_t rest = 0;
            TN_RINOK(Step(in, ZSTD_e_continue, rest));
        }
        return S_OK;
    }
    HRESULT Finish() override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        // Starts non-zero so that at least one step runs. Even without any Write this produces an
        // empty frame, which ZstdCursor accepts, while it rejects a stream of no bytes.
        size_t rest = 1;
        while (rest != 0) TN_RINOK(Step(in, ZSTD_e_end, rest));
        return m_out.Flush();
    }

  private:
    // In rest it leaves zstd's result: for ZSTD_e_end the amount still to be flushed, 0 when the
    // frame is complete.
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

// More than one thread selects the threaded decoder. Any failure of Start comes back as null,
// without its reason.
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

namespace {

/// Reads the indexes of an xz file (one or more streams, with padding) without decoding.
/// Null when they cannot be read.
lzma_index* ReadXzIndex(IInStream* packed, uint64_t size) {
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    // The decoder may use up to 1 GiB of memory for the indexes. It needs the file size because it
    // works from the footer at the end.
    if (lzma_file_info_decoder(&s, &index, uint64_t(1) << 30, size) != LZMA_OK)
        return nullptr;
    std::vector<uint8_t> buf(1u << 16);
    uint64_t pos = 0;
    bool ok = false;
    for (;;) {
        if (s.avail_in == 0) {
            uint32_t got = 0;
            // Running past the end, a failed seek or read and an empty read all leave ok false, so
            // the result is null.
            if (pos >= size || packed->Seek(int64_t(pos), kSeekSet, nullptr) != S_OK ||
                packed->Read(buf.data(), uint32_t(std::min<uint64_t>(buf.size(), size - pos)),
                             &got) != S_OK ||
                got == 0)
                break;
            pos += got;
            s.next_in = buf.data();
            s.avail_in = got;
        }
        const lzma_ret r = lzma_code(&s, LZMA_RUN);
        // The decoder wants to go on at another absolute offset. What is left in the buffer
        // belongs to the old place and must be dropped.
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
    if (!ok && index) {
        lzma_index_end(index, nullptr);
        index = nullptr;
    }
    // The caller owns the index and must free it with lzma_index_end.
    return index;
}

/// Packed bytes made of a piece of memory, a range of another stream and another piece of
/// memory: a block of an xz stream and the blocks after it, dressed as an xz stream of
/// their own (a stream header before them, an index of them and a footer after).
class DressedRange final : public ComObject<IInStream> {
  public:
    DressedRange(std::vector<uint8_t> head, IInStream* base, uint64_t offset, uint64_t size,
                 std::vector<uint8_t> tail)
        : m_head(std::move(head)),
          m_base(base),
          m_offset(offset),
          m_size(size),
          m_tail(std::move(tail)) {}
    uint64_t Size() const { return m_head.size() + m_size + m_tail.size(); }
    // Serves one of the three parts per call, so a read across a border comes back short: 100
    // bytes asked at the start of a 12-byte head give 12. At or past the end it gives 0 bytes and
    // S_OK.
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        auto* out = static_cast<uint8_t*>(data);
        uint32_t got = 0;
        const uint64_t headEnd = m_head.size(), rangeEnd = headEnd + m_size;
        if (m_pos < headEnd) {
            got = uint32_t(std::min<uint64_t>(size, headEnd - m_pos));
            std::copy_n(m_head.data() + m_pos, got, out);
        } else if (m_pos < rangeEnd) {
            TN_RINOK(m_base->Seek(int64_t(m_offset + (m_pos - headEnd)), kSeekSet, nullptr));
            TN_RINOK(m_base->Read(out, uint32_t(std::min<uint64_t>(size, rangeEnd - m_pos)), &got));
            // The range was promised in full, so an empty read here is an error and must not look
            // like the end of the stream.
            if (got == 0)
                return kStreamUnexpectedEnd;
        } else if (m_pos < Size()) {
            got = uint32_t(std::min<uint64_t>(size, Size() - m_pos));
            std::copy_n(m_tail.data() + (m_pos - rangeEnd), got, out);
        }
        m_pos += got;
        if (processed)
            *processed = got;
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        const uint64_t base = origin == kSeekCur ? m_pos : origin == kSeekEnd ? Size() : 0;
        // Refuses positions before the start. The magnitude is computed as -(offset + 1) + 1
        // because negating the smallest int64_t would overflow. With a base of 3, an offset of -5
        // gives 5 > 3 and fails.
        if (origin > kSeekEnd || (offset < 0 && uint64_t(-(offset + 1)) + 1 > base))
            return E_INVALIDARG;
        // A negative offset works through unsigned wrap-around. Positions past the end are
        // accepted.
        m_pos = base + uint64_t(offset);
        if (newPosition)
            *newPosition = m_pos;
        return S_OK;
    }

  private:
    std::vector<uint8_t> m_head;
    ComPtr<IInStream> m_base;
    uint64_t m_offset, m_size;
    std::vector<uint8_t> m_tail;
    uint64_t m_pos = 0;
};

/// The blocks of a one-stream xz file, from its index: each block starts a place where
/// the (threaded) decoder can begin, given the blocks from there on as a stream of their
/// own.
class XzBlocks final : public RestartSource {
  public:
    // in and out are the packed and decoded offsets where the block starts. unpadded is its size
    // without the alignment padding, the form in which an xz index records it.
    struct Block {
        uint64_t in, out, unpadded, uncompressed;
    };
    XzBlocks(IInStream* packed, lzma_check check, std::vector<Block> blocks, uint64_t end)
        : m_packed(packed), m_check(check), m_blocks(std::move(blocks)), m_end(end) {}

    uint64_t Before(uint64_t pos) override {
        auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), pos,
                                   [](uint64_t p, const Block& b) { return p < b.out; });
        return it == m_blocks.begin() ? 0 : (it - 1)->out;
    }

    // Takes only an exact block start, as Before gives it; 0 is refused because the first block is
    // not in the list.
    HRESULT Open(uint64_t at, std::unique_ptr<DecodeCursor>& cursor) override {
        auto it = std::lower_bound(m_blocks.begin(), m_blocks.end(), at,
                                   [](const Block& b, uint64_t p) { return b.out < p; });
        if (it == m_blocks.end() || it->out != at)
            return E_INVALIDARG;
        // The check type must be that of the original stream, since the decoder reads and verifies
        // the check of each block by it.
        lzma_stream_flags flags{};
        flags.version = 0;
        flags.check = m_check;
        std::vector<uint8_t> head(LZMA_STREAM_HEADER_SIZE);
        if (lzma_stream_header_encode(&flags, head.data()) != LZMA_OK)
            return kStreamDataError;
        lzma_index* index = lzma_index_init(nullptr);
        if (!index)
            return E_OUTOFMEMORY;
        lzma_ret r = LZMA_OK;
        // The decoder compares the index with the blocks it has met, so exactly the blocks from
        // here to the last are listed. Opening at the third of five lists three.
        for (auto b = it; b != m_blocks.end() && r == LZMA_OK; ++b)
            r = lzma_index_append(index, nullptr, b->unpadded, b->uncompressed);
        std::vector<uint8_t> tail;
        if (r == LZMA_OK) {
            const auto indexSize = size_t(lzma_index_size(index));
            // The footer has the same size as the stream header, so one constant serves for both.
            tail.resize(indexSize + LZMA_STREAM_HEADER_SIZE);
            size_t pos = 0;
            r = lzma_index_buffer_encode(index, tail.data(), &pos, indexSize);
            // The footer records the size of the index before it, so this must be set before the
            // footer is encoded.
            flags.backward_size = indexSize;
            if (r == LZMA_OK)
                r = lzma_stream_footer_encode(&flags, tail.data() + indexSize);
        }
        lzma_index_end(index, nullptr);
        if (r != LZMA_OK)
            return FromLzma(r);
        // The range stops at m_end, before the original index, and the new tail takes the place of
        // that index and its footer.
        auto dressed = MakeCom<DressedRange>(std::move(head), m_packed.Get(), it->in,
                                             m_end - it->in, std::move(tail));
        cursor = NewXzCursor(dressed.Get(), dressed->Size(), UsableCores());
        return cursor ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ComPtr<IInStream> m_packed;
    lzma_check m_check;
    std::vector<Block> m_blocks;  // ascending; the first is left out (the start)
    uint64_t m_end;               // packed offset after the last block
};

// zstd frames can be decoded on their own, so the packed data from the point to the end is enough,
// with nothing added around it.
HRESULT ZstdFrames::Open(uint64_t at, std::unique_ptr<DecodeCursor>& cursor) {
    auto it = std::lower_bound(m_points.begin(), m_points.end(), at,
                               [](const Point& p, uint64_t a) { return p.out < a; });
    if (it == m_points.end() || it->out != at)
        return E_INVALIDARG;
    auto range = MakeCom<SubStream>(m_packed, it->in, m_size - it->in);
    auto c = std::make_unique<ZstdCursor>(range.Get(), m_size - it->in);
    if (!c->Valid())
        return E_OUTOFMEMORY;
    // The new cursor counts from the start of its range; these bases turn its frame ends back into
    // offsets of the whole stream. A frame ending 200000 bytes into a range that starts at 5000000
    // is noted at 5200000.
    c->Record(this, it->in, it->out);
    cursor = std::move(c);
    return S_OK;
}

}  // namespace

// Adds up all streams of the file from their indexes, without decoding. On false, decoded is left
// as it was.
bool XzDecodedSize(IInStream* packed, uint64_t size, uint64_t& decoded) {
    lzma_index* index = ReadXzIndex(packed, size);
    if (!index)
        return false;
    decoded = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    return true;
}

// The size and the restarts are separate results: a null return with sizeKnown true means that the
// size is good but there is no place to restart.
std::shared_ptr<RestartSource> XzRestarts(IInStream* packed, uint64_t size, uint64_t& decoded,
                                          bool& sizeKnown) {
    sizeKnown = false;
    lzma_index* index = ReadXzIndex(packed, size);
    if (!index)
        return nullptr;
    decoded = lzma_index_uncompressed_size(index);
    sizeKnown = true;
    std::shared_ptr<RestartSource> result;
    // At 32 bytes per block, the list stays within 32 MiB.
    constexpr lzma_vli kMaxBlocks = 1u << 20;
    // XzBlocks works with a single check type and one unbroken run of blocks, which holds only
    // within one stream. A file of one block has no place to start but its beginning.
    if (lzma_index_stream_count(index) == 1 && lzma_index_block_count(index) > 1 &&
        lzma_index_block_count(index) <= kMaxBlocks) {
        // Running out of memory here costs only the restarts: the size is already set, and the
        // index is still freed below.
        try {
            std::vector<XzBlocks::Block> blocks;
            lzma_index_iter it;
            lzma_index_iter_init(&it, index);
            lzma_check check = LZMA_CHECK_NONE;
            uint64_t end = 0;
            // lzma_index_iter_next returns true when there are no more blocks.
            while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
                if (!it.stream.flags) {
                    blocks.clear();
                    break;
                }
                check = it.stream.flags->check;
                // Set before the first block is skipped, and overwritten each round, so it finally
                // holds the end of the last block. total_size includes the padding.
                end = it.block.compressed_file_offset + it.block.total_size;
                if (it.block.uncompressed_file_offset == 0)
                    continue;
                blocks.push_back({it.block.compressed_file_offset,
                                  it.block.uncompressed_file_offset, it.block.unpadded_size,
                                  it.block.uncompressed_size});
            }
            if (!blocks.empty())
                result = std::make_shared<XzBlocks>(packed, check, std::move(blocks), end);
        } catch (const std::bad_alloc&) {
            result = nullptr;
        }
    }
    lzma_index_end(index, nullptr);
    return result;
}

// Starts without points; they come from cursors that were given this object.
std::shared_ptr<RestartSource> NewZstdFrames(IInStream* packed, uint64_t size) {
    return std::make_shared<ZstdFrames>(packed, size);
}

// frames must come from NewZstdFrames, as the cast is not checked, and must outlive the cursor.
// Null turns recording off. The packed data must begin at its very start, since offsets count from
// 0.
std::unique_ptr<DecodeCursor> NewZstdCursor(IInStream* packed, uint64_t size,
                                            RestartSource* frames) {
    auto c = std::make_unique<ZstdCursor>(packed, size);
    if (!c->Valid())
        return nullptr;
    c->Record(static_cast<ZstdFrames*>(frames), 0, 0);
    return c;
}

// encoder is set only on success. The output buffer is allocated in the constructor and can throw,
// which becomes E_OUTOFMEMORY here.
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

// Handles failures as NewXzEncoder does; a context that could not be created is reported by Start.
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
