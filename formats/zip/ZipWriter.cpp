/*
 * Writes a zip archive, either new or made from an old one and the changes an update callback
 * gives. ZipWriterRun::Run reads the plan for all items, then copies kept members, rewrites the
 * headers of renamed ones and compresses new ones. Small new members gather in a batch packed by
 * worker threads, larger ones stream through WriteLarge, and kept neighbours gather in a run
 * copied in one piece. A batch and a run are never pending together, which keeps members in item
 * order. Written members add their central entries to m_cd, which WriteEnd puts behind the data.
 */
#include "formats/zip/ZipWriter.h"
#include "base/Cpus.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/PropIds.h"
#include "formats/Streams.h"
#include "formats/zip/ZipWriterCodecs.h"
#include "formats/zip/ZipWriterCrypto.h"

namespace {

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigEnd64 = 0x06064B50;
constexpr uint32_t kSigLocator64 = 0x07064B50;
constexpr uint32_t kSigDescriptor = 0x08074B50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
// In a 32-bit header field this value says that the real number is in the zip64 field. A size of
// exactly 0xFFFFFFFF therefore needs zip64 as well, which is why the tests use >=.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMadeBy = (3 << 8) | 63;  // Unix, specification 6.3
constexpr size_t kCopyChunk = 1 << 20;
// New members up to this size are read into memory and compressed on worker threads.
constexpr uint64_t kInMemoryLimit = 8u << 20;
// The batch is flushed once it reaches this many raw bytes, so its last member may carry it over:
// 63 MiB followed by a member of 8 MiB makes 71 MiB before the flush. The item limit does the same
// for many tiny or empty members.
constexpr size_t kBatchBytes = 64u << 20;
constexpr size_t kBatchItems = 4096;

inline uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Set16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Set32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutBytes(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

/// Buffered sequential output that counts its position.
class OutSink {
  public:
    explicit OutSink(ISequentialOutStream* out) : m_out(out) { m_buf.reserve(kCopyChunk); }
    HRESULT Write(const void* data, size_t size) {
        // Counts bytes accepted, not bytes that reached the stream. Until Flush it is ahead of the
        // stream by what the buffer holds, so code that seeks in the stream has to flush first.
        m_pos += size;
        if (m_buf.size() + size <= kCopyChunk) {
            const auto* p = static_cast<const uint8_t*>(data);
            m_buf.insert(m_buf.end(), p, p + size);
            return S_OK;
        }
        TN_RINOK(Flush());
        // The buffer is empty at this point, so a large block can go straight to the stream
        // without overtaking earlier bytes. A smaller one starts the next buffer.
        if (size >= kCopyChunk)
            return WriteStream(m_out, data, size);
        const auto* p = static_cast<const uint8_t*>(data);
        m_buf.insert(m_buf.end(), p, p + size);
        return S_OK;
    }
    HRESULT Write(const Bytes& b) { return Write(b.data(), b.size()); }
    HRESULT Flush() {
        if (m_buf.empty())
            return S_OK;
        const HRESULT r = WriteStream(m_out, m_buf.data(), m_buf.size());
        m_buf.clear();
        return r;
    }
    uint64_t Pos() const { return m_pos; }
    ISequentialOutStream* Stream() const { return m_out; }

  private:
    // Not owned: the caller has to keep the stream alive for the whole run.
    ISequentialOutStream* m_out;
    Bytes m_buf;
    uint64_t m_pos = 0;
};

// Reads exactly size bytes at pos. A short read is reported as a damaged archive, because the
// positions asked for come from the old archive's own records.
HRESULT ReadAt(IInStream* s, uint64_t pos, void* data, size_t size) {
    // Seek takes a signed offset, so a larger position would turn negative in the cast.
    if (pos > uint64_t(INT64_MAX))
        return kUpdateArchiveDamaged;
    TN_RINOK(s->Seek(int64_t(pos), kSeekSet, nullptr));
    const HRESULT r = ReadStreamFully(s, data, size);
    return r == S_FALSE ? kUpdateArchiveDamaged : r;
}

/// Extra fields without the ones whose id is listed.
Bytes FilterExtra(std::string_view extra, std::initializer_list<uint16_t> drop) {
    Bytes out;
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t o = 0;
    // A field is a 2-byte id, a 2-byte length and that many bytes of data, so a field with 5 bytes
    // of data moves o on by 9.
    while (o + 4 <= extra.size()) {
        const uint16_t id = Get16(p + o);
        const size_t len = Get16(p + o + 2);
        if (o + 4 + len > extra.size())
            break;  // a broken tail is dropped
        if (std::find(drop.begin(), drop.end(), id) == drop.end())
            out.insert(out.end(), p + o, p + o + 4 + len);
        o += 4 + len;
    }
    return out;
}

/// Whether the extra fields hold a field of that id.
bool HasExtra(std::string_view extra, uint16_t id) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    for (size_t o = 0; o + 4 <= extra.size(); o += 4 + Get16(p + o + 2))
        if (Get16(p + o) == id)
            return true;
    return false;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Packs local time the DOS way: years since 1980, month, day, hour, minute and half the seconds.
// For 2024-03-05 10:20:31 the year field is 44 and the seconds field 15, so the time reads back as
// 10:20:30.
uint32_t DosTimeOf(int64_t unixSeconds) {
    const time_t t = time_t(unixSeconds);
    std::tm lt{};
    if (!localtime_r(&t, &lt) || lt.tm_year < 80)
        return (1u << 21) | (1u << 16);  // 1980-01-01 00:00
    // The year field has 7 bits and ends at 2107. Later times become 2107-12-31 23:59:58 instead
    // of spilling over.
    if (lt.tm_year > 80 + 127)
        return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return uint32_t(lt.tm_year - 80) << 25 | uint32_t(lt.tm_mon + 1) << 21 |
           uint32_t(lt.tm_mday) << 16 | uint32_t(lt.tm_hour) << 11 | uint32_t(lt.tm_min) << 5 |
           uint32_t(lt.tm_sec / 2);
}

/// A path from the callback as a zip name: no leading '/', folders with a trailing '/'.
/// The archive is made on a Unix host, where '\\' is an ordinary name character, so it
/// stays as it is (readers split on it only for names from DOS hosts).
bool ZipName(UString path, bool isDir, std::string& name) {
    // "//a/b/" becomes "a/b" for a file and "a/b/" for a folder. A path made only of slashes
    // leaves nothing and is refused.
    size_t start = 0;
    while (start < path.size() && path[start] == u'/') ++start;
    path.erase(0, start);
    while (!path.empty() && path.back() == u'/') path.pop_back();
    if (path.empty())
        return false;
    name = UToUtf8(path);
    if (isDir)
        name += '/';
    return true;
}

/// The central-directory entry of one member: the fixed part of an existing entry (or a
/// new one) with name, extra fields (without zip64), comment, flags, sizes and offset.
void AppendCentral(Bytes& cd, const uint8_t* fixed, std::string_view name, const Bytes& extra,
                   std::string_view comment, uint16_t flags, uint64_t size, uint64_t packSize,
                   uint64_t offset) {
    // Only values that do not fit in 32 bits go into the zip64 field, in the fixed order size,
    // packed size, offset. Readers tell from the 0xFFFFFFFF marks in the fixed part which ones are
    // there. A small member at an offset of 5 GiB gets a single 8-byte value.
    Bytes z64;
    if (size >= kMax32)
        Put64(z64, size);
    if (packSize >= kMax32)
        Put64(z64, packSize);
    if (offset >= kMax32)
        Put64(z64, offset);
    const size_t at = cd.size();
    cd.insert(cd.end(), fixed, fixed + kCentralSize);
    // h points into cd and goes stale with the next insertion, so all fixed fields are set before
    // the name is appended. The patches go to this copy and leave the caller's fixed part alone.
    uint8_t* h = cd.data() + at;
    Set32(h, kSigCentral);
    // 45 is the version that brought zip64. A higher version already in the entry stays, since the
    // method or the cipher may need it.
    if (!z64.empty() && Get16(h + 6) < 45)
        Set16(h + 6, 45);
    Set16(h + 8, flags);
    Set32(h + 20, uint32_t(std::min(packSize, kMax32)));
    Set32(h + 24, uint32_t(std::min(size, kMax32)));
    Set16(h + 28, uint16_t(name.size()));
    // The 4 counts the id and length of the zip64 field. Callers must pass extra without such a
    // field, or the entry would end up with two.
    Set16(h + 30, uint16_t(extra.size() + (z64.empty() ? 0 : 4 + z64.size())));
    Set16(h + 32, uint16_t(comment.size()));
    Set16(h + 34, 0);  // disk of the local header
    Set32(h + 42, uint32_t(std::min(offset, kMax32)));
    PutBytes(cd, name);
    if (!z64.empty()) {
        Put16(cd, 0x0001);
        Put16(cd, uint16_t(z64.size()));
        cd.insert(cd.end(), z64.begin(), z64.end());
    }
    cd.insert(cd.end(), extra.begin(), extra.end());
    PutBytes(cd, comment);
}

/// A new member on its way into the archive.
struct NewMember {
    uint32_t index = 0;
    std::string name;
    std::string comment;
    bool isDir = false;
    bool encrypt = false;
    uint32_t dosTime = 0;
    // The Unix mode is in the upper 16 bits, DOS attributes in the low byte.
    uint32_t extAttr = 0;
    Bytes localExtra, centralExtra;  // without zip64 and AES fields
    uint64_t size = 0;
    uint64_t packSize = 0;
    uint32_t crc = 0;
    uint16_t method = kZipStore;
    // In memory: the raw data, replaced by the stored bytes (with encryption header and
    // code) once packed. Else the packed but not yet encrypted bytes are in spool.
    Bytes data;
    ComPtr<SpoolStream> spool;
    // A member too large for memory: data holds what was read so far, rest the stream.
    ComPtr<ISequentialInStream> rest;
    // The size the callback stated, which the stream may not keep to. WriteLarge uses it only to
    // choose the form of the header.
    bool haveHint = false;
    uint64_t hint = 0;
    // Set by Pack, which runs on worker threads and returns nothing. FlushBatch turns it into
    // E_FAIL after the threads have joined.
    bool failed = false;
};

// Keeps one libdeflate compressor for each worker slot over the whole run, so later batches reuse
// them. A compressor cannot serve two threads at once, hence one slot per thread.
class Compressors {
  public:
    ~Compressors() {
        for (auto* c : m_list) libdeflate_free_compressor(c);
    }
    libdeflate_compressor* Get(size_t slot, int level) {
        if (m_list.size() <= slot)
            m_list.resize(slot + 1, nullptr);
        // A compressor already in the slot is returned whatever level is asked for, which works
        // because the level does not change during a run. A failed allocation leaves null, which
        // is tried again at the next call, and Pack stores the member if it gets null.
        if (!m_list[slot])
            m_list[slot] = libdeflate_alloc_compressor(level);
        return m_list[slot];
    }

  private:
    std::vector<libdeflate_compressor*> m_list;
};

// Serves a single call of Run: entries, positions and the central directory build up in it and are
// not reset.
class ZipWriterRun {
  public:
    ZipWriterRun(const ZipOldArchive* old, ISequentialOutStream* out, UpdateCallback* callback,
                 const ZipWriteOptions& options)
        : m_old(old), m_sink(out), m_cb(callback), m_opt(options) {
        // Null when the callback does not offer this interface. The ReportOperation calls are
        // skipped then.
        m_requests = QueryAs<FileRequestCallback>(callback);
    }
    ~ZipWriterRun() { std::fill(m_password.begin(), m_password.end(), '\0'); }
    HRESULT Run(uint32_t numItems);

  private:
    struct Info {
        int32_t newData = 0, newProps = 0;
        // 0xFFFFFFFF says that the item has no counterpart in the old archive.
        uint32_t arcIndex = 0xFFFFFFFFu;
    };
    HRESULT ComputeSpans(const std::vector<Info>& infos);
    // Unless forced, calls back only after 4 MiB of further work. A failure code from the callback
    // travels up through the callers and ends the run.
    HRESULT Progress(bool force = false) {
        if (!force && m_done - m_reported < (4u << 20))
            return S_OK;
        m_reported = m_done;
        return m_cb->SetCompleted(&m_done);
    }
    HRESULT CopyOld(uint64_t from, uint64_t to);
    HRESULT FlushRun();
    HRESULT Keep(uint32_t index, uint32_t arcIndex);
    HRESULT Rewrite(uint32_t index, uint32_t arcIndex);
    HRESULT PrepareNew(uint32_t index, uint32_t arcIndex, NewMember& m, bool& skipped,
                       bool& inMemory);
    /// Compresses (or stores) m.data and then m.rest, handing the packed bytes to emit.
    HRESULT PackStreamed(NewMember& m, const std::function<HRESULT(uint8_t*, size_t)>& emit);
    /// Writes a large member: straight to the output when it can seek back to fill in
    /// the header, else packed into a spool first.
    HRESULT WriteLarge(NewMember& m);
    HRESULT FlushBatch();
    HRESULT WriteMember(NewMember& m);
    HRESULT WriteEnd();
    void Pack(NewMember& m, libdeflate_compressor* c) const;
    /// The method of new members: store at level 0.
    uint16_t Method() const { return m_opt.level > 0 ? m_opt.method : uint16_t(kZipStore); }
    /// The general-purpose flags a member of this method sets (bit 1: LZMA ends with the
    /// end marker).
    static uint16_t MethodFlags(uint16_t method) { return method == kZipLzma ? 0x0002 : 0; }
    bool Encrypt(NewMember& m) const;
    /// Without a chosen cipher, new members are encrypted the way the archive's encrypted
    /// members are (the first one found decides), so that one password opens them all.
    void TakeOldEncryption();

    const ZipOldArchive* m_old;
    OutSink m_sink;
    UpdateCallback* m_cb;
    ZipWriteOptions m_opt;
    ComPtr<FileRequestCallback> m_requests;
    std::string m_password;
    Bytes m_cd;
    uint64_t m_entries = 0;
    // m_done adds raw bytes for new members and stored bytes for copied ones, in line with how Run
    // estimates the total.
    uint64_t m_done = 0, m_reported = 0;
    std::vector<uint64_t> m_spanEnd;  // per old item: where its stored bytes end

    // A pending run of kept members copied in one piece.
    bool m_runActive = false;
    // The run covers old offsets from m_runOldStart to m_runOldEnd. m_runNewStart is the sink
    // position where its first byte will land, so new offsets are known before anything is copied.
    uint64_t m_runOldStart = 0, m_runOldEnd = 0, m_runNewStart = 0;
    uint32_t m_runItems = 0;

    std::vector<NewMember> m_batch;
    size_t m_batchBytes = 0;
    Compressors m_compressors;
};

// Goes from the highest local offset down, so that next holds the start of the member that
// follows. With headers at 0, 500 and 900 the spans end at 500, at 900 and at an end worked out
// from the last member's own header.
HRESULT ZipWriterRun::ComputeSpans(const std::vector<Info>& infos) {
    const auto& items = m_old->dir->Items();
    bool needed = false;
    // Without a kept or rewritten member m_spanEnd is never read, so an old archive that could not
    // be copied from can still have all its members replaced.
    for (const Info& i : infos) needed |= !i.newData && i.arcIndex != 0xFFFFFFFFu;
    if (!needed)
        return S_OK;
    // A member's stored bytes run from its local header to the next member's (or, for the
    // last one, to the end of its data and data descriptor).
    std::vector<uint32_t> order(items.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return items[a].localOffset < items[b].localOffset; });
    m_spanEnd.assign(items.size(), 0);
    uint64_t streamSize = 0;
    TN_RINOK(m_old->stream->Seek(0, kSeekEnd, &streamSize));
    uint64_t next = UINT64_MAX;
    for (size_t k = order.size(); k-- > 0;) {
        const ZipItem& it = items[order[k]];
        // Copying needs positions in this one stream, so a member on another disk or without a
        // valid offset cannot be handled.
        if (!it.localOffsetValid || it.disk != 0)
            return E_NOTIMPL;
        // Checking both values against the stream size first keeps the sum for dataEnd below from
        // wrapping around.
        if (it.localOffset > streamSize || it.packSize > streamSize)
            return kUpdateArchiveDamaged;
        // No later header bounds this member, so its end has to be computed. The name and extra
        // lengths are taken from the local header, as they may differ from those in the directory.
        if (next == UINT64_MAX) {
            uint8_t h[kLocalSize];
            TN_RINOK(ReadAt(m_old->stream, it.localOffset, h, sizeof(h)));
            if (Get32(h) != kSigLocal)
                return kUpdateArchiveDamaged;
            uint64_t dataEnd =
                it.localOffset + kLocalSize + Get16(h + 26) + Get16(h + 28) + it.packSize;
            if ((it.flags | Get16(h + 6)) & kZipFlagDescriptor) {
                uint8_t d[24] = {};
                size_t got = 0;
                TN_RINOK(m_old->stream->Seek(int64_t(dataEnd), kSeekSet, nullptr));
                TN_RINOK(ReadStream(m_old->stream, d, sizeof(d), &got));
                // The signature of a data descriptor is optional and its sizes have 4 or 8 bytes
                // each. The short form is assumed only if both sizes match the directory. It takes
                // 4 + 4 + 4 = 12 bytes, the zip64 form 4 + 8 + 8 = 20.
                const size_t sig = got >= 4 && Get32(d) == kSigDescriptor ? 4 : 0;
                const bool small = got >= sig + 12 && Get32(d + sig + 4) == uint32_t(it.packSize) &&
                                   Get32(d + sig + 8) == uint32_t(it.size) &&
                                   !(it.packSize >= kMax32 || it.size >= kMax32);
                dataEnd += sig + (small ? 12 : 20);
            }
            m_spanEnd[order[k]] = dataEnd;
        } else {
            m_spanEnd[order[k]] = next;
        }
        // The stored bytes must lie in the stream (sizes from the directory are not trusted).
        const uint64_t end = m_spanEnd[order[k]];
        // The order of the tests keeps the subtractions from going below zero. A member at 100
        // with 50 packed bytes and an end at 170 is refused: only 20 bytes are left beside the
        // data, fewer than the 30 of a local header.
        if (end > streamSize || end < it.localOffset || it.packSize > end - it.localOffset ||
            end - it.localOffset - it.packSize < kLocalSize)
            return kUpdateArchiveDamaged;
        // Entries that share a local header share its end too.
        if (k == 0 || items[order[k - 1]].localOffset != it.localOffset)
            next = it.localOffset;
    }
    return S_OK;
}

HRESULT ZipWriterRun::CopyOld(uint64_t from, uint64_t to) {
    // from must not be above to, or the unsigned difference wraps. The callers make sure of it.
    Bytes buf(size_t(std::min<uint64_t>(to - from, kCopyChunk)));
    if (from > uint64_t(INT64_MAX))
        return kUpdateArchiveDamaged;
    TN_RINOK(m_old->stream->Seek(int64_t(from), kSeekSet, nullptr));
    while (from < to) {
        const size_t n = size_t(std::min<uint64_t>(to - from, buf.size()));
        const HRESULT r = ReadStreamFully(m_old->stream, buf.data(), n);
        if (r != S_OK)
            return r == S_FALSE ? kUpdateArchiveDamaged : r;
        TN_RINOK(m_sink.Write(buf.data(), n));
        from += n;
        m_done += n;
        TN_RINOK(Progress());
    }
    return S_OK;
}

HRESULT ZipWriterRun::FlushRun() {
    if (!m_runActive)
        return S_OK;
    m_runActive = false;
    TN_RINOK(CopyOld(m_runOldStart, m_runOldEnd));
    // Results for the members of a run are reported here, once their bytes have been handed to the
    // sink, and not when Keep adds them.
    for (uint32_t i = 0; i < m_runItems; ++i) TN_RINOK(m_cb->SetOperationResult(kOpOk));
    m_runItems = 0;
    return Progress(true);
}

// Extends the pending run if this member's header starts where the run ends, else closes pending
// work and starts a new run. The bytes are copied later by FlushRun, but the central entry can be
// written at once because the new offset is already fixed.
HRESULT ZipWriterRun::Keep(uint32_t index, uint32_t arcIndex) {
    const ZipDir& dir = *m_old->dir;
    const ZipItem& it = dir.Items()[arcIndex];
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindInArchive, arcIndex, kUpdOpReplicate));
    (void)index;
    if (!m_runActive || it.localOffset != m_runOldEnd) {
        TN_RINOK(FlushRun());
        // The batch has to be written before m_sink.Pos() is taken below, or the new offset would
        // leave out its bytes.
        TN_RINOK(FlushBatch());
        uint8_t sig[4];
        TN_RINOK(ReadAt(m_old->stream, it.localOffset, sig, 4));
        if (Get32(sig) != kSigLocal)
            return kUpdateArchiveDamaged;
        m_runActive = true;
        m_runOldStart = m_runOldEnd = it.localOffset;
        m_runNewStart = m_sink.Pos();
    }
    // For a run that goes from old offset 1000 to sink position 400, a member at old offset 1500
    // lands at 400 + 500 = 900, plus outBase. Members move together, so their distances stay the
    // same.
    const uint64_t newOffset = m_old->outBase + m_runNewStart + (it.localOffset - m_runOldStart);
    m_runOldEnd = m_spanEnd[arcIndex];
    ++m_runItems;
    // The central entry is the old one with the new offset; the central name is kept as
    // it was (with any Unicode path field).
    const uint8_t* fixed = reinterpret_cast<const uint8_t*>(dir.RawName(it).data()) - kCentralSize;
    // The old zip64 field is dropped because AppendCentral makes its own. The member may need one
    // now, or no longer need one, as its offset has changed.
    AppendCentral(m_cd, fixed, dir.RawName(it), FilterExtra(dir.Extra(it), {0x0001}),
                  dir.RawComment(it), it.flags, it.size, it.packSize, newOffset);
    ++m_entries;
    return S_OK;
}

