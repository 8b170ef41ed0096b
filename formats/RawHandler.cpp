/*
 * Presents one bare compressed stream as an archive with a single item, index 0. Open accepts a
 * stream only after its own filter has begun to decode it, and keeps it for later calls. Extract
 * then decodes front to back, while GetStream returns a view that decodes as it is read. Gzip is
 * decoded through CheckpointStream, xz and zstd through their own cursors and the other kinds
 * through a libarchive raw-format handle; writing splits in a similar way. The decoding paths
 * share the handler's stream, so a path that reads it directly seeks to the start first.
 * SetProperties stores the level and thread count that later writes use.
 */
#include "formats/RawHandler.h"

#include <zlib.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "base/PropIds.h"
#include "formats/CheckpointStream.h"
#include "formats/GzipHeader.h"
#include "formats/GzipWriter.h"
#include "formats/HandlerSupport.h"
#include "formats/LaSupport.h"
#include "formats/StreamCodecs.h"
#include "formats/Streams.h"

namespace {

constexpr size_t kChunk = 1u << 16;
// The bit that GetArchiveProperty reports under kpidErrorFlags once a decode has set m_crcFault.
constexpr uint32_t kErrorFlagCrc = 1u << 10;
// These ids are the ones GetProperty has a case for, and kArcProps those GetArchiveProperty
// answers. Both tables are template arguments of the handler's base, so an id added here needs its
// case there too.
const PROPID kItemProps[] = {kpidPath, kpidSize, kpidPackSize, kpidMTime};
const PROPID kArcProps[] = {kpidMainSubfile, kpidPhySize, kpidErrorFlags};

// The code Open expects from archive_filter_code. The value after the switch is reached only by a
// kind outside the enumerators.
int FilterCode(RawKind k) {
    switch (k) {
        case RawKind::Gzip:
            return ARCHIVE_FILTER_GZIP;
        case RawKind::Bzip2:
            return ARCHIVE_FILTER_BZIP2;
        case RawKind::Xz:
            return ARCHIVE_FILTER_XZ;
        case RawKind::Lzma:
            return ARCHIVE_FILTER_LZMA;
        case RawKind::Zstd:
            return ARCHIVE_FILTER_ZSTD;
        case RawKind::Lz4:
            return ARCHIVE_FILTER_LZ4;
        case RawKind::Lzip:
            return ARCHIVE_FILTER_LZIP;
        case RawKind::Compress:
            return ARCHIVE_FILTER_COMPRESS;
    }
    return ARCHIVE_FILTER_NONE;
}

// Registers just the one filter, so data in another compression is not decoded by accident. Return
// codes are dropped: if no filter takes the stream, the code comparison in RawHandler::Open
// rejects it.
void EnableFilter(archive* a, RawKind k) {
    switch (k) {
        case RawKind::Gzip:
            archive_read_support_filter_gzip(a);
            break;
        case RawKind::Bzip2:
            archive_read_support_filter_bzip2(a);
            break;
        case RawKind::Xz:
            archive_read_support_filter_xz(a);
            break;
        case RawKind::Lzma:
            archive_read_support_filter_lzma(a);
            break;
        case RawKind::Zstd:
            archive_read_support_filter_zstd(a);
            break;
        case RawKind::Lz4:
            archive_read_support_filter_lz4(a);
            break;
        case RawKind::Lzip:
            archive_read_support_filter_lzip(a);
            break;
        case RawKind::Compress:
            archive_read_support_filter_compress(a);
            break;
    }
}

// Returns libarchive's own code. Both callers demand exactly ARCHIVE_OK, so a warning, which
// libarchive gives when it would have to run an external program, is refused as well.
int AddWriteFilter(archive* a, RawKind k) {
    switch (k) {
        case RawKind::Gzip:
            return archive_write_add_filter_gzip(a);
        case RawKind::Bzip2:
            return archive_write_add_filter_bzip2(a);
        case RawKind::Xz:
            return archive_write_add_filter_xz(a);
        case RawKind::Lzma:
            return archive_write_add_filter_lzma(a);
        case RawKind::Zstd:
            return archive_write_add_filter_zstd(a);
        case RawKind::Lz4:
            return archive_write_add_filter_lz4(a);
        case RawKind::Lzip:
            return archive_write_add_filter_lzip(a);
        case RawKind::Compress:
            return archive_write_add_filter_compress(a);
    }
    return ARCHIVE_FATAL;
}

/// Whether the stream starts with a Zstandard/LZ4 skippable frame (magic 0x184D2A5?). The
/// stream is left at its start.
bool StartsWithSkippableFrame(IInStream* stream) {
    // The magic is stored low byte first, so 0x184D2A5E is read as 5E 2A 4D 18; the low four bits
    // of the first byte are free, hence the 0xF0 mask. A failed seek or read, or fewer than four
    // bytes, counts as no match.
    uint8_t magic[4] = {};
    uint32_t got = 0;
    if (stream->Seek(0, kSeekSet, nullptr) != S_OK || stream->Read(magic, 4, &got) != S_OK)
        got = 0;
    (void)stream->Seek(0, kSeekSet, nullptr);
    return got == 4 && (magic[0] & 0xF0) == 0x50 && magic[1] == 0x2A && magic[2] == 0x4D &&
           magic[3] == 0x18;
}

/// A raw-format read handle that decodes a stream with one filter.
struct RawReader {
    // Owns the libarchive handle for as long as the reader lives. The handle serves one stream
    // once: decoding again takes a new RawReader.
    std::unique_ptr<archive, int (*)(archive*)> a{archive_read_new(), archive_read_free};
    LaSource src;
    // Points at the member above, which is why the reader must not be copied: a copy's list would
    // still refer to the source of the first object.
    std::vector<LaSource*> sources{&src};
    archive_entry* entry = nullptr;
    /// The stream decodes to nothing: the raw format has no entry, and there is no data
    /// to read (libarchive refuses reads after its end).
    bool empty = false;

