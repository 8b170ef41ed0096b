#pragma once
// A seekable view of the decoded data of a single-stream compressor, without a copy of it.
//
// The first decoder (the "frontier") runs through the stream once, in order, and checks it
// (for gzip: each member's CRC and length). While it runs it records restart points: for
// gzip (decoded with ISA-L, whose decoder state holds the 32 KiB history itself) the whole
// decoder state, deflated, with the input and output offsets, every `interval` bytes of
// output. A read behind the frontier starts a second decoder (the "cursor") at the last
// restart point at or before it and decodes forward, so a read costs its own size plus at
// most one interval, and a read in order goes on where the last one stopped. xz and zstd
// bring restart points of their own (see RestartSource); compressors without any restart
// the cursor from the start.
//
// Memory stays bounded whatever the decoded size: the restart points are thinned (every
// other one dropped, the interval doubled) when there are more than kMaxCheckpoints.
//
// Damaged data: the read that reaches it fails with kStreamDataError, kStreamCrcError or
// kStreamUnexpectedEnd; so does the size query (which decodes to the end the first time,
// unless the stream's index gave the size). Readers that can do without the size (a tar
// header scan finds the end by reading to it) ask KnownSize first, so that opening a
// compressed tar decodes it once, in order, through the frontier.
// A gzip member whose trailer disagrees with its data (CRC or length) is not a read failure:
// its bytes are delivered as decoded, so that what they hold can still be listed and
// extracted, and CrcFailed() (and the shared fault flag) say so once the decoder has
// reached the trailer.
//
// Thread contract: used by one thread at a time; it reads its packed stream only from
// inside its own calls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/IStream.h"

/// Produces decoded bytes in order from where it was made.
class DecodeCursor {
  public:
    virtual ~DecodeCursor() = default;
    /// Up to cap bytes into out; S_OK with produced 0 only at the end of the stream.
    [[nodiscard]] virtual HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) = 0;
    /// A member decoded so far ended in a trailer that disagrees with its data.
    virtual bool CrcFailed() const { return false; }
};

/// Restart points a compressor's own format gives (xz blocks in its index, zstd frames as
/// a decoder meets them): a cursor can start at one instead of the start.
class RestartSource {
  public:
    virtual ~RestartSource() = default;
    /// The decoded offset of the last restart point at or before pos; 0 is the start.
    virtual uint64_t Before(uint64_t pos) = 0;
    /// A decoder whose output starts at `at`, a non-zero value Before gave.
    [[nodiscard]] virtual HRESULT Open(uint64_t at, std::unique_ptr<DecodeCursor>& cursor) = 0;
};

class CheckpointStream final : public ComObject<IInStream, IStreamGetSize, IStreamLazySize> {
  public:
    static constexpr uint64_t kDefaultInterval = 4u << 20;
    static constexpr size_t kMaxCheckpoints = 256;
    /// Makes a decoder from the start of the stream (a compressor without restart points).
    using CursorFactory = std::function<HRESULT(std::unique_ptr<DecodeCursor>&)>;

    /// The decoded data of a gzip stream (one or more members) that `packed` holds.
    static ComPtr<CheckpointStream> ForGzip(IInStream* packed,
                                            uint64_t interval = kDefaultInterval);
    /// The decoded data of another compressor: every move backwards decodes from the start.
    static ComPtr<CheckpointStream> Restarting(CursorFactory fromStart);
    /// The same with restart points of the compressor's own: the frontier still starts at
    /// the start (and checks the whole stream), a read behind it starts at the last point
    /// at or before it.
    static ComPtr<CheckpointStream> Restarting(CursorFactory fromStart,
                                               std::shared_ptr<RestartSource> points);

    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override;
    HRESULT GetSize(uint64_t* size) override;
    /// The size when the index gave it or the frontier has reached the end; false while
    /// learning it would mean decoding to the end.
    bool KnownSize(uint64_t& size) override;

    /// The decoded size as the stream's own index tells it: the size query then needs no
    /// decoding pass (damaged data still fails the read that reaches it).
    void SetKnownSize(uint64_t size) {
        m_knownSize = size;
        m_sizeKnown = true;
    }
    /// A trailer that disagrees with the data it follows was met (by any read or the size
    /// query). The decoded bytes were delivered all the same.
    bool CrcFailed() const { return m_crcFailed; }
    /// A flag this stream also sets on such a fault: the handler that made the stream reads
    /// it (perhaps on another thread) to report the fault for the whole stream.
    void SetFaultFlag(std::shared_ptr<std::atomic<bool>> flag) { m_faultFlag = std::move(flag); }

    /// Restart points recorded so far (the start not counted), and their spacing.
    size_t CheckpointCount() const;
    uint64_t Interval() const;
    /// Bytes the cursor decoded (behind the frontier), for tests of what a read costs.
    uint64_t CursorDecoded() const { return m_cursorDecoded; }

    CheckpointStream();  // use the factories
    ~CheckpointStream() override;

    struct Gzip;  // the restart points of a gzip stream (inside the implementation)

  private:
    /// Decodes at the frontier until it is past `pos` (or at the end); keeps the newest
    /// output in m_front.
    HRESULT AdvanceFrontier(uint64_t pos);
    /// Reads behind the frontier through the cursor.
    HRESULT ReadBehind(uint8_t* data, uint32_t size, uint32_t& got);
    void NoteCrcFault();

    std::unique_ptr<Gzip> m_gzip;  // null: restarting
    CursorFactory m_fromStart;
    std::shared_ptr<RestartSource> m_points;  // may be null
    std::unique_ptr<DecodeCursor> m_frontier;
    std::vector<uint8_t> m_front;  // output [m_frontStart, m_frontEnd)
    uint64_t m_frontStart = 0;
    uint64_t m_frontEnd = 0;
    bool m_ended = false;
    HRESULT m_error = S_OK;  // sticky: where the frontier stopped on damaged data
    bool m_crcFailed = false;
    std::shared_ptr<std::atomic<bool>> m_faultFlag;

    std::unique_ptr<DecodeCursor> m_cursor;
    uint64_t m_cursorPos = 0;
    uint64_t m_cursorDecoded = 0;
    std::vector<uint8_t> m_scratch;

    uint64_t m_pos = 0;
    uint64_t m_knownSize = 0;
    bool m_sizeKnown = false;
};