// Gives an old member a new name or comment without touching its packed data. It writes a changed
// copy of the local header, the name and the extra fields, then copies the rest of the span,
// including a data descriptor.
HRESULT ZipWriterRun::Rewrite(uint32_t index, uint32_t arcIndex) {
    // Both have to be out first, because the offset below is taken from the sink position and
    // members must keep their order.
    TN_RINOK(FlushRun());
    TN_RINOK(FlushBatch());
    const ZipDir& dir = *m_old->dir;
    const ZipItem& it = dir.Items()[arcIndex];
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindInArchive, arcIndex, kUpdOpUpdate));
    PropVariant v;
    TN_RINOK(m_cb->GetProperty(index, kpidPath, &v));
    UString path;
    // A callback that gives no path leaves the member with its old name.
    if (!v.GetText(path))
        path = dir.Path(it);
    std::string name;
    if (!ZipName(path, dir.IsDir(it), name))
        return E_INVALIDARG;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidComment, &v));
    UString commentText;
    std::string comment;
    const bool newComment = v.GetText(commentText);
    if (newComment)
        comment = UToUtf8(commentText);
    else
        comment = std::string(dir.RawComment(it));
    uint16_t flags = it.flags;
    // One flag covers both name and comment. It is only added here: once set in the old entry it
    // stays, since a kept comment may be in UTF-8.
    if (!IsAscii(name) || (newComment && !IsAscii(comment)))
        flags |= kZipFlagUtf8;
    if (name.size() > 0xFFFF || comment.size() > 0xFFFF)
        return E_INVALIDARG;
    if ((flags & kZipFlagUtf8) && !(it.flags & kZipFlagUtf8) && !newComment && !IsAscii(comment))
        comment = UToUtf8(dir.Comment(it));  // the old comment was in code page 437

    uint8_t h[kLocalSize];
    TN_RINOK(ReadAt(m_old->stream, it.localOffset, h, sizeof(h)));
    if (Get32(h) != kSigLocal)
        return kUpdateArchiveDamaged;
    // These lengths come from the local header because they decide where the data starts. The
    // extra fields there often differ from the central ones.
    const uint16_t oldNameLen = Get16(h + 26), oldExtraLen = Get16(h + 28);
    std::string localExtraOld(oldExtraLen, '\0');
    TN_RINOK(ReadAt(m_old->stream, it.localOffset + kLocalSize + oldNameLen, localExtraOld.data(),
                    oldExtraLen));
    // The Unicode path field repeats the old name and would contradict the new one. A zip64 field
    // stays in the local header, since the sizes do not change.
    const Bytes localExtra = FilterExtra(localExtraOld, {0x7075});
    const uint64_t dataStart = it.localOffset + kLocalSize + oldNameLen + oldExtraLen;
    // Lengths that reach past the member's span would make CopyOld start behind its end.
    if (dataStart > m_spanEnd[arcIndex])
        return kUpdateArchiveDamaged;

    const uint64_t newOffset = m_old->outBase + m_sink.Pos();
    // Only the UTF-8 bit follows the new name. The other bits, such as those for encryption and
    // the data descriptor, describe bytes that are copied as they are.
    Set16(h + 6, uint16_t((Get16(h + 6) & ~kZipFlagUtf8) | (flags & kZipFlagUtf8)));
    Set16(h + 26, uint16_t(name.size()));
    Set16(h + 28, uint16_t(localExtra.size()));
    TN_RINOK(m_sink.Write(h, sizeof(h)));
    TN_RINOK(m_sink.Write(name.data(), name.size()));
    TN_RINOK(m_sink.Write(localExtra));
    TN_RINOK(CopyOld(dataStart, m_spanEnd[arcIndex]));

    // The raw name follows the 46 fixed bytes of its entry in the directory, so stepping back from
    // the name finds them.
    const uint8_t* fixed = reinterpret_cast<const uint8_t*>(dir.RawName(it).data()) - kCentralSize;
    AppendCentral(m_cd, fixed, name, FilterExtra(dir.Extra(it), {0x0001, 0x7075}), comment, flags,
                  it.size, it.packSize, newOffset);
    ++m_entries;
    TN_RINOK(m_cb->SetOperationResult(kOpOk));
    return Progress(true);
}

