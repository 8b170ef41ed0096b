#include "formats/CheckpointStream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/Streams.h"

namespace {

constexpr size_t kInChunk = 1u << 16;
constexpr size_t kFrontSize = 1u << 18;
constexpr size_t kScratch = 1u << 16;
constexpr uint64_t kMinJump = 16u << 20;

/// A place in a gzip stream where decoding can go on: the whole decoder state (ISA-L keeps
/// its 32 KiB history inside it), deflated, and where the unread input starts.
struct Checkpoint {
    uint64_t in = 0;   // bytes of packed input the state has taken in
    uint64_t out = 0;  // decoded bytes before the point
    std::vector<uint8_t> state;
};

}  // namespace

struct CheckpointStream::Gzip {
    ComPtr<IInStream> packed;
    uint64_t interval = kDefaultInterval;
    std::vector<Checkpoint> points;  // ascending out

    /// The restart point at or before out; null: the start.
    const Checkpoint* Before(uint64_t out) const {
        // upper_bound gives the first point beyond out, so the one before it is the match. With
        // points at 4 and 8 MiB, out = 8 MiB picks the second and out = 3 MiB gives null. The
        // pointer aims into the vector and is good only until points changes.
        auto it = std::upper_bound(points.begin(), points.end(), out,
                                   [](uint64_t o, const Checkpoint& c) { return o < c.out; });
        return it == points.begin() ? nullptr : &*(it - 1);
    }
};

namespace {

/// Inflates a gzip stream of one or more members (each checked against its CRC and length)
/// with ISA-L, from the start or from a restart point. The frontier decoder, given the
/// bookkeeping, records a point every interval of output.
class GzipCursor final : public DecodeCursor {
  public:
    GzipCursor(IInStream* packed, CheckpointStream::Gzip* record)
        : m_in(packed), m_record(record), m_buf(kInChunk) {}
    // m_s.next_in points into m_buf, so a copied cursor would read from the other object's buffer.
    GzipCursor(const GzipCursor&) = delete;
    GzipCursor& operator=(const GzipCursor&) = delete;

    // Zero avail_in makes the first Decode call Fill. m_inEof and m_end are not touched here, so
    // this expects a newly built cursor.
    HRESULT StartFresh() {
        isal_inflate_init(&m_s);
        m_s.crc_flag = ISAL_GZIP;
        m_s.avail_in = 0;
        m_inPos = 0;
        m_out = 0;
        return S_OK;
    }

    // Overwrites the whole inflate state with the saved bytes. The restored next_in would still
    // point into the buffer of the decoder that recorded it, so it must be aimed at this object's
    // buffer; Decode sets next_out itself. Input then continues at cp.in.
    HRESULT Resume(const Checkpoint& cp) {
        uLongf size = sizeof(m_s);
        if (uncompress(reinterpret_cast<Bytef*>(&m_s), &size, cp.state.data(),
                       uLong(cp.state.size())) != Z_OK ||
            size != sizeof(m_s))
            return kStreamDataError;
        m_s.next_in = m_buf.data();
        m_s.avail_in = 0;
        m_inPos = cp.in;
        m_out = cp.out;
        return S_OK;
    }

    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        cap = std::min<size_t>(cap, 1u << 30);
        int idle = 0;
        while (!m_end && produced == 0 && cap > 0) {
            if (m_s.avail_in == 0 && !m_inEof)
                TN_RINOK(Fill());
            if (m_s.block_state == ISAL_BLOCK_FINISH) {
                TN_RINOK(NextMember());
                continue;
            }
            const uint32_t inBefore = m_s.avail_in;
            m_s.next_out = out;
            m_s.avail_out = uint32_t(cap);
            const int ret = isal_inflate(&m_s);
            const size_t n = cap - m_s.avail_out;
            produced += n;
            m_out += n;
            if (ret == ISAL_INCORRECT_CHECKSUM) {
                // The member's data is all out; only its trailer (CRC or length) disagrees.
                // The bytes stay readable and the fault is kept for whoever asks.
                m_crcFailed = true;
                if (m_s.block_state != ISAL_BLOCK_FINISH)
                    m_end = true;
                continue;
            }
            if (ret != ISAL_DECOMP_OK)
                return kStreamDataError;
            if (m_s.block_state == ISAL_BLOCK_FINISH)
                continue;
            if (n == 0 && m_s.avail_in == 0 && m_inEof)
                return kStreamUnexpectedEnd;
            if (n == 0 && m_s.avail_in == inBefore && ++idle > 2)
                return kStreamDataError;  // no progress with input and room for output
            if (m_record)
                TN_RINOK(MaybeRecord());
        }
        return S_OK;
    }

