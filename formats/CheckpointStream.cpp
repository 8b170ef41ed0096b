#include "formats/CheckpointStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/Streams.h"

namespace {

constexpr size_t kWindow = 32u << 10;  // the deflate dictionary
constexpr size_t kInChunk = 1u << 16;
constexpr size_t kFrontSize = 1u << 18;
constexpr size_t kScratch = 1u << 16;
constexpr int kGzipBits = 15 + 16;
constexpr int kRawBits = -15;

/// A place in a gzip stream where a raw inflate can start.
struct Checkpoint {
    uint64_t in = 0;   // bytes of compressed input before the point
    uint64_t out = 0;  // decoded bytes before the point
    uint8_t bits = 0;  // unused bits of the byte at in - 1 that belong to the point
    uint32_t windowSize = 0;
    std::vector<uint8_t> window;  // the dictionary, deflated
};

HRESULT ZlibError(const z_stream& z, int ret) {
    if (ret == Z_MEM_ERROR)
        return E_OUTOFMEMORY;
    // "incorrect data check" and "incorrect length check": the trailer disagrees.
    if (ret == Z_DATA_ERROR && z.msg && std::strstr(z.msg, "check"))
        return kStreamCrcError;
    return kStreamDataError;
}

}  // namespace

struct CheckpointStream::Gzip {
    ComPtr<IInStream> packed;
    uint64_t interval = kDefaultInterval;
    std::vector<Checkpoint> points;  // ascending out

    /// The restart point at or before out; null: the start.
    const Checkpoint* Before(uint64_t out) const {
        auto it = std::upper_bound(points.begin(), points.end(), out,
                                   [](uint64_t o, const Checkpoint& c) { return o < c.out; });
        return it == points.begin() ? nullptr : &*(it - 1);
    }
};

namespace {

/// Inflates a gzip stream of one or more members from its start (gzip wrapper, checking
/// every member) or from a restart point (raw deflate to the member's end, then on). The
/// frontier decoder, given the bookkeeping, stops at block boundaries to record points.
class GzipCursor final : public DecodeCursor {
  public:
    GzipCursor(IInStream* packed, CheckpointStream::Gzip* record)
        : m_in(packed), m_record(record), m_buf(kInChunk) {
        if (record)
            m_ring.resize(kWindow);
    }
    ~GzipCursor() override {
        if (m_inited)
            inflateEnd(&m_z);
    }
    GzipCursor(const GzipCursor&) = delete;
    GzipCursor& operator=(const GzipCursor&) = delete;

    HRESULT StartFresh() { return Init(kGzipBits, 0); }

    HRESULT Resume(const Checkpoint& cp) {
        TN_RINOK(Init(kRawBits, cp.in - (cp.bits ? 1 : 0)));
        m_raw = true;
        m_out = cp.out;
        if (cp.bits) {
            TN_RINOK(Fill());
            if (m_z.avail_in == 0)
                return kStreamUnexpectedEnd;
            const int byte = *m_z.next_in;
            m_z.next_in++;
            m_z.avail_in--;
            if (inflatePrime(&m_z, cp.bits, byte >> (8 - cp.bits)) != Z_OK)
                return kStreamDataError;
        }
        std::vector<uint8_t> dict(cp.windowSize);
        uLongf size = uLongf(dict.size());
        if (cp.windowSize &&
            (uncompress(dict.data(), &size, cp.window.data(), uLong(cp.window.size())) != Z_OK ||
             size != cp.windowSize || inflateSetDictionary(&m_z, dict.data(), uInt(size)) != Z_OK))
            return kStreamDataError;
        return S_OK;
    }

    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        cap = std::min<size_t>(cap, 1u << 30);
        while (!m_end && produced == 0 && cap > 0) {
            if (m_z.avail_in == 0 && !m_inEof)
                TN_RINOK(Fill());
            if (m_memberDone) {
                TN_RINOK(NextMember());
                continue;
            }
            m_z.next_out = out;
            m_z.avail_out = uInt(cap);
            const int ret = inflate(&m_z, m_record ? Z_BLOCK : Z_NO_FLUSH);
            const size_t n = cap - m_z.avail_out;
            produced += n;
            m_out += n;
            if (m_record)
                Keep(out, n);
            if (ret == Z_STREAM_END) {
                m_memberDone = true;
                m_trailerLeft = m_raw ? 8 : 0;  // the gzip wrapper read the trailer itself
            } else if (ret == Z_OK) {
                if (m_record && (m_z.data_type & 128) && !(m_z.data_type & 64))
                    TN_RINOK(MaybeRecord());
            } else if (ret == Z_BUF_ERROR) {
                if (m_z.avail_in == 0 && m_inEof)
                    return kStreamUnexpectedEnd;
                if (m_z.avail_in != 0)
                    return kStreamDataError;
            } else {
                return ZlibError(m_z, ret);
            }
        }
        return S_OK;
    }