/// The extra fields of a new member: extended timestamp, Unix ids and NTFS times. The
/// extended timestamp keeps whole seconds, as unzip restores them; the NTFS field (36 bytes
/// in each header) is added only where it keeps something: when fine times are asked for
/// (the writer's option, or a member that already kept them), or for a time before 1970 or
/// after 2038 that the extended timestamp cannot hold.
void BuildExtras(NewMember& m, const FileTime* mt, const FileTime* at, const FileTime* ct,
                 bool haveIds, uint32_t uid, uint32_t gid, bool fineTimes) {
    uint32_t secs[3] = {};
    uint8_t flags = 0;
    // The order is modified, accessed, created. Bit i of flags means that time i was given and
    // fits in a signed 32-bit count of seconds.
    const FileTime* times[3] = {mt, at, ct};
    for (int i = 0; i < 3; ++i)
        if (times[i] && times[i]->ToUnix32(secs[i]) && secs[i] <= uint32_t(INT32_MAX))
            flags |= uint8_t(1 << i);
    if (flags) {
        Bytes& l = m.localExtra;
        int n = 0;
        for (int i = 0; i < 3; ++i) n += (flags >> i) & 1;
        Put16(l, 0x5455);
        // One byte of flags and 4 bytes for each time: all three times make 13.
        Put16(l, uint16_t(1 + 4 * n));
        l.push_back(flags);
        for (int i = 0; i < 3; ++i)
            if (flags & (1 << i))
                Put32(l, secs[i]);
        Bytes& c = m.centralExtra;
        Put16(c, 0x5455);
        // The central copy holds at most the modified time, though its flags byte names every time
        // in the local copy. Its length is therefore 5 or 1, whatever the number of times.
        Put16(c, uint16_t((flags & 1) ? 5 : 1));
        c.push_back(flags);
        if (flags & 1)
            Put32(c, secs[0]);
    }
    if (haveIds) {
        for (Bytes* b : {&m.localExtra, &m.centralExtra}) {
            Put16(*b, 0x7875);
            // A version byte, then each id behind a byte with its length: 1 + 5 + 5 = 11.
            Put16(*b, 11);
            b->push_back(1);
            b->push_back(4);
            Put32(*b, uid);
            b->push_back(4);
            Put32(*b, gid);
        }
    }
    // A member with only a modification time in whole seconds needs no NTFS field: it
    // would give the member accessed and created times it never had.
    const bool wholeSeconds = mt && (mt->prec == kTimePrecUnix || mt->prec == kTimePrecDos);
    bool outOfRange = false;
    // A time that was given but has no bit in flags did not fit the 32-bit form.
    for (int i = 0; i < 3; ++i) outOfRange |= times[i] && !(flags & (1 << i));
    // With fineTimes, a modified time in whole seconds alone adds nothing, while an accessed time
    // beside it brings the field in. A date in 2040 brings it in even without fineTimes.
    if (mt && ((fineTimes && (at || ct || !wholeSeconds)) || outOfRange)) {
        // NTFS times keep 100 ns; absent accessed or created times repeat the modified one.
        const uint64_t ticks[3] = {mt->ticks, (at ? at : mt)->ticks, (ct ? ct : mt)->ticks};
        for (Bytes* b : {&m.localExtra, &m.centralExtra}) {
            Put16(*b, 0x000A);
            // 4 reserved bytes, a 2-byte tag, a 2-byte length and three 8-byte times make 32.
            Put16(*b, 32);
            Put32(*b, 0);
            Put16(*b, 1);
            Put16(*b, 24);
            for (uint64_t t : ticks) Put64(*b, t);
        }
    }
}