    RawReader() = default;
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;

    /// Opens the stream and reads up to the one entry; the libarchive code of the step that
    /// failed, or ARCHIVE_OK. The raw format accepts anything: the caller checks the filter.
    int Open(IInStream* stream, RawKind kind) {
        // The formats and the filter must be registered before OpenLaRead, since libarchive
        // chooses among them while opening.
        archive_read_support_format_raw(a.get());
        // The raw format wants at least one decoded byte; this one takes a stream of none.
        archive_read_support_format_empty(a.get());
        // libarchive's LZ4 reader skips skippable frames, but its bidder wants a data
        // frame first: a stream that starts with one gets the filter without the bid.
        if (kind == RawKind::Lz4 && StartsWithSkippableFrame(stream))
            archive_read_append_filter(a.get(), ARCHIVE_FILTER_LZ4);
        else
            EnableFilter(a.get(), kind);
        src.in = stream;
        src.seq = stream;
        const int r = OpenLaRead(a.get(), sources);
        if (r != ARCHIVE_OK)
            return r;
        // The filter has to produce data before the raw format can present its entry, so a stream
        // that is damaged at its very beginning already fails here.
        const int h = archive_read_next_header(a.get(), &entry);
        if (h == ARCHIVE_EOF) {
            empty = true;
            return ARCHIVE_OK;
        }
        // May also be a warning. The callers compare with ARCHIVE_OK, so they treat that as a
        // failure too.
        return h;
    }
    // Returns the number of decoded bytes, 0 at the end, or a negative libarchive code. On a
    // negative result callers look at src.error first, since the cause may be the input stream and
    // not the data.
    la_ssize_t Read(void* out, size_t cap) {
        return empty ? 0 : archive_read_data(a.get(), out, cap);
    }
};

// Turns an operation result into the stream error a DecodeCursor returns. Results other than a CRC
// error or an unexpected end, unsupported ones included, become a data error.
int32_t ToStreamError(int32_t opResult) {
    return opResult == kOpCrcError        ? kStreamCrcError
           : opResult == kOpUnexpectedEnd ? kStreamUnexpectedEnd
                                          : kStreamDataError;
}

/// The decoded stream from its start through libarchive, for the compressors without
/// restart points of our own. It reads through a range of its own, so that several of
/// them can share the handler's stream.
class LaCursor final : public DecodeCursor {
  public:
    HRESULT Start(IInStream* stream, uint64_t size, RawKind kind) {
        m_range = MakeCom<SubStream>(stream, 0, size);
        // The stream's own failure is returned unchanged; without one, the data itself could not
        // be decoded.
        if (m_reader.Open(m_range.Get(), kind) != ARCHIVE_OK)
            return m_reader.src.error != S_OK ? m_reader.src.error : kStreamDataError;
        return S_OK;
    }
    // Success with produced at 0 means the end of the data, which DecodeOwn relies on to stop when
    // it drives a cursor. An input stream failure wins over the error text libarchive would give.
    HRESULT Decode(uint8_t* out, size_t cap, size_t& produced) override {
        produced = 0;
        const la_ssize_t n = m_reader.Read(out, cap);
        if (n < 0) {
            TN_RINOK(m_reader.src.error);
            return ToStreamError(MapLaResult(m_reader.a.get(), int(n), false));
        }
        produced = size_t(n);
        return S_OK;
    }