  private:
    HRESULT Init(int windowBits, uint64_t inPos) {
        if (!m_inited) {
            m_z = z_stream{};
            const int r = inflateInit2(&m_z, windowBits);
            if (r != Z_OK)
                return r == Z_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
            m_inited = true;
        } else if (inflateReset2(&m_z, windowBits) != Z_OK) {
            return E_FAIL;
        }
        m_z.avail_in = 0;
        m_inPos = inPos;
        m_inEof = false;
        m_raw = windowBits < 0;
        m_memberDone = m_end = false;
        m_out = 0;
        return S_OK;
    }

    /// Moves the unread input to the front and reads more after it.
    HRESULT Fill() {
        if (m_z.avail_in && m_z.next_in != m_buf.data())
            std::memmove(m_buf.data(), m_z.next_in, m_z.avail_in);
        m_z.next_in = m_buf.data();
        const size_t room = m_buf.size() - m_z.avail_in;
        if (room == 0 || m_inEof)
            return S_OK;
        TN_RINOK(m_in->Seek(int64_t(m_inPos), kSeekSet, nullptr));
        uint32_t got = 0;
        TN_RINOK(m_in->Read(m_buf.data() + m_z.avail_in, uint32_t(room), &got));
        m_inPos += got;
        m_z.avail_in += got;
        if (got == 0)
            m_inEof = true;
        return S_OK;
    }

    /// After a member's deflate data: its trailer, then another member or the end. Anything
    /// but a gzip magic after a member ends the stream.
    HRESULT NextMember() {
        while (m_trailerLeft > 0) {
            if (m_z.avail_in == 0) {
                if (m_inEof)
                    return kStreamUnexpectedEnd;
                TN_RINOK(Fill());
                continue;
            }
            const uInt skip = std::min<uInt>(m_z.avail_in, m_trailerLeft);
            m_z.next_in += skip;
            m_z.avail_in -= skip;
            m_trailerLeft -= skip;
        }
        if (m_z.avail_in < 2 && !m_inEof)
            TN_RINOK(Fill());
        if (m_z.avail_in < 2 && !m_inEof)
            TN_RINOK(Fill());
        if (m_z.avail_in < 2 || m_z.next_in[0] != 0x1F || m_z.next_in[1] != 0x8B) {
            m_end = true;
            return S_OK;
        }
        if (inflateReset2(&m_z, kGzipBits) != Z_OK)
            return E_FAIL;
        m_raw = false;
        m_memberDone = false;
        return S_OK;
    }

    /// The last kWindow bytes of output, for the frontier's restart points.
    void Keep(const uint8_t* p, size_t n) {
        if (n >= kWindow) {
            p += n - kWindow;
            n = kWindow;
        }
        m_filled = std::min(kWindow, m_filled + n);
        while (n) {
            const size_t k = std::min(n, kWindow - m_head);
            std::memcpy(m_ring.data() + m_head, p, k);
            m_head = (m_head + k) % kWindow;
            p += k;
            n -= k;
        }
    }