// Gathers what the callback knows about a new item and ends in one of three ways. The item is
// skipped when there is no stream for it, or m.data holds all of it and inMemory stays true, or
// m.data holds a first part, m.rest the stream for the remainder, and inMemory is false.
HRESULT ZipWriterRun::PrepareNew(uint32_t index, uint32_t arcIndex, NewMember& m, bool& skipped,
                                 bool& inMemory) {
    skipped = false;
    inMemory = true;
    m.index = index;
    PropVariant v;
    TN_RINOK(m_cb->GetProperty(index, kpidIsDir, &v));
    v.GetBool(m.isDir);
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidPath, &v));
    UString path;
    // The headers store the length of the name in 16 bits, so a longer one cannot be written.
    if (!v.GetText(path) || !ZipName(path, m.isDir, m.name) || m.name.size() > 0xFFFF)
        return E_INVALIDARG;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidComment, &v));
    UString comment;
    if (v.GetText(comment))
        m.comment = UToUtf8(comment);
    if (m.comment.size() > 0xFFFF)
        return E_INVALIDARG;

    FileTime times[3];
    bool have[3] = {};
    const PROPID ids[3] = {kpidMTime, kpidATime, kpidCTime};
    for (int i = 0; i < 3; ++i) {
        v.Clear();
        TN_RINOK(m_cb->GetProperty(index, ids[i], &v));
        have[i] = v.GetTime(times[i]) && !times[i].IsZero();
    }
    // A zip header has no way to leave the time out, so an item without one gets the current time,
    // in the DOS field as well as in the extra fields.
    if (!have[0]) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        times[0] = FileTime::FromUnix(now.tv_sec, uint32_t(now.tv_nsec));
        have[0] = true;
    }
    m.dosTime = DosTimeOf(times[0].UnixSeconds());

    uint32_t mode = 0, attrib = 0;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidAttrib, &v));
    const bool haveAttrib = v.GetU32(attrib);
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidPosixAttrib, &v));
    bool haveMode = v.GetU32(mode);
    // Bit 0x8000 says that the upper half of the attributes is a Unix mode. 0x81A48020 gives
    // 0x81A4, which is 0100644 in octal. A mode given directly as kpidPosixAttrib goes first.
    if (!haveMode && haveAttrib && (attrib & 0x8000u)) {
        mode = attrib >> 16;
        haveMode = true;
    }
    if (!haveMode)
        mode = m.isDir ? 040755 : 0100644;
    // A mode with permission bits only gets its file type here: 0644 becomes 0100644 for a file,
    // and 0755 becomes 040755 for a folder.
    if ((mode & 0170000) == 0)
        mode |= m.isDir ? 040000 : 0100000;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidSymLink, &v));
    UString link;
    const bool isLink = !m.isDir && v.GetText(link) && !link.empty();
    // The permission bits stay and the type changes to symbolic link, so 0100777 becomes 0120777.
    if (isLink)
        mode = (mode & ~0170000u) | 0120000u;
    // 0x27 lets the read-only, hidden, system and archive bits through. The folder bit 0x10
    // depends on isDir alone, so the two cannot disagree.
    m.extAttr = (mode << 16) | (haveAttrib ? (attrib & 0x27) : 0) | (m.isDir ? 0x10 : 0);
    // With no write permission for anyone, as in 0444, the member is read-only for DOS and Windows
    // readers too.
    if (!(mode & 0222))
        m.extAttr |= 0x01;

    uint32_t uid = 0, gid = 0;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidUserId, &v));
    bool haveIds = v.GetU32(uid);
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidGroupId, &v));
    // GetU32 comes first so that gid is fetched in any case. Both ids are required, because one
    // alone would leave the other at 0, which means root.
    haveIds = v.GetU32(gid) && haveIds;
    // A member that replaces one with NTFS times keeps that precision.
    const bool fineTimes =
        m_opt.ntfsTimes || (m_old && arcIndex < m_old->dir->Items().size() &&
                            HasExtra(m_old->dir->Extra(m_old->dir->Items()[arcIndex]), 0x000A));
    BuildExtras(m, &times[0], have[1] ? &times[1] : nullptr, have[2] ? &times[2] : nullptr, haveIds,
                uid, gid, fineTimes);
    // Link targets are names, like the member names: they stay readable, so that tools
    // can list the archive without the password.
    m.encrypt = !m_password.empty() && !m.isDir && !isLink;

    if (m.isDir)
        return S_OK;
    if (isLink) {
        const std::string target = UToUtf8(link);
        m.data.assign(target.begin(), target.end());
        return S_OK;
    }
    uint64_t hint = 0;
    v.Clear();
    TN_RINOK(m_cb->GetProperty(index, kpidSize, &v));
    const bool haveHint = v.GetU64(hint);
    ComPtr<ISequentialInStream> in;
    // S_FALSE, or success without a stream, skips the item and lets the update go on. Other
    // failures end it.
    const HRESULT got = m_cb->GetStream(index, in.Out());
    if (got == S_FALSE || (got == S_OK && !in)) {
        skipped = true;
        return S_OK;
    }
    TN_RINOK(got);
    // Read into memory what is (or turns out to be) small; a larger stream goes on from
    // that prefix through the streaming compressor.
    const uint64_t limit = kInMemoryLimit;
    if (haveHint && hint <= limit)
        m.data.reserve(size_t(hint));
    size_t filled = 0;
    // Starts with at least one byte, because doubling a size of 0 would never grow. A hint of 5
    // starts with 5 bytes; when they are full the buffer grows to 10 and the next read finds the
    // end. Without a hint the start is 64 KiB.
    m.data.resize(
        size_t(std::min<uint64_t>(haveHint ? std::max<uint64_t>(hint, 1) : 1 << 16, limit)));
    for (;;) {
        if (filled == m.data.size()) {
            // A full buffer at the limit does not show whether the stream has ended. The probe
            // below tells an item of exactly 8 MiB from a larger one.
            if (m.data.size() >= limit)
                break;
            m.data.resize(std::min<size_t>(m.data.size() * 2, limit));
        }
        uint32_t n = 0;
        TN_RINOK(in->Read(m.data.data() + filled, uint32_t(m.data.size() - filled), &n));
        if (n == 0) {
            m.data.resize(filled);
            return S_OK;
        }
        filled += n;
    }
    // Is there more?
    uint8_t probe[1];
    uint32_t n = 0;
    TN_RINOK(in->Read(probe, 1, &n));
    if (n == 0)
        return S_OK;
    // The probed byte is already gone from the stream, so it has to join the data in memory.
    // m.data then holds one byte more than the limit, and m.rest continues right after it.
    m.data.push_back(probe[0]);
    m.rest = in;
    m.haveHint = haveHint;
    m.hint = hint;
    inMemory = false;
    return S_OK;
}