    bool CrcFailed() const override { return m_crcFailed; }

  private:
    /// Moves the unread input to the front and reads more after it.
    HRESULT Fill() {
        if (m_s.avail_in && m_s.next_in != m_buf.data())
            std::memmove(m_buf.data(), m_s.next_in, m_s.avail_in);
        m_s.next_in = m_buf.data();
        const size_t room = m_buf.size() - m_s.avail_in;
        if (room == 0 || m_inEof)
            return S_OK;
        // The other decoder may have moved the shared stream since the last call, so the position
        // is set before every read.
        TN_RINOK(m_in->Seek(int64_t(m_inPos), kSeekSet, nullptr));
        uint32_t got = 0;
        TN_RINOK(m_in->Read(m_buf.data() + m_s.avail_in, uint32_t(room), &got));
        m_inPos += got;
        m_s.avail_in += got;
        // Only an empty read marks the end of input; a short one just leads to another Fill later.
        if (got == 0)
            m_inEof = true;
        return S_OK;
    }

    /// After a member and its trailer: another member or the end. Anything but a gzip magic
    /// after a member ends the stream.
    HRESULT NextMember() {
        // The two magic bytes may lie across a buffer refill. Each Fill before the end of input
        // adds at least one byte, so two calls are enough.
        for (int i = 0; i < 2 && m_s.avail_in < 2 && !m_inEof; i++) TN_RINOK(Fill());
        if (m_s.avail_in < 2 || m_s.next_in[0] != 0x1F || m_s.next_in[1] != 0x8B) {
            m_end = true;
            return S_OK;
        }
        // The unread input belongs to the next member, so its place is kept across the reset.
        uint8_t* next = m_s.next_in;
        const uint32_t avail = m_s.avail_in;
        isal_inflate_reset(&m_s);
        m_s.crc_flag = ISAL_GZIP;
        m_s.next_in = next;
        m_s.avail_in = avail;
        return S_OK;
    }

    // Runs after a Decode pass, so a point lands at the first pass end that is at least one
    // interval past the last point, not at exact multiples.
    HRESULT MaybeRecord() {
        auto& points = m_record->points;
        const uint64_t last = points.empty() ? 0 : points.back().out;
        if (m_out - last < m_record->interval)
            return S_OK;
        Checkpoint cp;
        // m_inPos counts bytes read, including those still unread in m_buf. With 131072 read and
        // 1000 unread, the state has taken in 130072, and Resume must read on from there.
        cp.in = m_inPos - m_s.avail_in;
        cp.out = m_out;
        uLongf packedSize = compressBound(sizeof(m_s));
        cp.state.resize(packedSize);
        if (compress2(cp.state.data(), &packedSize, reinterpret_cast<const Bytef*>(&m_s),
                      sizeof(m_s), 1) != Z_OK)
            return S_OK;  // no point here; the next one will do
        cp.state.resize(packedSize);
        cp.state.shrink_to_fit();
        points.push_back(std::move(cp));
        if (points.size() > CheckpointStream::kMaxCheckpoints) {
            // Keep every other point: twice the spacing, half the memory.
            size_t w = 0;
            // Going over the limit means 257 points: the odd indexes 1 to 255 stay, which makes
            // 128. Starting at 1 drops the point one old interval from the start, so the first gap
            // doubles like the others. The write index stays below the read index, so no entry is
            // moved onto itself.
            for (size_t r = 1; r < points.size(); r += 2) points[w++] = std::move(points[r]);
            points.resize(w);
            m_record->interval *= 2;
        }
        return S_OK;
    }