    HRESULT MaybeRecord() {
        auto& points = m_record->points;
        const uint64_t last = points.empty() ? 0 : points.back().out;
        if (m_out == 0 || m_out - last < m_record->interval)
            return S_OK;
        Checkpoint cp;
        cp.in = m_inPos - m_z.avail_in;
        cp.out = m_out;
        cp.bits = uint8_t(m_z.data_type & 7);
        std::vector<uint8_t> linear(m_filled);
        if (m_filled < kWindow) {
            std::memcpy(linear.data(), m_ring.data(), m_filled);
        } else {
            std::memcpy(linear.data(), m_ring.data() + m_head, kWindow - m_head);
            std::memcpy(linear.data() + (kWindow - m_head), m_ring.data(), m_head);
        }
        cp.windowSize = uint32_t(linear.size());
        uLongf packedSize = compressBound(uLong(linear.size()));
        cp.window.resize(packedSize);
        if (compress2(cp.window.data(), &packedSize, linear.data(), uLong(linear.size()), 1) !=
            Z_OK)
            return S_OK;  // no point here; the next one will do
        cp.window.resize(packedSize);
        cp.window.shrink_to_fit();
        points.push_back(std::move(cp));
        if (points.size() > CheckpointStream::kMaxCheckpoints) {
            // Keep every other point: twice the spacing, half the memory.
            size_t w = 0;
            for (size_t r = 1; r < points.size(); r += 2) points[w++] = std::move(points[r]);
            points.resize(w);
            m_record->interval *= 2;
        }
        return S_OK;
    }

    ComPtr<IInStream> m_in;
    CheckpointStream::Gzip* m_record;  // the frontier's bookkeeping; null for a cursor
    z_stream m_z{};
    bool m_inited = false;
    std::vector<uint8_t> m_buf;
    uint64_t m_inPos = 0;  // where the next read of packed input starts
    bool m_inEof = false;
    bool m_raw = false;
    bool m_memberDone = false;
    bool m_end = false;
    uInt m_trailerLeft = 0;
    uint64_t m_out = 0;
    std::vector<uint8_t> m_ring;
    size_t m_head = 0, m_filled = 0;
};

}  // namespace

CheckpointStream::CheckpointStream() = default;
CheckpointStream::~CheckpointStream() = default;

ComPtr<CheckpointStream> CheckpointStream::ForGzip(IInStream* packed, uint64_t interval) {
    auto s = MakeCom<CheckpointStream>();
    s->m_gzip = std::make_unique<Gzip>();
    s->m_gzip->packed = packed;
    s->m_gzip->interval = std::max<uint64_t>(interval, kWindow);
    return s;
}

ComPtr<CheckpointStream> CheckpointStream::Restarting(CursorFactory fromStart) {
    auto s = MakeCom<CheckpointStream>();
    s->m_fromStart = std::move(fromStart);
    return s;
}

size_t CheckpointStream::CheckpointCount() const {
    return m_gzip ? m_gzip->points.size() : 0;
}

uint64_t CheckpointStream::Interval() const {
    return m_gzip ? m_gzip->interval : 0;
}