// Size, CRC, packed size and method of m are valid only after this returns. The packed size is
// counted before encryption, so callers add the overhead of the cipher themselves. The input held
// by m is released at the end.
HRESULT ZipWriterRun::PackStreamed(NewMember& m,
                                   const std::function<HRESULT(uint8_t*, size_t)>& emit) {
    const uint16_t method = Method();
    std::unique_ptr<ZipEncoder> encoder;
    if (method != kZipStore) {
        ZipEncoderSettings settings;
        settings.method = method;
        settings.level = m_opt.level;
        settings.threads = m_opt.threads ? m_opt.threads : UsableCores();
        encoder = CreateZipEncoder(settings);
        if (!encoder)
            return E_OUTOFMEMORY;
    }
    // The encoders hand out their own buffers; emit may change the bytes (it encrypts).
    Bytes packed;
    const ZipEmit forward = [&](const uint8_t* p, size_t n) {
        m.packSize += n;
        packed.assign(p, p + n);
        return emit(packed.data(), n);
    };
    Bytes inBuf(kCopyChunk);
    uLong crc = crc32_z(0, nullptr, 0);
    bool first = true, eof = false;
    m.size = m.packSize = 0;
    while (!eof) {
        uint8_t* data;
        size_t size;
        if (first) {
            data = m.data.data();
            size = m.data.size();
            first = false;
        } else {
            uint32_t n = 0;
            TN_RINOK(m.rest->Read(inBuf.data(), uint32_t(inBuf.size()), &n));
            data = inBuf.data();
            size = n;
            // The end shows as a read of 0 bytes. This last round with no data is needed, because
            // it passes eof to the encoder and so lets it finish its stream.
            eof = n == 0;
        }
        // Has to come before emit, which may encrypt a stored block in place; the CRC is that of
        // the plain data.
        crc = crc32_z(crc, data, size);
        m.size += size;
        m_done += size;
        TN_RINOK(Progress());
        if (!encoder) {
            m.packSize += size;
            if (size)
                TN_RINOK(emit(data, size));
            continue;
        }
        TN_RINOK(encoder->Code(data, size, eof, forward));
    }
    m.crc = uint32_t(crc);
    m.method = method;
    m.data = Bytes();
    m.rest = nullptr;
    return S_OK;
}

HRESULT ZipWriterRun::WriteLarge(NewMember& m) {
    auto seekable = QueryAs<IOutStream>(m_sink.Stream());
    if (!seekable || (m.encrypt && m_opt.zipCrypto)) {
        // The traditional cipher needs the CRC before the data: pack into a spool first.
        m.spool = MakeCom<SpoolStream>();
        // The spool gets packed bytes that are still plain. WriteMember encrypts them on their way
        // to the output, when the CRC is known.
        TN_RINOK(PackStreamed(
            m, [&](uint8_t* p, size_t n) { return WriteStream(m.spool.Get(), p, n); }));
        TN_RINOK(m.spool->Seek(0, kSeekSet, nullptr));
        return WriteMember(m);
    }
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindOutArchive, m.index, kUpdOpAdd));
    // Members for the traditional cipher have left through the spool above, so encryption means
    // AES from here on.
    const bool aes = m.encrypt;
    // The sizes are not known yet: reserve a zip64 field unless the stated size is small
    // enough that even an expanding method stays below 4 GiB.
    const bool zip64 = !m.haveHint || m.hint >= 0xFFFF0000u;
    const uint16_t method = Method();
    uint16_t flags = MethodFlags(method);
    if (aes)
        flags |= kZipFlagEncrypted;
    if (!IsAscii(m.name) || !IsAscii(m.comment))
        flags |= kZipFlagUtf8;
    uint16_t needed = ZipVersionFor(method);
    if (zip64)
        needed = std::max<uint16_t>(needed, 45);
    if (aes)
        needed = std::max<uint16_t>(needed, 51);
    Bytes localExtra;
    // Goes first in the extra data, so that the place of its two sizes is known when they are
    // filled in later.
    if (zip64) {
        Put16(localExtra, 0x0001);
        Put16(localExtra, 16);
        Put64(localExtra, 0);
        Put64(localExtra, 0);
    }
    localExtra.insert(localExtra.end(), m.localExtra.begin(), m.localExtra.end());
    Bytes centralExtra = m.centralExtra;
    if (aes) {
        for (Bytes* b : {&localExtra, &centralExtra}) {
            Put16(*b, 0x9901);
            Put16(*b, 7);
            Put16(*b, 2);
            b->push_back('A');
            b->push_back('E');
            b->push_back(m_opt.aesStrength);
            // The method field of the header says only AES, so the real compression method has to
            // be kept here for the reader.
            Put16(*b, method);
        }
    }
    // Taken before the header is written. It gives the offset for the central entry and later
    // helps to find the header again.
    const uint64_t headerPos = m_sink.Pos();
    const uint64_t offset = (m_old ? m_old->outBase : 0) + headerPos;
    Bytes h;
    Put32(h, kSigLocal);
    Put16(h, needed);
    Put16(h, flags);
    Put16(h, aes ? uint16_t(kZipAes) : method);
    Put32(h, m.dosTime);
    // The CRC at offset 14 and the sizes at 18 and 22 are filled in after the data. With zip64 the
    // two sizes keep 0xFFFFFFFF, and the real ones go into the extra field.
    Put32(h, 0);
    Put32(h, zip64 ? uint32_t(kMax32) : 0);
    Put32(h, zip64 ? uint32_t(kMax32) : 0);
    Put16(h, uint16_t(m.name.size()));
    Put16(h, uint16_t(localExtra.size()));
    PutBytes(h, m.name);
    h.insert(h.end(), localExtra.begin(), localExtra.end());
    TN_RINOK(m_sink.Write(h));
    ZipAesEncoder za(m_opt.aesStrength);
    if (aes) {
        uint8_t head[ZipAesEncoder::kSaltSize + ZipAesEncoder::kVerifierSize];
        if (!za.Begin(m_password, head))
            return E_FAIL;
        TN_RINOK(m_sink.Write(head, ZipAesEncoder::HeadSize(m_opt.aesStrength)));
    }
    TN_RINOK(PackStreamed(m, [&](uint8_t* p, size_t n) {
        if (aes)
            za.Encrypt(p, n);
        return m_sink.Write(p, n);
    }));
    uint64_t packSize = m.packSize;
    if (aes) {
        uint8_t mac[ZipAesEncoder::kMacSize];
        if (!za.Finish(mac))
            return E_FAIL;
        TN_RINOK(m_sink.Write(mac, sizeof(mac)));
        // The packed size in the headers covers what the cipher adds around the data, while
        // m.packSize does not.
        packSize += ZipAesEncoder::Overhead(m_opt.aesStrength);
    }
    // An item announced with 20 MiB whose stream delivers 5 GiB ends here, since no zip64 field
    // was reserved for it and the data already stands behind the header.
    if (!zip64 && (m.size >= kMax32 || packSize >= kMax32))
        return HResultFromErrno(EFBIG);  // the file grew past what its header can hold
    // Fill in the header, then go back to the end.
    TN_RINOK(m_sink.Flush());
    uint64_t end = 0;
    // The stream need not have been at 0 when the run began, so the header is found by its
    // distance from the end. With headerPos 1000, a sink position of 5000 and a stream position of
    // 5200, it is at 5200 - 4000 = 1200.
    TN_RINOK(seekable->Seek(0, kSeekCur, &end));
    const uint64_t distance = m_sink.Pos() - headerPos;
    if (end < distance)
        return E_FAIL;
    const uint64_t at = end - distance;
    const uint32_t crc = aes ? 0 : m.crc;
    uint8_t fields[12];
    Set32(fields, crc);
    Set32(fields + 4, zip64 ? uint32_t(kMax32) : uint32_t(packSize));
    Set32(fields + 8, zip64 ? uint32_t(kMax32) : uint32_t(m.size));
    TN_RINOK(seekable->Seek(int64_t(at + 14), kSeekSet, nullptr));
    TN_RINOK(WriteStream(seekable.Get(), fields, sizeof(fields)));
    if (zip64) {
        uint8_t sizes[16];
        for (int i = 0; i < 8; ++i) {
            sizes[i] = uint8_t(m.size >> (8 * i));
            sizes[8 + i] = uint8_t(packSize >> (8 * i));
        }
        // Passes over the fixed header, the name, and the id and length of the zip64 field. The
        // unpacked size goes before the packed one.
        TN_RINOK(seekable->Seek(int64_t(at + kLocalSize + m.name.size() + 4), kSeekSet, nullptr));
        TN_RINOK(WriteStream(seekable.Get(), sizes, sizeof(sizes)));
    }
    // Without this step the sink's next bytes would overwrite what follows the patched fields.
    TN_RINOK(seekable->Seek(int64_t(end), kSeekSet, nullptr));

    // Fields left at 0 here, such as the sizes, the lengths and the offset, are set by
    // AppendCentral.
    uint8_t fixed[kCentralSize] = {};
    Set16(fixed + 4, kMadeBy);
    Set16(fixed + 6, needed);
    Set16(fixed + 10, aes ? uint16_t(kZipAes) : method);
    Set32(fixed + 12, m.dosTime);
    Set32(fixed + 16, crc);
    Set32(fixed + 38, m.extAttr);
    AppendCentral(m_cd, fixed, m.name, centralExtra, m.comment, flags, m.size, packSize, offset);
    ++m_entries;
    return m_cb->SetOperationResult(kOpOk);
}