    ComPtr<IInStream> m_in;
    CheckpointStream::Gzip* m_record;  // the frontier's bookkeeping; null for a cursor
    inflate_state m_s{};
    std::vector<uint8_t> m_buf;
    uint64_t m_inPos = 0;  // where the next read of packed input starts
    bool m_inEof = false;
    bool m_end = false;
    bool m_crcFailed = false;
    uint64_t m_out = 0;
};

}  // namespace

CheckpointStream::CheckpointStream() = default;
CheckpointStream::~CheckpointStream() = default;

ComPtr<CheckpointStream> CheckpointStream::ForGzip(IInStream* packed, uint64_t interval) {
    auto s = MakeCom<CheckpointStream>();
    s->m_gzip = std::make_unique<Gzip>();
    s->m_gzip->packed = packed;
    // A smaller request is raised to 32 KiB: 4096 becomes 32768.
    s->m_gzip->interval = std::max<uint64_t>(interval, 32u << 10);
    return s;
}

ComPtr<CheckpointStream> CheckpointStream::Restarting(CursorFactory fromStart) {
    auto s = MakeCom<CheckpointStream>();
    // The factory is kept because it is called for the frontier and again whenever the cursor has
    // to go back.
    s->m_fromStart = std::move(fromStart);
    return s;
}

ComPtr<CheckpointStream> CheckpointStream::Restarting(CursorFactory fromStart,
                                                      std::shared_ptr<RestartSource> points) {
    auto s = Restarting(std::move(fromStart));
    s->m_points = std::move(points);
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
        if (m_frontier && m_frontier->CrcFailed())
            NoteCrcFault();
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
    uint64_t bestOut = best ? best->out : 0;
    bool jump = m_cursorPos < bestOut;
    if (m_points) {
        bestOut = std::min(m_points->Before(m_pos), m_pos);
        // A cursor of these decoders may work ahead on other threads: a short way forward
        // is cheaper to decode than to start again.
        jump = m_cursorPos < bestOut && m_pos - m_cursorPos >= kMinJump;
    }
    if (!m_cursor || m_cursorPos > m_pos || jump) {
        m_cursor.reset();
        std::unique_ptr<DecodeCursor> c;
        if (m_gzip) {
            auto g = std::make_unique<GzipCursor>(m_gzip->packed.Get(), nullptr);
            TN_RINOK(best ? g->Resume(*best) : g->StartFresh());
            c = std::move(g);
        } else if (bestOut > 0) {
            TN_RINOK(m_points->Open(bestOut, c));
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
    if (m_cursor->CrcFailed())
        NoteCrcFault();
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
    if (m_cursor->CrcFailed())
        NoteCrcFault();
    return S_OK;
}

void CheckpointStream::NoteCrcFault() {
    m_crcFailed = true;
    if (m_faultFlag)
        m_faultFlag->store(true, std::memory_order_relaxed);
}

// May deliver fewer bytes than asked, as one call uses either the cursor or the window; callers
// must loop until zero bytes come back.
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
        // The window covers m_pos even after advancing: its start only moves to an end that was
        // still at or before m_pos.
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
    // Negating INT64_MIN directly would overflow, so one is added before the negation and again
    // after it.
    if (offset < 0 && uint64_t(-(offset + 1)) + 1 > base)
        return HResultFromErrno(EINVAL);
    // Unsigned wraparound handles negative offsets: base 100 with offset -30 gives 70. A position
    // past the end is accepted, and a later Read there decodes to the end.
    m_pos = base + uint64_t(offset);
    if (newPosition)
        *newPosition = m_pos;
    return S_OK;
}

HRESULT CheckpointStream::GetSize(uint64_t* size) {
    if (m_sizeKnown && !m_ended && m_error == S_OK) {
        *size = m_knownSize;
        return S_OK;
    }
    TN_RINOK(AdvanceFrontier(UINT64_MAX));
    if (m_error != S_OK)
        return m_error;
    *size = m_frontEnd;
    return S_OK;
}

bool CheckpointStream::KnownSize(uint64_t& size) {
    if (m_ended && m_error == S_OK) {
        size = m_frontEnd;
        return true;
    }
    if (m_sizeKnown && m_error == S_OK) {
        size = m_knownSize;
        return true;
    }
    return false;
}