HRESULT CheckpointStream::AdvanceFrontier(uint64_t pos) {
    try {
        if (!m_frontier && !m_ended && m_error == S_OK) {
            if (m_gzip) {
                auto g = std::make_unique<GzipCursor>(m_gzip->packed.Get(), m_gzip.get());
                m_error = g->StartFresh();
                m_frontier = std::move(g);
            } else {
                m_error = m_fromStart(m_frontier);
            }
            m_front.resize(kFrontSize);
        }
        while (!m_ended && m_error == S_OK && m_frontEnd <= pos) {
            size_t used = size_t(m_frontEnd - m_frontStart);
            if (used == m_front.size()) {
                m_frontStart = m_frontEnd;
                used = 0;
            }
            size_t got = 0;
            m_error = m_frontier->Decode(m_front.data() + used, m_front.size() - used, got);
            m_frontEnd += got;
            if (m_error == S_OK && got == 0)
                m_ended = true;
        }
        if (m_ended || m_error != S_OK)
            m_frontier.reset();  // its buffers are no longer needed
    } catch (const std::bad_alloc&) {
        m_error = E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CheckpointStream::ReadBehind(uint8_t* data, uint32_t size, uint32_t& got) {
    got = 0;
    const Checkpoint* best = m_gzip ? m_gzip->Before(m_pos) : nullptr;
    const uint64_t bestOut = best ? best->out : 0;
    if (!m_cursor || m_cursorPos > m_pos || m_cursorPos < bestOut) {
        m_cursor.reset();
        std::unique_ptr<DecodeCursor> c;
        if (m_gzip) {
            auto g = std::make_unique<GzipCursor>(m_gzip->packed.Get(), nullptr);
            TN_RINOK(best ? g->Resume(*best) : g->StartFresh());
            c = std::move(g);
        } else {
            TN_RINOK(m_fromStart(c));
        }
        m_cursor = std::move(c);
        m_cursorPos = bestOut;
    }
    auto fail = [&](HRESULT r) {
        m_cursor.reset();
        return r;
    };
    if (m_cursorPos < m_pos && m_scratch.empty())
        m_scratch.resize(kScratch);
    while (m_cursorPos < m_pos) {
        size_t n = 0;
        const HRESULT r = m_cursor->Decode(
            m_scratch.data(), size_t(std::min<uint64_t>(m_pos - m_cursorPos, m_scratch.size())), n);
        if (r != S_OK)
            return fail(r);
        if (n == 0)
            return fail(kStreamUnexpectedEnd);  // the frontier went further than this
        m_cursorPos += n;
        m_cursorDecoded += n;
    }
    const auto want = uint32_t(std::min<uint64_t>(size, m_frontStart - m_pos));
    while (got == 0) {
        size_t n = 0;
        const HRESULT r = m_cursor->Decode(data, want, n);
        if (r != S_OK)
            return fail(r);
        if (n == 0)
            return fail(kStreamUnexpectedEnd);
        got = uint32_t(n);
    }
    m_cursorPos += got;
    m_cursorDecoded += got;
    return S_OK;
}

HRESULT CheckpointStream::Read(void* data, uint32_t size, uint32_t* processed) {
    if (processed)
        *processed = 0;
    if (size == 0)
        return S_OK;
    auto* out = static_cast<uint8_t*>(data);
    uint32_t got = 0;
    if (m_pos < m_frontStart) {
        try {
            TN_RINOK(ReadBehind(out, size, got));
        } catch (const std::bad_alloc&) {
            m_cursor.reset();
            return E_OUTOFMEMORY;
        }
    } else {
        if (m_pos >= m_frontEnd) {
            TN_RINOK(AdvanceFrontier(m_pos));
            if (m_pos >= m_frontEnd)
                return m_error;  // the end (S_OK) or damaged data
        }
        got = uint32_t(std::min<uint64_t>(size, m_frontEnd - m_pos));
        std::memcpy(out, m_front.data() + (m_pos - m_frontStart), got);
    }
    m_pos += got;
    if (processed)
        *processed = got;
    return S_OK;
}

HRESULT CheckpointStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) {
    uint64_t base = 0;
    if (origin == kSeekCur)
        base = m_pos;
    else if (origin == kSeekEnd)
        TN_RINOK(GetSize(&base));
    else if (origin != kSeekSet)
        return E_INVALIDARG;
    if (offset < 0 && uint64_t(-(offset + 1)) + 1 > base)
        return HResultFromErrno(EINVAL);
    m_pos = base + uint64_t(offset);
    if (newPosition)
        *newPosition = m_pos;
    return S_OK;
}

HRESULT CheckpointStream::GetSize(uint64_t* size) {
    TN_RINOK(AdvanceFrontier(UINT64_MAX));
    if (m_error != S_OK)
        return m_error;
    *size = m_frontEnd;
    return S_OK;
}