// Several threads run this at once on different members. It only reads the shared options and
// password, and changes nothing but its own member and the compressor of its slot.
void ZipWriterRun::Pack(NewMember& m, libdeflate_compressor* c) const {
    m.size = m.data.size();
    m.crc = uint32_t(libdeflate_crc32(0, m.data.data(), m.data.size()));
    // Storing is the starting point. The method changes only if compression makes the data
    // smaller, so incompressible and empty members stay stored.
    m.method = kZipStore;
    const uint16_t method = Method();
    if (method == kZipDeflate && !m.data.empty() && c) {
        Bytes packed(libdeflate_deflate_compress_bound(c, m.data.size()));
        const size_t n = libdeflate_deflate_compress(c, m.data.data(), m.data.size(), packed.data(),
                                                     packed.size());
        // libdeflate returns 0 if the output does not fit. A result of the same length is dropped
        // too: 100 bytes that pack to 100 are stored, which spares readers the decoding.
        if (n > 0 && n < m.data.size()) {
            packed.resize(n);
            m.data = std::move(packed);
            m.method = kZipDeflate;
        }
    } else if (method != kZipStore && method != kZipDeflate && !m.data.empty()) {
        ZipEncoderSettings settings;
        settings.method = method;
        settings.level = m_opt.level;
        settings.size = m.data.size();
        auto encoder = CreateZipEncoder(settings);
        Bytes packed;
        // More than the data is never kept: the member is stored instead.
        const ZipEmit collect = [&](const uint8_t* p, size_t n) {
            if (packed.size() + n >= m.data.size())
                return S_FALSE;
            packed.insert(packed.end(), p, p + n);
            return S_OK;
        };
        if (!encoder) {
            m.failed = true;
            return;
        }
        // S_FALSE comes from collect and means that the packed form would not be smaller. m.data
        // is still the raw data then and is stored. Another failure marks the member as failed.
        const HRESULT r = encoder->Code(m.data.data(), m.data.size(), true, collect);
        if (r == S_OK) {
            m.data = std::move(packed);
            m.method = method;
        } else if (r != S_FALSE) {
            m.failed = true;
            return;
        }
    }
    m.packSize = m.data.size();
    // Encryption comes last, over the final packed or stored bytes. It also updates packSize,
    // which until here counts the plain ones.
    if (m.encrypt && !Encrypt(m))
        m.failed = true;
}

// Builds the cipher's header, the encrypted bytes and, for AES, the closing code in a new buffer
// that then replaces m.data. On failure m.data is left as it was. m.crc has to be set before,
// because its top byte goes into the header of the traditional cipher as a password check.
bool ZipWriterRun::Encrypt(NewMember& m) const {
    Bytes out;
    if (m_opt.zipCrypto) {
        ZipCryptoEncoder enc;
        out.resize(ZipCryptoEncoder::kHeaderSize + m.data.size());
        if (!enc.Begin(m_password, uint8_t(m.crc >> 24), out.data()))
            return false;
        std::memcpy(out.data() + ZipCryptoEncoder::kHeaderSize, m.data.data(), m.data.size());
        enc.Encrypt(out.data() + ZipCryptoEncoder::kHeaderSize, m.data.size());
    } else {
        ZipAesEncoder enc(m_opt.aesStrength);
        const size_t head = ZipAesEncoder::HeadSize(m_opt.aesStrength);
        out.resize(head + m.data.size() + ZipAesEncoder::kMacSize);
        if (!enc.Begin(m_password, out.data()))
            return false;
        std::memcpy(out.data() + head, m.data.data(), m.data.size());
        enc.Encrypt(out.data() + head, m.data.size());
        if (!enc.Finish(out.data() + head + m.data.size()))
            return false;
    }
    m.data = std::move(out);
    m.packSize = m.data.size();
    return true;
}

void ZipWriterRun::TakeOldEncryption() {
    for (const ZipItem& it : m_old->dir->Items()) {
        // Members with strong encryption or with an AES strength outside 1 to 3 do not decide, and
        // the search goes on. If no member fits, the options stay as they were given.
        if (!it.IsEncrypted() || (it.flags & kZipFlagStrongEncryption))
            continue;
        if (it.IsAes() && it.aesStrength >= 1 && it.aesStrength <= 3) {
            m_opt.zipCrypto = false;
            m_opt.aesStrength = it.aesStrength;
            return;
        }
        if (!it.IsAes()) {
            m_opt.zipCrypto = true;
            return;
        }
    }
}

// Packs the batch in parallel, then writes it on this thread in batch order, so the order in the
// archive does not depend on which worker finishes first.
HRESULT ZipWriterRun::FlushBatch() {
    if (m_batch.empty())
        return S_OK;
    // 0 asks for as many threads as there are usable cores. The number is then held to 32 and to
    // the size of the batch: 3 members on 16 cores use 3 threads.
    uint32_t threads = m_opt.threads ? m_opt.threads : UsableCores();
    threads = std::clamp<uint32_t>(threads, 1, 32);
    threads = std::min<uint32_t>(threads, uint32_t(m_batch.size()));
    if (Method() != kZipStore && Method() != kZipDeflate) {
        // No more encoders at once than a quarter of the memory (at most 2 GiB) holds:
        // an LZMA encoder at preset 9 takes about ten times its dictionary.
        ZipEncoderSettings largest;
        largest.method = Method();
        largest.level = m_opt.level;
        largest.size = 0;
        for (const NewMember& m : m_batch)
            largest.size = std::max<uint64_t>(largest.size, m.data.size());
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        uint64_t budget = uint64_t(2) << 30;
        if (pages > 0 && pageSize > 0)
            budget = std::min<uint64_t>(budget, uint64_t(pages) * uint64_t(pageSize) / 4);
        // A budget of 2 GiB and 700 MiB for each encoder allow 2 threads. The lower bound of 1
        // lets the batch go on even if a single encoder needs more than the budget.
        const uint64_t each = std::max<uint64_t>(ZipEncoderMemory(largest), 1);
        threads = uint32_t(std::clamp<uint64_t>(budget / each, 1, threads));
    }
    std::atomic<size_t> next{0};
    const bool deflate = Method() == kZipDeflate;
    auto work = [&](size_t slot) {
        libdeflate_compressor* c = deflate ? m_compressors.Get(slot, m_opt.level) : nullptr;
        // fetch_add gives each index to one worker only, so no two threads touch the same member.
        // A worker that is done with a small member simply takes the next one.
        for (size_t i; (i = next.fetch_add(1)) < m_batch.size();) Pack(m_batch[i], c);
    };
    // The compressors are made here, on this thread, so workers never resize the list.
    if (deflate)
        for (uint32_t t = 0; t < threads; ++t) m_compressors.Get(t, m_opt.level);
    std::vector<std::thread> pool;
    try {
        // Slot 0 belongs to the calling thread, so new threads start at 1.
        for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
    } catch (const std::system_error&) {
        // Fewer threads: this one does the rest.
    }
    work(0);
    for (auto& t : pool) t.join();
    HRESULT res = S_OK;
    for (NewMember& m : m_batch) {
        // After the first failure no further member is written, but the loop runs on and the batch
        // is emptied before the error is returned.
        if (res == S_OK)
            res = m.failed ? E_FAIL : WriteMember(m);
    }
    m_batch.clear();
    m_batchBytes = 0;
    TN_RINOK(res);
    return Progress(true);
}