  private:
    ComPtr<SubStream> m_range;
    RawReader m_reader;
};

/// Names for an item read from "name.ext": the added extension of a combined one.
UString InnerName(const UString& archiveName) {
    // Works on the last path component only: "dir/a.txt.gz" gives "a.txt", and "b.TGZ" gives
    // "b.tar". With no dot, or only a leading one, a tilde is appended, so "README" becomes
    // "README~" and ".gz" becomes ".gz~". A path ending in a slash gives an empty name.
    const size_t slash = archiveName.find_last_of(u"/\\");
    UString name = slash == UString::npos ? archiveName : archiveName.substr(slash + 1);
    const size_t dot = name.rfind(u'.');
    if (dot == UString::npos || dot == 0)
        return name.empty() ? UString() : name + u"~";
    // Taken before the resize below cuts the extension off the name, and lowercased so that the
    // table comparison ignores case.
    const UString ext = LowerCase(UStringView(name).substr(dot + 1));
    name.resize(dot);
    static const char16_t* const kTarExts[] = {u"tgz", u"tpz",  u"tbz", u"tbz2",
                                               u"txz", u"tzst", u"tlz", u"taz"};
    for (const char16_t* t : kTarExts)
        if (ext == t)
            return name + u".tar";
    return name;
}

/// A decoder from the start of the stream: liblzma and libzstd directly for xz and zstd,
/// libarchive's filter for the rest.
HRESULT NewCursor(IInStream* packed, uint64_t size, RawKind kind,
                  std::unique_ptr<DecodeCursor>& cursor) {
    // These two factories signal failure by a null cursor, which is reported as lack of memory.
    // Errors in the data appear later, from Decode.
    if (kind == RawKind::Xz || kind == RawKind::Zstd) {
        cursor = kind == RawKind::Xz ? NewXzCursor(packed, size, UsableCores())
                                     : NewZstdCursor(packed, size);
        return cursor ? S_OK : E_OUTOFMEMORY;
    }
    auto c = std::make_unique<LaCursor>();
    TN_RINOK(c->Start(packed, size, kind));
    // Handed over only after Start has succeeded, so on failure the caller's cursor is left as it
    // was.
    cursor = std::move(c);
    return S_OK;
}

// Marks the kinds that bypass libarchive. It steers both directions: Decode uses it to choose
// DecodeOwn, CompressingStream and UpdateItems to choose a StreamEncoder.
bool OwnEncoder(RawKind kind) {
    return kind == RawKind::Xz || kind == RawKind::Zstd;
}

// Holds at most one open stream. The level and thread options belong to the handler and not to the
// open archive, so Close keeps them and they apply to later writes as well.
class RawHandler final
    : public PropertyTableReader<
          ComObject<ArchiveReader, ArchiveWriter, ItemStreamGetter, SequentialOpener,
                    HandlerPropertySetter, CompressingStreamSource>,
          kItemProps, kArcProps> {
  public:
    explicit RawHandler(RawKind kind) : m_kind(kind) {}

    // CompressingStreamSource: this handler's compressor around an output stream, for a
    // compressed tar written as one archive.
    HRESULT CreateCompressingStream(ISequentialOutStream* out,
                                    ISequentialOutStream** stream) override;

    HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                 OpenCallback* callback) override;
    // Resets what describes the archive. The sizes may keep old values, because m_packSize is
    // reported only while m_open is set and m_size only while m_sizeKnown is.
    HRESULT Close() override {
        m_stream = nullptr;
        m_open = false;
        m_path.clear();
        m_hasPath = false;
        m_mtime = 0;
        m_headerName.clear();
        m_sizeKnown = false;
        // A new flag instead of a cleared one: views handed out by GetStream may still hold the
        // old flag, and a fault they find later must not show up on the next archive opened here.
        m_crcFault = std::make_shared<std::atomic<bool>>(false);
        return S_OK;
    }
    HRESULT GetNumberOfItems(uint32_t* count) override {
        *count = m_open ? 1 : 0;
        return S_OK;
    }
    HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) override;
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                    ExtractCallback* callback) override;
    // An id without an answer leaves the value empty and still returns S_OK. The relaxed load is
    // enough because the flag stands alone and no other data is published through it.
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override {
        PropVariantClear(value);
        PropVariant v;
        if (id == kpidMainSubfile && m_open)
            v = uint32_t(0);
        else if (id == kpidPhySize && m_open)
            v = m_packSize;
        else if (id == kpidErrorFlags && m_open && m_crcFault->load(std::memory_order_relaxed))
            v = kErrorFlagCrc;  // known once a read of the data has reached the trailer
        v.Detach(value);
        return S_OK;
    }
    HRESULT OpenSeq(ISequentialInStream* stream) override;
    HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override;
    HRESULT UpdateItems(ISequentialOutStream* out, uint32_t numItems,
                        UpdateCallback* callback) override;
    HRESULT GetFileTimeType(uint32_t* type) override {
        *type = kTimePrecUnix;
        return S_OK;
    }
    HRESULT SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                          uint32_t count) override;

  private:
    /// Decodes the stream into out (null: test); result gets the operation result.
    HRESULT Decode(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                   ExtractCallback* progress);
    HRESULT DecodeGzip(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                       ExtractCallback* progress);
    /// xz and zstd, with their own libraries.
    HRESULT DecodeOwn(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                      ExtractCallback* progress);

    RawKind m_kind;
    ComPtr<IInStream> m_stream;
    bool m_open = false;
    UString m_path;
    bool m_hasPath = false;
    // POSIX seconds from the gzip header; 0 means that no time is stored, and GetProperty then
    // reports none.
    uint32_t m_mtime = 0;
    uint64_t m_packSize = 0;
    // Decoded size, meaningful only while m_sizeKnown is set. Only Open's gzip branch sets it.
    uint64_t m_size = 0;
    bool m_sizeKnown = false;
    // One or two decimal digits, or empty for the encoder's default. SetProperties lets nothing
    // else in, so the std::stoi calls in CompressingStream::Init cannot throw on it.
    std::string m_level;
    unsigned m_threads = 0;    // writers; 0: one per processor of the CPU set
    std::string m_headerName;  // gzip: the name bytes stored in the header
    /// Set by any decoded view of this stream that met a trailer disagreeing with its data.
    std::shared_ptr<std::atomic<bool>> m_crcFault = std::make_shared<std::atomic<bool>>(false);
};