// Writes a member whose sizes and CRC are already known, so the header is final at once and the
// output need not seek. Bytes in m.data are already encrypted if they need to be, whereas those in
// a spool are encrypted here while they are copied.
HRESULT ZipWriterRun::WriteMember(NewMember& m) {
    if (m_requests)
        TN_RINOK(m_requests->ReportOperation(kIndexKindOutArchive, m.index, kUpdOpAdd));
    const bool aes = m.encrypt && !m_opt.zipCrypto;
    uint64_t packSize = m.packSize;
    // Encrypt has already counted the overhead for data in memory. Only the packed size of a
    // spooled member is still that of the plain bytes.
    if (m.spool && m.encrypt)
        packSize +=
            aes ? ZipAesEncoder::Overhead(m_opt.aesStrength) : ZipCryptoEncoder::kHeaderSize;
    uint16_t flags = MethodFlags(m.method);
    if (m.encrypt)
        flags |= kZipFlagEncrypted;
    if (!IsAscii(m.name) || !IsAscii(m.comment))
        flags |= kZipFlagUtf8;
    // The sizes are final here, so the zip64 field appears only when it is needed and not as a
    // reserve.
    const bool zip64 = m.size >= kMax32 || packSize >= kMax32;
    uint16_t needed = ZipVersionFor(m.method);
    if (m.isDir)
        needed = 20;
    if (zip64)
        needed = std::max<uint16_t>(needed, 45);
    if (aes)
        needed = std::max<uint16_t>(needed, 51);
    Bytes localExtra;
    if (zip64) {
        Put16(localExtra, 0x0001);
        Put16(localExtra, 16);
        Put64(localExtra, m.size);
        Put64(localExtra, packSize);
    }
    localExtra.insert(localExtra.end(), m.localExtra.begin(), m.localExtra.end());
    Bytes centralExtra = m.centralExtra;
    if (aes) {
        for (Bytes* b : {&localExtra, &centralExtra}) {
            Put16(*b, 0x9901);
            Put16(*b, 7);
            Put16(*b, 2);  // AE-2: no CRC
            b->push_back('A');
            b->push_back('E');
            b->push_back(m_opt.aesStrength);
            Put16(*b, m.method);
        }
    }
    if (localExtra.size() > 0xFFFF || centralExtra.size() > 0xFFF0)
        return E_INVALIDARG;
    const uint16_t method = aes ? uint16_t(kZipAes) : m.method;
    // AE-2 leaves the CRC at 0, as the authentication code behind the data takes over its part.
    // The traditional cipher keeps the CRC.
    const uint32_t crc = aes ? 0 : m.crc;
    // Taken before the header is written, so it points to the header's first byte. outBase shifts
    // sink positions to the positions that the archive records.
    const uint64_t offset = m_old ? m_old->outBase + m_sink.Pos() : m_sink.Pos();

    Bytes h;
    Put32(h, kSigLocal);
    Put16(h, needed);
    Put16(h, flags);
    Put16(h, method);
    Put32(h, m.dosTime);
    Put32(h, crc);
    Put32(h, uint32_t(zip64 ? kMax32 : packSize));
    Put32(h, uint32_t(zip64 ? kMax32 : m.size));
    Put16(h, uint16_t(m.name.size()));
    Put16(h, uint16_t(localExtra.size()));
    PutBytes(h, m.name);
    h.insert(h.end(), localExtra.begin(), localExtra.end());
    TN_RINOK(m_sink.Write(h));

    if (!m.spool) {
        TN_RINOK(m_sink.Write(m.data));
        // PackStreamed has already counted a spooled member, so only data from memory is added
        // here.
        m_done += m.size;
    } else {
        ZipCryptoEncoder zc;
        ZipAesEncoder za(m_opt.aesStrength);
        if (m.encrypt) {
            uint8_t head[ZipAesEncoder::kSaltSize + ZipAesEncoder::kVerifierSize];
            const size_t headSize =
                aes ? ZipAesEncoder::HeadSize(m_opt.aesStrength) : ZipCryptoEncoder::kHeaderSize;
            if (aes ? !za.Begin(m_password, head)
                    : !zc.Begin(m_password, uint8_t(m.crc >> 24), head))
                return E_FAIL;
            TN_RINOK(m_sink.Write(head, headSize));
        }
        Bytes buf(kCopyChunk);
        for (;;) {
            uint32_t n = 0;
            TN_RINOK(m.spool->Read(buf.data(), uint32_t(buf.size()), &n));
            if (n == 0)
                break;
            if (m.encrypt)
                aes ? za.Encrypt(buf.data(), n) : zc.Encrypt(buf.data(), n);
            TN_RINOK(m_sink.Write(buf.data(), n));
        }
        // The code covers all encrypted bytes, so it can be computed only after the last block.
        if (aes) {
            uint8_t mac[ZipAesEncoder::kMacSize];
            if (!za.Finish(mac))
                return E_FAIL;
            TN_RINOK(m_sink.Write(mac, sizeof(mac)));
        }
        m.spool = nullptr;
    }

    uint8_t fixed[kCentralSize] = {};
    Set16(fixed + 4, kMadeBy);
    Set16(fixed + 6, needed);
    Set16(fixed + 10, method);
    Set32(fixed + 12, m.dosTime);
    Set32(fixed + 16, crc);
    Set32(fixed + 38, m.extAttr);
    AppendCentral(m_cd, fixed, m.name, centralExtra, m.comment, flags, m.size, packSize, offset);
    ++m_entries;
    // Frees the data of this member now instead of with the whole batch.
    m.data = Bytes();
    return m_cb->SetOperationResult(kOpOk);
}

// Expects that every member has been written: the directory goes to where the sink stands,
// followed by the end records and the comment of the old archive.
HRESULT ZipWriterRun::WriteEnd() {
    const uint64_t base = m_old ? m_old->outBase : 0;
    const uint64_t cdStart = base + m_sink.Pos();
    TN_RINOK(m_sink.Write(m_cd));
    const uint64_t cdSize = m_cd.size();
    std::string comment;
    if (m_old && m_old->dir) {
        // The old archive comment, byte for byte: the end record closes the archive.
        const uint64_t end = m_old->dir->EndPos();
        // The end record has 22 bytes and a comment of at most 0xFFFF, so it must start within
        // this tail. With an end at 100000 the tail starts at 100000 - 22 - 65535 = 34443.
        const uint64_t from = end > 22 + 0xFFFFu ? end - 22 - 0xFFFFu : 0;
        Bytes tail(size_t(end - from));
        if (!tail.empty() && ReadAt(m_old->stream, from, tail.data(), tail.size()) == S_OK) {
            // Searches from the back. A match counts only if the comment length in the record
            // reaches exactly to the end of the tail, which rules out most chance hits on the
            // signature. If the tail cannot be read or nothing matches, the comment stays empty.
            for (size_t p = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; p-- > 0;) {
                if (Get32(tail.data() + p) == kSigEnd &&
                    p + 22 + Get16(tail.data() + p + 20) == tail.size()) {
                    comment.assign(reinterpret_cast<const char*>(tail.data()) + p + 22,
                                   Get16(tail.data() + p + 20));
                    break;
                }
            }
        }
    }
    Bytes e;
    // 0xFFFF entries and an offset or size of 0xFFFFFFFF are themselves the marks for zip64, so
    // these values already need the larger record.
    const bool zip64 = m_entries >= 0xFFFF || cdStart >= kMax32 || cdSize >= kMax32;
    if (zip64) {
        // The directory has been written and the records in e have not, so this is where the zip64
        // end record starts. The locator leads readers to it.
        const uint64_t end64 = base + m_sink.Pos();
        Put32(e, kSigEnd64);
        // Counts what follows this field: 2 + 2 + 4 + 4 and four 8-byte values, 44 bytes.
        Put64(e, 44);
        Put16(e, kMadeBy);
        Put16(e, 45);
        Put32(e, 0);
        Put32(e, 0);
        Put64(e, m_entries);
        Put64(e, m_entries);
        Put64(e, cdSize);
        Put64(e, cdStart);
        Put32(e, kSigLocator64);
        Put32(e, 0);
        Put64(e, end64);
        Put32(e, 1);
    }
    Put32(e, kSigEnd);
    Put16(e, 0);
    Put16(e, 0);
    // Held at 0xFFFF instead of being cut to 16 bits: 70000 entries would otherwise show as 4464.
    Put16(e, uint16_t(std::min<uint64_t>(m_entries, 0xFFFF)));
    Put16(e, uint16_t(std::min<uint64_t>(m_entries, 0xFFFF)));
    Put32(e, uint32_t(std::min(cdSize, kMax32)));
    Put32(e, uint32_t(std::min(cdStart, kMax32)));
    Put16(e, uint16_t(comment.size()));
    PutBytes(e, comment);
    TN_RINOK(m_sink.Write(e));
    return m_sink.Flush();
}