/// Compresses what is written into another stream: gzip on several threads (keeping a
/// stored name and time), the other kinds through libarchive's raw format and filter.
class CompressingStream final : public ComObject<ISequentialOutStream, OutStreamFinisher> {
  public:
    // Init must succeed before the first Write, since it creates the encoder that Write and Finish
    // use.
    CompressingStream(ISequentialOutStream* out, RawKind kind) : m_out(out), m_kind(kind) {}
    /// threads 0: one per processor of the CPU set.
    HRESULT Init(const std::string& level, const std::string& name, uint32_t mtime,
                 unsigned threads) {
        if (threads == 0)
            threads = UsableCores();
        if (m_kind == RawKind::Gzip) {
            // Level 12 is lowered to 9 here, and no level means 6. The name and time are used in
            // this branch only.
            const int lv = level.empty() ? 6 : std::min(9, std::stoi(level));
            m_gzip = std::make_unique<ParallelGzipWriter>(m_out.Get(), lv, name, mtime, threads);
            return S_OK;
        }
        if (OwnEncoder(m_kind)) {
            const int lv = level.empty() ? -1 : std::stoi(level);
            return m_kind == RawKind::Xz ? NewXzEncoder(m_out.Get(), lv, threads, m_encoder)
                                         : NewZstdEncoder(m_out.Get(), lv, threads, m_encoder);
        }
        Utf8LocaleScope locale;
        m_a.reset(archive_write_new());
        if (!m_a)
            return E_OUTOFMEMORY;
        archive_write_set_format_raw(m_a.get());
        // Ends the output right after the compressed data instead of padding the last block.
        archive_write_set_bytes_in_last_block(m_a.get(), 1);
        if (AddWriteFilter(m_a.get(), m_kind) != ARCHIVE_OK)
            return E_NOTIMPL;
        // With no module named, libarchive offers the option to the filter that was added. The
        // result is dropped, so a level the filter refuses does not make Init fail at this point.
        if (!level.empty())
            archive_write_set_filter_option(m_a.get(), nullptr, "compression-level", level.c_str());
        m_sink.out = m_out;
        if (OpenLaWrite(m_a.get(), &m_sink) != ARCHIVE_OK)
            return m_sink.Failure();
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                                   archive_entry_free);
        // The raw format writes no header of its own but still needs one regular-file entry before
        // it takes data. The name and permissions therefore do not reach the output.
        archive_entry_set_pathname(e.get(), "data");
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        // A warning is accepted here, since the entry can still be written; only codes below it
        // stop the stream.
        if (archive_write_header(m_a.get(), e.get()) < ARCHIVE_WARN)
            return m_sink.Failure();
        return S_OK;
    }
    // Takes the whole buffer or fails: processed is either size or 0. The first failure is kept
    // and returned by each later call, and a write after a successful Finish gives E_FAIL.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed)
            *processed = 0;
        if (m_finished || m_failed != S_OK)
            return m_failed != S_OK ? m_failed : E_FAIL;
        if (size == 0)
            return S_OK;
        if (m_gzip || m_encoder) {
            const HRESULT r = m_gzip ? m_gzip->Write(data, size) : m_encoder->Write(data, size);
            if (r != S_OK)
                return m_failed = r;
        } else {
            Utf8LocaleScope locale;
            if (archive_write_data(m_a.get(), data, size) < 0)
                return m_failed = m_sink.Failure();
        }
        if (processed)
            *processed = size;
        return S_OK;
    }
    // Writes what the encoder still holds and the end of the compressed format, so the output is
    // incomplete until this succeeds. A repeated call does no work and returns the first outcome.
    HRESULT Finish() override {
        if (m_finished)
            return m_failed;
        // Set before the work is done, so that a Finish that fails is not attempted a second time
        // on a half-closed encoder.
        m_finished = true;
        if (m_failed != S_OK)
            return m_failed;
        if (m_gzip)
            return m_failed = m_gzip->Finish();
        if (m_encoder)
            return m_failed = m_encoder->Finish();
        Utf8LocaleScope locale;
        if (archive_write_close(m_a.get()) != ARCHIVE_OK)
            return m_failed = m_sink.Failure();
        return S_OK;
    }

  private:
    ComPtr<ISequentialOutStream> m_out;
    RawKind m_kind;
    // Init sets up one of m_gzip, m_encoder and m_a according to the kind, and Write and Finish go
    // by which of them is present.
    std::unique_ptr<ParallelGzipWriter> m_gzip;
    std::unique_ptr<StreamEncoder> m_encoder;  // xz, zstd
    // The sink outlives the archive: freeing an unfinished archive still writes to it.
    LaSink m_sink;
    std::unique_ptr<archive, int (*)(archive*)> m_a{nullptr, archive_write_free};
    bool m_finished = false;
    HRESULT m_failed = S_OK;
};

// While an archive is open its stored gzip name and time are passed on, so a rewritten gzip keeps
// them. Otherwise the new stream gets neither. Allocation failures are turned into a result code
// and do not cross the interface.
HRESULT RawHandler::CreateCompressingStream(ISequentialOutStream* out,
                                            ISequentialOutStream** stream) {
    if (!out || !stream)
        return E_INVALIDARG;
    *stream = nullptr;
    try {
        auto s = MakeCom<CompressingStream>(out, m_kind);
        TN_RINOK(s->Init(m_level, m_open ? m_headerName : std::string(), m_open ? m_mtime : 0,
                         m_threads));
        return ReturnInterface<ISequentialOutStream>(ComPtr<ISequentialOutStream>(s.Get()), stream);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Starts by closing, and sets m_stream and m_open only at the very end, so a failed Open leaves
// the handler closed. S_FALSE means that the stream is not of this kind; other failures come from
// the stream.
HRESULT RawHandler::Open(IInStream* stream, const uint64_t*, OpenCallback* callback) {
    Close();
    if (!stream)
        return E_INVALIDARG;
    if (!GetStreamSize(stream, m_packSize))
        return E_FAIL;
    TN_RINOK(stream->Seek(0, kSeekSet, nullptr));
    if (m_kind == RawKind::Gzip) {
        std::vector<uint8_t> head(kChunk);
        size_t got = 0;
        TN_RINOK(ReadStream(stream, head.data(), head.size(), &got));
        GzipHeader h;
        const GzipParse parsed = ParseGzipHeader(head.data(), got, h);
        // NeedMore after a short read means the file ends inside its header, so it is refused.
        // When all 64 KiB were filled, the header is merely longer than the buffer: the stream
        // goes on to the decoding test, but its name is not used.
        if (parsed == GzipParse::Bad || (parsed == GzipParse::NeedMore && got < head.size()))
            return S_FALSE;
        if (parsed == GzipParse::Ok)
            m_headerName = h.name;
        if (parsed == GzipParse::Ok && !h.name.empty()) {
            m_path = GzipNameText(h.name);
            m_hasPath = true;
        }
        m_mtime = h.mtime;
        // ISIZE is the size modulo 2^32; deflate expands at most about 1032 times, so a
        // member this small cannot wrap.
        if (m_packSize >= 18 && m_packSize < (uint64_t(1) << 32) / 1032) {
            uint8_t tail[8];
            TN_RINOK(stream->Seek(int64_t(m_packSize - 8), kSeekSet, nullptr));
            GzipTrailer t;
            // A stream cut short ends in any 4 bytes: a size deflate cannot reach from
            // this much data is no size.
            if (ReadStreamFully(stream, tail, 8) == S_OK && ParseGzipTrailer(tail, 8, t) &&
                t.isize <= m_packSize * 1032) {
                m_size = t.isize;
                m_sizeKnown = true;
            }
        }
    }
    // The header and trailer reads above have moved the position, and the decoding test must begin
    // at the first byte.
    TN_RINOK(stream->Seek(0, kSeekSet, nullptr));
    {
        // The raw format accepts anything; only a stream our filter decodes counts.
        Utf8LocaleScope locale;
        RawReader reader;
        if (reader.Open(stream, m_kind) != ARCHIVE_OK)
            return reader.src.error != S_OK ? reader.src.error : S_FALSE;
        // Index 0 is the filter next to the format. If ours did not recognise the data, the raw
        // format passes it through undecoded and the code is ARCHIVE_FILTER_NONE, so this check is
        // what rejects foreign streams.
        if (archive_filter_code(reader.a.get(), 0) != FilterCode(m_kind))
            return S_FALSE;
    }
    if (!m_hasPath) {
        // Asked only when no name came from a gzip header. An item whose name cannot be derived
        // either way simply has no path property.
        if (auto vol = QueryAs<VolumeCallback>(callback)) {
            PropVariant name;
            UString text;
            if (vol->GetProperty(kpidName, &name) == S_OK && name.GetText(text) && !text.empty()) {
                m_path = InnerName(text);
                m_hasPath = !m_path.empty();
            }
        }
    }
    m_stream = stream;
    m_open = true;
    return S_OK;
}

HRESULT RawHandler::OpenSeq(ISequentialInStream* stream) {
    return OpenSpooled(this, stream);
}

// A property that is not known is left empty with S_OK; E_INVALIDARG is kept for a null value, a
// closed handler or an index other than 0.
HRESULT RawHandler::GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) {
    if (!value)
        return E_INVALIDARG;
    PropVariantClear(value);
    if (!m_open || index != 0)
        return E_INVALIDARG;
    PropVariant v;
    switch (id) {
        case kpidPath:
            if (m_hasPath)
                v = m_path;
            break;
        case kpidSize:
            if (m_sizeKnown)
                v = m_size;
            break;
        case kpidPackSize:
            v = m_packSize;
            break;
        case kpidMTime:
            if (m_mtime)
                v = FileTime::FromUnix(m_mtime, 0, kTimePrecUnix);
            break;
        default:
            break;
    }
    v.Detach(value);
    return S_OK;
}

// Keeps two kinds of failure apart. Faults in the packed data go into result with S_OK returned,
// so that Extract can still report them for the item. The return value carries failures of the
// input, the output or the progress callback, which end the extraction.
HRESULT RawHandler::Decode(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                           ExtractCallback* progress) {
    result = kOpOk;
    // An earlier extraction or Open may have left the shared stream anywhere.
    TN_RINOK(m_stream->Seek(0, kSeekSet, nullptr));
    if (m_kind == RawKind::Gzip)
        return DecodeGzip(out, result, done, progress);
    if (OwnEncoder(m_kind))
        return DecodeOwn(out, result, done, progress);
    Utf8LocaleScope locale;
    RawReader reader;
    archive* a = reader.a.get();
    const LaSource& src = reader.src;
    if (const int r = reader.Open(m_stream.Get(), m_kind); r != ARCHIVE_OK) {
        TN_RINOK(src.error);
        result = MapLaResult(a, r, true);
        return S_OK;
    }
    std::vector<uint8_t> buf(kChunk);
    uint64_t sinceReport = 0;
    for (;;) {
        const la_ssize_t n = reader.Read(buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0) {
            // Returns at once when the input stream itself failed; only otherwise is the fault put
            // down to the data.
            TN_RINOK(src.error);
            result = MapLaResult(a, int(n), false);
            return S_OK;
        }
        if (out)
            TN_RINOK(WriteStream(out, buf.data(), size_t(n)));
        sinceReport += uint64_t(n);
        if (done)
            *done += uint64_t(n);
        // Reports after each further 1 MiB of output, which is 16 full buffers of 64 KiB. The
        // remainder is covered by the last SetCompleted in Extract.
        if (progress && sinceReport >= (1u << 20)) {
            sinceReport = 0;
            TN_RINOK(progress->SetCompleted(done));
        }
    }
    return S_OK;
}

// Follows Decode's contract: data faults in result, everything else in the return value.
HRESULT RawHandler::DecodeGzip(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                               ExtractCallback* progress) {
    // One pass in order through the checking gzip decoder, keeping no restart points.
    ComPtr<CheckpointStream> view =
        CheckpointStream::ForGzip(m_stream.Get(), std::numeric_limits<uint64_t>::max() / 4);
    // Shares the handler's flag with the view, so a bad trailer found during extraction also
    // appears in the archive's error flags.
    view->SetFaultFlag(m_crcFault);
    std::vector<uint8_t> buf(kChunk);
    uint64_t sinceReport = 0;
    for (;;) {
        uint32_t n = 0;
        const HRESULT hr = view->Read(buf.data(), uint32_t(buf.size()), &n);
        if (hr == kStreamCrcError || hr == kStreamDataError || hr == kStreamUnexpectedEnd) {
            // The exact fault of the member that failed.
            result = VerifyGzipStream(m_stream.Get());
            if (result == kOpOk)
                result = hr == kStreamCrcError        ? kOpCrcError
                         : hr == kStreamUnexpectedEnd ? kOpUnexpectedEnd
                                                      : kOpDataError;
            return S_OK;
        }
        TN_RINOK(hr);
        if (n == 0) {
            // Every decoded byte went out; a trailer that disagrees still fails the item.
            if (view->CrcFailed())
                result = kOpCrcError;
            return S_OK;
        }
        if (out)
            TN_RINOK(WriteStream(out, buf.data(), n));
        sinceReport += n;
        if (done)
            *done += n;
        if (progress && sinceReport >= (1u << 20)) {
            sinceReport = 0;
            TN_RINOK(progress->SetCompleted(done));
        }
    }
}

// Same contract as Decode, with the cursor's three stream errors translated to operation results.
// Data decoded before a fault has already been written to out by then.
HRESULT RawHandler::DecodeOwn(ISequentialOutStream* out, int32_t& result, uint64_t* done,
                              ExtractCallback* progress) {
    std::unique_ptr<DecodeCursor> cursor;
    TN_RINOK(NewCursor(m_stream.Get(), m_packSize, m_kind, cursor));
    std::vector<uint8_t> buf(1u << 20);
    uint64_t sinceReport = 0;
    for (;;) {
        size_t n = 0;
        // The cursor may fill less than the buffer; only n at 0 with S_OK marks the end.
        const HRESULT hr = cursor->Decode(buf.data(), buf.size(), n);
        if (hr == kStreamCrcError || hr == kStreamDataError || hr == kStreamUnexpectedEnd) {
            result = hr == kStreamCrcError        ? kOpCrcError
                     : hr == kStreamUnexpectedEnd ? kOpUnexpectedEnd
                                                  : kOpDataError;
            return S_OK;
        }
        TN_RINOK(hr);
        if (n == 0)
            return S_OK;
        if (out)
            TN_RINOK(WriteStream(out, buf.data(), n));
        sinceReport += n;
        if (done)
            *done += n;
        if (progress && sinceReport >= (1u << 20)) {
            sinceReport = 0;
            TN_RINOK(progress->SetCompleted(done));
        }
    }
}

HRESULT RawHandler::Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            ExtractCallback* callback) {
    if (!callback)
        return E_INVALIDARG;
    if (!m_open)
        return E_FAIL;
    // A null list with this count asks for all items, which here is the same as asking for index
    // 0. A count of 0 returns before the callback is touched.
    const bool all = count == 0xFFFFFFFFu && !indices;
    if (!all && count == 0)
        return S_OK;
    if (!all && (count != 1 || indices[0] != 0))
        return E_INVALIDARG;
    // Completion is counted in decoded bytes. When their total is not known, the packed size is
    // given as the best figure at hand.
    TN_RINOK(callback->SetTotal(m_sizeKnown ? m_size : m_packSize));
    ComPtr<ISequentialOutStream> out;
    int32_t askMode = kAskExtract;
    TN_RINOK(BeginExtractItem(callback, 0, testMode, out, askMode));
    int32_t result = kOpOk;
    uint64_t done = 0;
    // A skipped item is not decoded, and its result stays kOpOk.
    if (askMode != kAskSkip)
        TN_RINOK(Decode(out.Get(), result, &done, callback));
    // Drops this function's reference to the output before the result is announced, so the client
    // is not told of completion while the handler still holds the stream.
    out.Reset();
    TN_RINOK(callback->SetCompleted(&done));
    return callback->SetOperationResult(result);
}