// Reads the plan for all items before writing anything, because the total for the progress and the
// spans of the old members depend on it. Then it handles the items in their order.
HRESULT ZipWriterRun::Run(uint32_t numItems) {
    const uint32_t oldCount = m_old ? uint32_t(m_old->dir->Items().size()) : 0;
    std::vector<Info> infos(numItems);
    uint64_t total = 0;
    for (uint32_t i = 0; i < numItems; ++i) {
        Info& in = infos[i];
        TN_RINOK(m_cb->GetUpdateItemInfo(i, &in.newData, &in.newProps, &in.arcIndex));
        const bool old = in.arcIndex != 0xFFFFFFFFu;
        // Refuses an index outside the old archive, an item with neither new data nor an old
        // member, and new data without new properties, which the new header needs.
        if ((old && in.arcIndex >= oldCount) || (!in.newData && !old) ||
            (in.newData && !in.newProps))
            return E_INVALIDARG;
        if (!in.newData) {
            total += m_old->dir->Items()[in.arcIndex].packSize;
        } else {
            PropVariant v;
            uint64_t size = 0;
            // An item whose size is unknown does not stop the update; the total is just lower by
            // that size.
            if (m_cb->GetProperty(i, kpidSize, &v) == S_OK && v.GetU64(size))
                total += size;
        }
    }
    if (m_old)
        TN_RINOK(ComputeSpans(infos));
    if (auto source = QueryAs<PasswordSource2>(m_cb)) {
        int32_t defined = 0;
        BSTR pw = nullptr;
        const HRESULT r = source->GetPassword2(&defined, &pw);
        if (r == S_OK && defined && pw)
            m_password = UToUtf8(UStringView(pw, SysStringLen(pw)));
        // The string belongs to this code once the call returns, so it is overwritten and freed
        // even if the call reported a failure.
        if (pw) {
            std::memset(pw, 0, SysStringLen(pw) * sizeof(char16_t));
            SysFreeString(pw);
        }
        // E_NOTIMPL counts as having no password, and new members are then written unencrypted.
        if (r != S_OK && r != E_NOTIMPL)
            return r;
    }
    // A cipher chosen through the options takes precedence over the one in the old archive.
    if (m_old && !m_opt.encryptionSet)
        TakeOldEncryption();
    TN_RINOK(m_cb->SetTotal(total));
    // Bytes from copyFrom up to the start of the old archive go out first. The sink counts them,
    // so the offsets of the members that follow include them.
    if (m_old && m_old->copyFrom < m_old->dir->ArcStart())
        TN_RINOK(CopyOld(m_old->copyFrom, m_old->dir->ArcStart()));

    for (uint32_t i = 0; i < numItems; ++i) {
        const Info& in = infos[i];
        if (in.newProps) {
            PropVariant v;
            bool anti = false;
            TN_RINOK(m_cb->GetProperty(i, kpidIsAnti, &v));
            // An anti item gets its result reported but leaves no entry in the archive.
            if (v.GetBool(anti) && anti) {
                TN_RINOK(m_cb->SetOperationResult(kOpOk));
                continue;
            }
        }
        if (!in.newData && !in.newProps) {
            TN_RINOK(Keep(i, in.arcIndex));
            continue;
        }
        if (!in.newData) {
            TN_RINOK(Rewrite(i, in.arcIndex));
            continue;
        }
        // New members go into the batch, so a pending run of kept ones has to be written before
        // them. Keep does the reverse when it starts a run.
        TN_RINOK(FlushRun());
        NewMember m;
        bool skipped = false, inMemory = true;
        TN_RINOK(PrepareNew(i, in.arcIndex, m, skipped, inMemory));
        if (skipped) {
            TN_RINOK(m_cb->SetOperationResult(kOpOk));
            continue;
        }
        if (!inMemory) {
            TN_RINOK(FlushBatch());
            TN_RINOK(WriteLarge(m));
            TN_RINOK(Progress(true));
            continue;
        }
        m_batchBytes += m.data.size();
        m_batch.push_back(std::move(m));
        if (m_batchBytes >= kBatchBytes || m_batch.size() >= kBatchItems)
            TN_RINOK(FlushBatch());
    }
    // At most one of the two has work left. Both calls must come before WriteEnd, which takes the
    // position of the directory from the sink.
    TN_RINOK(FlushRun());
    TN_RINOK(FlushBatch());
    TN_RINOK(WriteEnd());
    return m_cb->SetCompleted(&m_done);
}

}  // namespace

HRESULT SetZipWriteOption(const HandlerOption& option, ZipWriteOptions& options) {
    const UString& name = option.name;
    const std::string& text = option.text;
    auto number = [&](uint32_t max, uint32_t& out) {
        // Nine digits at most keep the value within 32 bits and stoul from throwing. "0010" gives
        // 10, while "-1" and "12a" are refused.
        if (text.empty() || text.size() > 9 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = uint32_t(std::stoul(text));
        return out <= max;
    };
    std::string lower;
    for (char c : text) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == u"x") {
        uint32_t level = 0;
        if (!number(9, level))
            return E_INVALIDARG;
        // The order of the options matters: x=0 followed by m=lzma ends at level 6, but m=lzma
        // followed by x=0 stores the members.
        options.level = int(level);
        return S_OK;
    }
    if (name == u"m") {
        static const std::pair<const char*, uint16_t> kMethods[] = {
            {"deflate", kZipDeflate}, {"copy", kZipStore},    {"store", kZipStore},
            {"bzip2", kZipBZip2},     {"lzma", kZipLzma},     {"xz", kZipXz},
            {"zstd", kZipZstd},       {"zstandard", kZipZstd}};
        const auto* found = std::find_if(std::begin(kMethods), std::end(kMethods),
                                         [&](const auto& row) { return lower == row.first; });
        if (found == std::end(kMethods))
            return E_INVALIDARG;
        options.method = found->second;
        // A compressing method asks for compression: a level 0 given before it would store.
        if (options.method != kZipStore && options.level == 0)
            options.level = 6;
        return S_OK;
    }
    if (name == u"em") {
        static const std::pair<const char*, uint8_t> kCiphers[] = {
            {"aes128", 1}, {"aes192", 2}, {"aes256", 3}, {"zipcrypto", 0}};
        const auto* found = std::find_if(std::begin(kCiphers), std::end(kCiphers),
                                         [&](const auto& row) { return lower == row.first; });
        if (found == std::end(kCiphers))
            return E_INVALIDARG;
        // zipcrypto leaves aesStrength at its earlier value, which is not used while zipCrypto is
        // set.
        options.zipCrypto = found->second == 0;
        if (found->second != 0)
            options.aesStrength = found->second;
        // Keeps Run from replacing this choice with the cipher of the old archive.
        options.encryptionSet = true;
        return S_OK;
    }
    if (name == u"tc") {
        if (lower == "on" || lower.empty())
            options.ntfsTimes = true;
        else if (lower == "off")
            options.ntfsTimes = false;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    if (name == u"mt") {
        uint32_t n = 0;
        // 0 stands for all usable cores, so "mt" with the value 0 has the same effect as "on".
        if (lower == "on" || lower.empty())
            options.threads = 0;
        else if (lower == "off")
            options.threads = 1;
        else if (number(256, n))
            options.threads = n;
        else
            return E_INVALIDARG;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT WriteZipArchive(const ZipOldArchive* old, ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback, const ZipWriteOptions& options) {
    // The old archive may be missing, but if there is one, both its stream and its parsed
    // directory are needed.
    if (!out || !callback || (old && (!old->stream || !old->dir)))
        return E_INVALIDARG;
    // A bad_alloc on this thread becomes a result code here. Output written before it stays in the
    // stream.
    try {
        ZipWriterRun run(old, out, callback, options);
        return run.Run(numItems);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