HRESULT RawHandler::GetStream(uint32_t index, ISequentialInStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    if (!m_open || index != 0)
        return E_INVALIDARG;
    // No copy of the decoded data: a view that decodes what is read, from restart points.
    ComPtr<CheckpointStream> view;
    try {
        if (m_kind == RawKind::Gzip) {
            view = CheckpointStream::ForGzip(m_stream.Get());
            view->SetFaultFlag(m_crcFault);
        } else {
            // The lambdas below capture their own reference and copies of the values, never the
            // handler itself. A view therefore keeps working after Close or once the handler is
            // gone.
            ComPtr<IInStream> packed = m_stream;
            const uint64_t size = m_packSize;
            const RawKind kind = m_kind;
            if (kind == RawKind::Xz) {
                // The size of an xz stream is in its index, and so are its blocks, where
                // a read behind the frontier can start.
                uint64_t decoded = 0;
                bool known = false;
                // Fills decoded and known along with the list of blocks. The size is passed on
                // only if known is set, so a reader is not given a made-up length.
                auto blocks = XzRestarts(packed.Get(), size, decoded, known);
                view = CheckpointStream::Restarting(
                    [packed, size, kind](auto& cursor) {
                        return NewCursor(packed.Get(), size, kind, cursor);
                    },
                    std::move(blocks));
                if (known)
                    view->SetKnownSize(decoded);
            } else if (kind == RawKind::Zstd) {
                std::shared_ptr<RestartSource> frames = NewZstdFrames(packed.Get(), size);
                // The cursor gets a bare pointer to the frames, so the lambda holds a shared
                // reference that keeps them alive for as long as the view can create cursors.
                view = CheckpointStream::Restarting(
                    [packed, size, frames](auto& cursor) {
                        cursor = NewZstdCursor(packed.Get(), size, frames.get());
                        return cursor ? S_OK : E_OUTOFMEMORY;
                    },
                    frames);
            } else {
                // No restart source is given for these kinds: each cursor made here begins at the
                // first byte, so going back can mean decoding from the start again.
                view = CheckpointStream::Restarting([packed, size, kind](auto& cursor) {
                    return NewCursor(packed.Get(), size, kind, cursor);
                });
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return ReturnInterface<ISequentialInStream>(ComPtr<IInStream>(view.Get()), stream);
}

HRESULT RawHandler::SetProperties(const char16_t* const* names, const PROPVARIANT* values,
                                  uint32_t count) {
    // Each call replaces the earlier options completely: one that is not named returns to its
    // default. After an E_INVALIDARG, the options handled before the bad one stay set.
    m_level.clear();
    m_threads = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto [name, text] = ReadHandlerOption(names[i], values[i]);
        // Three digits at most keep std::stoi in range. As traced below, "x" with 9 or 10 is
        // stored while 100 is rejected; "mt" with 0 becomes 1, 300 becomes 256, "on" becomes 0 for
        // automatic and "off" becomes 1.
        const bool number = !text.empty() &&
                            text.find_first_not_of("0123456789") == std::string::npos &&
                            text.size() <= 3;
        if (name == u"x" && number && text.size() <= 2)
            m_level = text;
        else if (name == u"mt" && number)
            m_threads = unsigned(std::clamp(std::stoi(text), 1, 256));
        else if (name == u"mt" && (text == "on" || text == "off"))
            m_threads = text == "on" ? 0 : 1;
        else if (name != u"m")  // one method per stream kind: nothing to choose
            return E_INVALIDARG;
    }
    return S_OK;
}

// Writes one new stream, either from data the client supplies or by compressing the open archive's
// decoded content again. Exactly one item is accepted, because the format has room for no more.
HRESULT RawHandler::UpdateItems(ISequentialOutStream* outStream, uint32_t numItems,
                                UpdateCallback* callback) {
    if (!outStream || !callback || numItems != 1)
        return E_INVALIDARG;
    int32_t newData = 0, newProps = 0;
    uint32_t indexInArchive = 0xFFFFFFFFu;
    TN_RINOK(callback->GetUpdateItemInfo(0, &newData, &newProps, &indexInArchive));
    ComPtr<ISequentialInStream> in;
    if (newData) {
        const HRESULT got = callback->GetStream(0, in.Out());
        // S_FALSE is let through: the client has no stream for the item, in stays null and a
        // compressed stream of no data is written.
        if (got != S_OK && got != S_FALSE)
            return got;
    } else {
        // Keeping the old data needs an open archive, and the only item it can refer to is 0.
        if (!m_open || indexInArchive != 0)
            return E_INVALIDARG;
        ComPtr<ISequentialInStream> old;
        // The decoded view pulls from the open stream while the output is being written, so that
        // stream must stay readable until this function ends.
        TN_RINOK(GetStream(0, old.Out()));
        in = old;
    }
    if (OwnEncoder(m_kind)) {
        ComPtr<CompressingStream> packed = MakeCom<CompressingStream>(outStream, m_kind);
        // Name and time are left blank because only the gzip branch of Init uses them, and gzip
        // does not come this way.
        TN_RINOK(packed->Init(m_level, std::string(), 0, m_threads));
        TN_RINOK(callback->SetTotal(0));
        uint64_t done = 0;
        if (in) {
            std::vector<uint8_t> buf(1u << 20);
            for (;;) {
                uint32_t got = 0;
                TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &got));
                if (!got)
                    break;
                TN_RINOK(packed->Write(buf.data(), got, nullptr));
                done += got;
                TN_RINOK(callback->SetCompleted(&done));
            }
        }
        // Must come before success is reported, since the encoder may still hold data and can fail
        // while writing it.
        TN_RINOK(packed->Finish());
        return callback->SetOperationResult(kOpOk);
    }
    // From here on the remaining kinds, gzip included, are written through a libarchive handle on
    // this thread, which needs the locale scope until the handle is closed.
    Utf8LocaleScope locale;
    // The sink outlives the archive: freeing an unfinished archive still writes to it.
    LaSink sink;
    sink.out = outStream;
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_raw(a.get());
    if (AddWriteFilter(a.get(), m_kind) != ARCHIVE_OK)
        return E_NOTIMPL;
    if (!m_level.empty())
        archive_write_set_filter_option(a.get(), nullptr, "compression-level", m_level.c_str());
    if (OpenLaWrite(a.get(), &sink) != ARCHIVE_OK)
        return sink.Failure();
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                               archive_entry_free);
    archive_entry_set_pathname(e.get(), "data");
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN)
        return sink.Failure();
    TN_RINOK(callback->SetTotal(0));
    uint64_t done = 0;
    if (in) {
        std::vector<uint8_t> buf(kChunk);
        for (;;) {
            uint32_t got = 0;
            TN_RINOK(in->Read(buf.data(), uint32_t(buf.size()), &got));
            if (!got)
                break;
            if (archive_write_data(a.get(), buf.data(), got) < 0)
                return sink.Failure();
            done += got;
            TN_RINOK(callback->SetCompleted(&done));
        }
    }
    // Closing flushes the filter and writes its ending, so output errors can first appear here. An
    // early return above skips it and leaves the cleanup to the owner's archive_write_free.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return sink.Failure();
    return callback->SetOperationResult(kOpOk);
}

}  // namespace

// Inflates all members and throws the output away, purely to find out how the stream ends. It
// moves the stream's position and does not restore it.
int32_t VerifyGzipStream(IInStream* stream) {
    if (stream->Seek(0, kSeekSet, nullptr) != S_OK)
        return kOpDataError;
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip wrapper, so that it checks
    // each member's CRC and length itself.
    if (inflateInit2(&z, 15 + 16) != Z_OK)
        return kOpDataError;
    std::vector<uint8_t> in(kChunk), out(kChunk);
    int32_t result = kOpUnexpectedEnd;
    bool memberDone = false;
    for (;;) {
        if (z.avail_in == 0) {
            uint32_t got = 0;
            if (stream->Read(in.data(), uint32_t(in.size()), &got) != S_OK) {
                result = kOpDataError;
                break;
            }
            // The end of input is good only between members. An empty stream, or one that stops
            // inside a header, the data or a trailer, is an unexpected end.
            if (got == 0) {
                result = memberDone ? kOpOk : kOpUnexpectedEnd;
                break;
            }
            z.next_in = in.data();
            z.avail_in = got;
        }
        // Tested after the refill above, so next_in[0] is valid even when a member ended exactly
        // at the end of the buffer.
        if (memberDone) {
            // Another member follows only when its magic does; anything else ends the stream.
            if (z.next_in[0] != 0x1F) {
                result = kOpOk;
                break;
            }
            // Prepares the decoder for the next member without touching the input pointers, so the
            // rest of the buffer is used and not read again.
            inflateReset(&z);
            memberDone = false;
        }
        // The same buffer is offered afresh on each turn because its content is not needed.
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            memberDone = true;
        } else if (r == Z_DATA_ERROR) {
            // zlib uses one code for all damaged data. Its messages for a wrong CRC and a wrong
            // length are "incorrect data check" and "incorrect length check", so the word
            // separates them from broken deflate data.
            result = z.msg && std::string(z.msg).find("check") != std::string::npos ? kOpCrcError
                                                                                    : kOpDataError;
            // Leaves the loop instead of returning, as the other exits do, so that inflateEnd
            // below releases the decoder.
            break;
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            result = kOpDataError;
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

// The kind is fixed at creation and passed to the RawHandler constructor; one handler object never
// changes to another compression.
HRESULT CreateRawHandler(RawKind kind, const Iid* iid, void** out) {
    if (!iid || !out)
        return E_INVALIDARG;
    return CreateHandlerObject<RawHandler>(*iid, out, kind);
}
