/*
 * Measures how fast compression libraries and the format library's hashers work on data held in
 * memory. Each library sits behind a BenchCoder whose factory is stored in a BenchMethod;
 * PrepareBenchmark picks methods, data and options, and BenchmarkRun takes the methods one row at
 * a time on a worker thread. RunMethod starts the measuring threads of a row, each with its own
 * coder, and a barrier holds them together between compressing and decompressing. Rows and the
 * live step are shared with Status under m_lock, while atomics carry the byte count and stop
 * requests. RunBenchmark prints the rows as text.
 */
#include "compressor/ToolBenchmark.h"
#include "base/Cpus.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <sched.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <barrier>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "archive/FormatRegistry.h"
#include "base/PropVariant.h"
#include "compressor/ToolTextIds.h"
#include "integration/Texts.h"

namespace {

// The streaming coders hand the library this much at a time, so that a stop request is
// seen within one chunk's work.
constexpr size_t kChunk = size_t(256) << 10;
// Decoders get this much room beyond the expected size, so that a stream that unpacks to
// more is seen as wrong data instead of being cut to fit.
constexpr size_t kSlack = 64;
// The largest part of a given file that is measured.
constexpr uint64_t kMaxFileData = uint64_t(1) << 30;
// The generated data, when no file is given.
constexpr size_t kGeneratedSize = size_t(16) << 20;

// Drives a decoder's output in chunks: `step(out, room, produced)` returns 1 at the end of
// the stream, 0 to go on, -1 on error.
template <typename Step>
bool DecodeInChunks(size_t size, BenchBytes& out, const BenchProgress& progress, Step step) {
    // With size 1,000,000 the buffer is 1,000,064 bytes, handed out as three full chunks of
    // 262,144 and one of 213,632, if the decoder fills each.
    out.resize(size + kSlack);
    size_t done = 0;
    for (;;) {
        const size_t room = std::min(kChunk, out.size() - done);
        size_t produced = 0;
        const int r = step(out.data() + done, room, produced);
        done += produced;
        // The progress call doubles as the stop check: false from it abandons the stream just as a
        // decoder error does.
        if (r < 0 || !progress(done))
            return false;
        if (r > 0)
            break;
        if (produced == 0 && done == out.size())
            return false;  // more output than the data can have
    }
    // Trims to what really came out. A stream that ends early still returns true here; the
    // comparison with the original data in RunMethod is what catches it.
    out.resize(done);
    return true;
}

// Both zlib streams are set up once and then reset per call, so that repeated rounds do not pay
// for allocating them again.
class ZlibCoder final : public BenchCoder {
  public:
    explicit ZlibCoder(int level) {
        // Negative window bits ask for raw deflate without the zlib header and checksum; 15 stands
        // for a 32 KiB window. The two flags record which streams exist, so that the destructor
        // ends just those.
        m_cOk = deflateInit2(&m_c, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_dOk = inflateInit2(&m_d, -15) == Z_OK;
    }
    ~ZlibCoder() override {
        if (m_cOk)
            deflateEnd(&m_c);
        if (m_dOk)
            inflateEnd(&m_d);
    }
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        if (!m_cOk || deflateReset(&m_c) != Z_OK)
            return false;
        out.resize(deflateBound(&m_c, uLong(in.size())));
        m_c.next_out = out.data();
        m_c.avail_out = uInt(out.size());
        size_t pos = 0;
        for (;;) {
            const size_t n = std::min(kChunk, in.size() - pos);
            m_c.next_in = const_cast<Bytef*>(in.data() + pos);
            m_c.avail_in = uInt(n);
            // Z_FINISH goes with the chunk that reaches the end of the input and is repeated until
            // zlib reports Z_STREAM_END. 16 MiB makes 64 chunks, the last of them finishing; empty
            // input finishes on the first call.
            const int r = deflate(&m_c, pos + n == in.size() ? Z_FINISH : Z_NO_FLUSH);
            // Advances by what was consumed, so that any input zlib left over is offered again in
            // the next turn.
            pos += n - m_c.avail_in;
            if (!progress(pos) || (r != Z_OK && r != Z_STREAM_END))
                return false;
            if (r == Z_STREAM_END)
                break;
        }
        // total_out counts from the reset above, so it is the size of this round's output alone.
        out.resize(m_c.total_out);
        return true;
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        if (!m_dOk || inflateReset(&m_d) != Z_OK)
            return false;
        // The whole input is handed over once, and m_d keeps its place in it from step to step;
        // just the output is cut into chunks.
        m_d.next_in = const_cast<Bytef*>(in.data());
        m_d.avail_in = uInt(in.size());
        return DecodeInChunks(size, out, progress, [&](uint8_t* o, size_t room, size_t& got) {
            m_d.next_out = o;
            m_d.avail_out = uInt(room);
            const int r = inflate(&m_d, Z_NO_FLUSH);
            got = room - m_d.avail_out;
            return r == Z_STREAM_END ? 1 : r == Z_OK ? 0 : -1;
        });
    }

  private:
    z_stream m_c{}, m_d{};
    bool m_cOk = false, m_dOk = false;
};

class LibdeflateCoder final : public BenchCoder {
  public:
    // Either allocation can return null; Compress and Decompress test their own pointer, so one
    // can fail without disabling the other.
    explicit LibdeflateCoder(int level)
        : m_c(libdeflate_alloc_compressor(level)), m_d(libdeflate_alloc_decompressor()) {}
    ~LibdeflateCoder() override {
        libdeflate_free_compressor(m_c);
        libdeflate_free_decompressor(m_d);
    }
    // libdeflate works on whole buffers only; its speed keeps one call short.
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        if (!m_c)
            return false;
        out.resize(libdeflate_deflate_compress_bound(m_c, in.size()));
        const size_t n =
            libdeflate_deflate_compress(m_c, in.data(), in.size(), out.data(), out.size());
        out.resize(n);
        // Progress is reported once, after the whole buffer, so a stop request waits for the call
        // to end. A size of 0 means that the output did not fit.
        return progress(in.size()) && (n > 0 || in.empty());
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        if (!m_d)
            return false;
        // The slack lets a longer result show up as a size that differs from the original. Passing
        // &got makes libdeflate accept a shorter result too, which the later comparison finds.
        out.resize(size + kSlack);
        size_t got = 0;
        const libdeflate_result r =
            libdeflate_deflate_decompress(m_d, in.data(), in.size(), out.data(), out.size(), &got);
        out.resize(got);
        return progress(got) && r == LIBDEFLATE_SUCCESS;
    }

  private:
    libdeflate_compressor* m_c;
    libdeflate_decompressor* m_d;
};

class IsalCoder final : public BenchCoder {
  public:
    // ISA-L takes its working memory from the caller, and the size it needs depends on the level,
    // so m_levelBuf has to match m_level.
    explicit IsalCoder(uint32_t level)
        : m_level(level),
          m_levelBuf(level == 1   ? ISAL_DEF_LVL1_DEFAULT
                     : level == 2 ? ISAL_DEF_LVL2_DEFAULT
                     : level == 3 ? ISAL_DEF_LVL3_DEFAULT
                                  : ISAL_DEF_LVL0_DEFAULT),
          m_d(new inflate_state) {}
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        isal_zstream s;
        // The init call resets the stream's fields, level and buffer included, so the settings
        // below have to come after it.
        isal_deflate_init(&s);
        s.level = m_level;
        s.level_buf = m_levelBuf.data();
        s.level_buf_size = uint32_t(m_levelBuf.size());
        s.gzip_flag = IGZIP_DEFLATE;
        s.flush = NO_FLUSH;
        // Stored blocks at worst: a few bytes per block of at most 64 KiB.
        out.resize(in.size() + in.size() / 16 + 4096);
        s.next_out = out.data();
        s.avail_out = uint32_t(out.size());
        size_t pos = 0;
        // The stream's state tells when the end has been written; the return code says just
        // whether the call went well.
        while (s.internal_state.state != ZSTATE_END) {
            const size_t n = std::min(kChunk, in.size() - pos);
            s.next_in = const_cast<uint8_t*>(in.data() + pos);
            s.avail_in = uint32_t(n);
            // Stays true once the last chunk is reached, also when no input is left and the calls
            // merely flush output.
            s.end_of_stream = pos + n == in.size();
            const uint32_t outBefore = s.avail_out;
            if (isal_deflate(&s) != COMP_OK)
                return false;
            pos += n - s.avail_in;
            if (!progress(pos))
                return false;
            // COMP_OK is also returned when the output buffer is full. A call that neither reads
            // nor writes would repeat forever without this test.
            if (s.avail_in == n && s.avail_out == outBefore && s.internal_state.state != ZSTATE_END)
                return false;  // no progress
        }
        out.resize(s.total_out);
        return true;
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        inflate_state& s = *m_d;
        isal_inflate_init(&s);
        s.crc_flag = ISAL_DEFLATE;
        s.next_in = const_cast<uint8_t*>(in.data());
        s.avail_in = uint32_t(in.size());
        return DecodeInChunks(size, out, progress, [&](uint8_t* o, size_t room, size_t& got) {
            s.next_out = o;
            s.avail_out = uint32_t(room);
            const uint32_t inBefore = s.avail_in;
            const int r = isal_inflate(&s);
            got = room - s.avail_out;
            // Just negative codes are errors; positive ones tell that input or output ran out,
            // which the stall test below sorts out.
            if (r < 0)
                return -1;
            if (s.block_state == ISAL_BLOCK_FINISH)
                return 1;
            // No output and no input used means that the stream is cut short, so going on would
            // loop without end.
            return got == 0 && s.avail_in == inBefore ? -1 : 0;
        });
    }

  private:
    uint32_t m_level;
    BenchBytes m_levelBuf;
    // Not value-initialised: the state is large, and the init call sets what it needs.
    std::unique_ptr<inflate_state> m_d;
};

// Raw LZMA or LZMA2 streams, as the containers store them.
class LzmaCoder final : public BenchCoder {
  public:
    // lzma_lzma_preset returns true on failure, hence the negation. Encoder and decoder share
    // m_options, because a raw stream does not record its own settings.
    LzmaCoder(lzma_vli filter, uint32_t preset) : m_filter(filter) {
        m_ok = !lzma_lzma_preset(&m_options, preset);
    }
    ~LzmaCoder() override {
        lzma_end(&m_c);
        lzma_end(&m_d);
    }
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        const lzma_filter filters[2] = {{m_filter, &m_options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Initialising a stream that is already in use is allowed by liblzma and can reuse its
        // memory, so lzma_end is left to the destructor.
        if (!m_ok || lzma_raw_encoder(&m_c, filters) != LZMA_OK)
            return false;
        out.resize(lzma_stream_buffer_bound(in.size()));
        m_c.next_out = out.data();
        m_c.avail_out = out.size();
        const uint64_t outStart = m_c.total_out;
        size_t pos = 0;
        for (;;) {
            const size_t n = std::min(kChunk, in.size() - pos);
            m_c.next_in = in.data() + pos;
            m_c.avail_in = n;
            // Once LZMA_FINISH has been passed, liblzma expects the remaining input to be offered
            // unchanged. That holds here: the rest is shorter than or equal to one chunk, so last
            // stays true and n shrinks by exactly what was consumed.
            const bool last = pos + n == in.size();
            const lzma_ret r = lzma_code(&m_c, last ? LZMA_FINISH : LZMA_RUN);
            pos += n - m_c.avail_in;
            if (!progress(pos) || (r != LZMA_OK && r != LZMA_STREAM_END))
                return false;
            if (r == LZMA_STREAM_END)
                break;
            if (m_c.avail_out == 0) {
                // LZMA (unlike LZMA2) has no stored chunks: data that does not compress
                // grows past the bound, so the room grows instead.
                const size_t used = out.size();
                // Resizing may move the buffer, so next_out is set again from the new address. A
                // full buffer of 1,000,000 bytes grows to 1,504,096, and writing goes on at offset
                // 1,000,000.
                out.resize(used + used / 2 + 4096);
                m_c.next_out = out.data() + used;
                m_c.avail_out = out.size() - used;
            }
        }
        // A difference, so the size does not depend on the count the stream started from.
        out.resize(size_t(m_c.total_out - outStart));
        return true;
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        const lzma_filter filters[2] = {{m_filter, &m_options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (!m_ok || lzma_raw_decoder(&m_d, filters) != LZMA_OK)
            return false;
        m_d.next_in = in.data();
        m_d.avail_in = in.size();
        return DecodeInChunks(size, out, progress, [&](uint8_t* o, size_t room, size_t& got) {
            m_d.next_out = o;
            m_d.avail_out = room;
            // LZMA_FINISH from the first call on, since the complete input is already in place.
            const lzma_ret r = lzma_code(&m_d, LZMA_FINISH);
            got = room - m_d.avail_out;
            return r == LZMA_STREAM_END ? 1 : r == LZMA_OK ? 0 : -1;
        });
    }

  private:
    lzma_vli m_filter;
    lzma_options_lzma m_options{};
    bool m_ok = false;
    lzma_stream m_c = LZMA_STREAM_INIT, m_d = LZMA_STREAM_INIT;
};

class ZstdCoder final : public BenchCoder {
  public:
    explicit ZstdCoder(int level) : m_c(ZSTD_createCCtx()), m_d(ZSTD_createDCtx()) {
        if (m_c)
            ZSTD_CCtx_setParameter(m_c, ZSTD_c_compressionLevel, level);
    }
    ~ZstdCoder() override {
        ZSTD_freeCCtx(m_c);
        ZSTD_freeDCtx(m_d);
    }
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        if (!m_c)
            return false;
        // Resets the session alone, which drops an unfinished frame of a stopped round but keeps
        // the compression level set in the constructor.
        ZSTD_CCtx_reset(m_c, ZSTD_reset_session_only);
        // Must follow the reset, which clears it, and must equal the bytes really fed, or zstd
        // reports an error at the end of the frame.
        ZSTD_CCtx_setPledgedSrcSize(m_c, in.size());
        out.resize(ZSTD_compressBound(in.size()));
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        size_t pos = 0;
        for (;;) {
            const size_t n = std::min(kChunk, in.size() - pos);
            ZSTD_inBuffer ib{in.data() + pos, n, 0};
            const bool last = pos + n == in.size();
            const size_t outBefore = ob.pos;
            const size_t r =
                ZSTD_compressStream2(m_c, &ob, &ib, last ? ZSTD_e_end : ZSTD_e_continue);
            pos += ib.pos;
            if (ZSTD_isError(r) || !progress(pos))
                return false;
            // The result is the number of bytes still to be flushed. Zero means a finished frame
            // only together with ZSTD_e_end, which is why last is tested too.
            if (last && r == 0)
                break;
            if (ib.pos == 0 && ob.pos == outBefore)
                return false;  // no progress
        }
        out.resize(ob.pos);
        return true;
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        if (!m_d)
            return false;
        ZSTD_DCtx_reset(m_d, ZSTD_reset_session_only);
        // Declared outside the step so that its position carries over from one call to the next;
        // the output buffer below is new for each chunk.
        ZSTD_inBuffer ib{in.data(), in.size(), 0};
        return DecodeInChunks(size, out, progress, [&](uint8_t* o, size_t room, size_t& got) {
            ZSTD_outBuffer ob{o, room, 0};
            const size_t inBefore = ib.pos;
            const size_t r = ZSTD_decompressStream(m_d, &ob, &ib);
            got = ob.pos;
            if (ZSTD_isError(r))
                return -1;
            // Zero means that the frame is fully decoded and flushed; a positive value is a hint
            // that more is to come.
            if (r == 0)
                return 1;
            return got == 0 && ib.pos == inBefore ? -1 : 0;
        });
    }

  private:
    ZSTD_CCtx* m_c;
    ZSTD_DCtx* m_d;
};

// bzip2 has no reset call, so each round initialises and ends its own stream, and that cost is
// part of the measured time.
class Bzip2Coder final : public BenchCoder {
  public:
    explicit Bzip2Coder(int level) : m_level(level) {}
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& progress) override {
        bz_stream s{};
        if (BZ2_bzCompressInit(&s, m_level, 0, 0) != BZ_OK)
            return false;
        // The library's documented worst case, one percent and 600 bytes more than the input:
        // 16,777,216 bytes get 16,945,588.
        out.resize(in.size() + in.size() / 100 + 600);
        s.next_out = reinterpret_cast<char*>(out.data());
        s.avail_out = unsigned(out.size());
        size_t pos = 0;
        bool ok = false;
        for (;;) {
            const size_t n = std::min(kChunk, in.size() - pos);
            s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data() + pos));
            s.avail_in = unsigned(n);
            const bool last = pos + n == in.size();
            const int r = BZ2_bzCompress(&s, last ? BZ_FINISH : BZ_RUN);
            pos += n - s.avail_in;
            // Leaves the loop instead of returning, so that BZ2_bzCompressEnd below runs on
            // failure as well; ok stays false.
            if (!progress(pos) || (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END))
                break;
            if (r == BZ_STREAM_END) {
                ok = true;
                break;
            }
            if (s.avail_out == 0)
                break;
        }
        // bzip2 keeps its output count in two 32-bit halves, joined here into one size.
        out.resize((size_t(s.total_out_hi32) << 32) | s.total_out_lo32);
        BZ2_bzCompressEnd(&s);
        return ok;
    }
    bool Decompress(const BenchBytes& in, size_t size, BenchBytes& out,
                    const BenchProgress& progress) override {
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
            return false;
        s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        s.avail_in = unsigned(in.size());
        const bool ok =
            DecodeInChunks(size, out, progress, [&](uint8_t* o, size_t room, size_t& got) {
                s.next_out = reinterpret_cast<char*>(o);
                s.avail_out = unsigned(room);
                const unsigned inBefore = s.avail_in;
                const int r = BZ2_bzDecompress(&s);
                got = room - s.avail_out;
                if (r == BZ_STREAM_END)
                    return 1;
                if (r != BZ_OK)
                    return -1;
                // BZ2_bzDecompress answers BZ_OK even when its input has run out, so a cut stream
                // shows as a call that moves nothing.
                return got == 0 && s.avail_in == inBefore ? -1 : 0;
            });
        // Reached after success, error and stop alike, since DecodeInChunks returns its result
        // instead of leaving this method.
        BZ2_bzDecompressEnd(&s);
        return ok;
    }

  private:
    int m_level;
};

// One hasher of the format library; Decompress is never called.
class HashCoder final : public BenchCoder {
  public:
    explicit HashCoder(ComPtr<Hasher> hasher) : m_hasher(std::move(hasher)) {}
    // The output parameter goes unused, so a hash row has no packed size. Empty input skips the
    // loop and yields the digest of nothing.
    bool Compress(const BenchBytes& in, BenchBytes&, const BenchProgress& progress) override {
        if (!m_hasher)
            return false;
        m_hasher->Init();
        for (size_t pos = 0; pos < in.size();) {
            const size_t n = std::min(kChunk, in.size() - pos);
            m_hasher->Update(in.data() + pos, uint32_t(n));
            pos += n;
            if (!progress(pos))
                return false;
        }
        uint8_t digest[256];
        // Tested before Final, which writes a digest of the hasher's own size into the fixed
        // buffer.
        if (m_hasher->GetDigestSize() > sizeof digest)
            return false;
        m_hasher->Final(digest);
        return true;
    }
    bool Decompress(const BenchBytes&, size_t, BenchBytes&, const BenchProgress&) override {
        return false;
    }

  private:
    ComPtr<Hasher> m_hasher;
};

// Copies the arguments into the returned function, so that every measuring thread can call it
// later and get a coder of its own.
template <typename C, typename... A>
std::function<std::unique_ptr<BenchCoder>()> Maker(A... a) {
    return [=] { return std::unique_ptr<BenchCoder>(new C(a...)); };
}

// Uses the steady clock, so that a change of the system time cannot distort a measurement.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

UString Text(uint32_t id) {
    return Texts().Text(id);
}

}  // namespace

// The level stands twice in each row, once for display and once in the factory, and both have to
// be changed together. In a key, the part before a colon names a family and the part after it the
// library, which SelectBenchMethods relies on.
std::vector<BenchMethod> BenchMethods() {
    return {
        {"deflate:zlib", "Deflate (zlib)", 6, true, Maker<ZlibCoder>(6)},
        {"deflate:libdeflate", "Deflate (libdeflate)", 6, false, Maker<LibdeflateCoder>(6)},
        {"deflate:isa-l", "Deflate (ISA-L)", 1, false, Maker<IsalCoder>(1u)},
        {"lzma", "LZMA", 6, false, Maker<LzmaCoder>(lzma_vli(LZMA_FILTER_LZMA1), 6u)},
        {"lzma2", "LZMA2", 6, true, Maker<LzmaCoder>(lzma_vli(LZMA_FILTER_LZMA2), 6u)},
        {"zstd", "Zstandard", 3, true, Maker<ZstdCoder>(3)},
        {"bzip2", "BZip2", 9, true, Maker<Bzip2Coder>(9)},
    };
}

std::vector<BenchMethod> BenchHashMethods(const ComPtr<HasherList>& hashers) {
    std::vector<BenchMethod> out;
    if (!hashers)
        return out;
    for (uint32_t i = 0; i < hashers->GetNumHashers(); i++) {
        PropVariant v;
        UString name;
        // A hasher without a readable name cannot be selected or shown, so it is left out.
        if (hashers->GetHasherProp(i, kHasherPropName, &v) != S_OK || !v.GetText(name))
            continue;
        BenchMethod m;
        m.shown = UToUtf8(name);
        m.key = UToUtf8(LowerCase(name));
        m.inDefaultSet = m.key == "crc32" || m.key == "sha256";
        m.hash = true;
        // Keeps its own ComPtr to the list and the index by value, because it runs on the
        // measuring threads, long after this loop. A hasher that cannot be created becomes a null
        // one, which HashCoder reports as a failed Compress.
        m.make = [hashers, i] {
            ComPtr<Hasher> h;
            if (hashers->CreateHasher(i, h.Out()) != S_OK)
                h = nullptr;
            return std::unique_ptr<BenchCoder>(new HashCoder(h));
        };
        out.push_back(std::move(m));
    }
    return out;
}

bool SelectBenchMethods(UStringView spec, std::vector<BenchMethod>& out, UString& unknown,
                        std::vector<BenchMethod> hashes) {
    out.clear();
    std::vector<BenchMethod> all = BenchMethods();
    for (BenchMethod& h : hashes) all.push_back(std::move(h));
    if (spec.empty() || spec == u"*") {
        for (BenchMethod& m : all)
            if (spec == u"*" || m.inDefaultSet)
                out.push_back(std::move(m));
        return true;
    }
    // Marks rows instead of collecting them, so that a method named twice is run once and the
    // result follows the table's order: zstd,deflate gives the three Deflate rows and then zstd.
    std::vector<bool> taken(all.size());
    size_t start = 0;
    // The test is <= so that a trailing comma yields one more, empty name; it matches no key, and
    // zstd, is refused as unknown.
    while (start <= spec.size()) {
        size_t end = spec.find(u',', start);
        if (end == UStringView::npos)
            end = spec.size();
        const std::string name = UToUtf8(LowerCase(UString(spec.substr(start, end - start))));
        bool found = false;
        for (size_t i = 0; i < all.size(); i++) {
            const std::string& key = all[i].key;
            // A full key or the family before the colon: deflate takes deflate:zlib and its
            // siblings, while lzma does not take lzma2, whose next character is 2.
            if (key == name ||
                (key.size() > name.size() && key.compare(0, name.size(), name) == 0 &&
                 key[name.size()] == ':')) {
                taken[i] = true;
                found = true;
            }
        }
        if (!found) {
            unknown = Utf8ToU(name);
            return false;
        }
        start = end + 1;
    }
    for (size_t i = 0; i < all.size(); i++)
        if (taken[i])
            out.push_back(std::move(all[i]));
    return true;
}

uint32_t BenchAllowedCpus() {
    return UsableCores();
}

BenchBytes BenchGeneratedData(size_t size) {
    // Words of two to four syllables from a fixed pseudo-random sequence, a few thousand of
    // them, drawn with a skew towards the short list of frequent ones as in prose, with
    // punctuation, capitals, numbers and line breaks.
    static const char* const kSyllables[] = {
        "an", "ar", "be", "ca", "de", "di", "el", "en", "er", "fo", "ga", "he", "in", "is",
        "ka", "la", "le", "ma", "me", "mo", "na", "ne", "no", "or", "pa", "pe", "ra", "re",
        "ri", "ro", "sa", "se", "so", "st", "ta", "te", "th", "ti", "to", "un", "ve", "wi"};
    constexpr size_t kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];
    // The fixed seed makes the same size give the same bytes in every run, so results can be
    // compared.
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        // Drops the low bits, which repeat after short periods in a generator that wraps at a
        // power of two.
        return x >> 8;
    };
    std::vector<std::string> words(4096);
    for (std::string& w : words) {
        const uint32_t n = 1 + next() % 3;
        // Counts up to and including n, so n from 1 to 3 gives two to four syllables.
        for (uint32_t i = 0; i <= n; i++) w += kSyllables[next() % kSyllableCount];
    }
    BenchBytes out;
    out.reserve(size);
    bool capital = true;
    uint32_t column = 0;
    while (out.size() < size) {
        // Squaring a uniform number in [0, 1) favours the front of the list.
        const double u = double(next() % 65536) / 65536.0;
        // The cube maps u = 0.5 to word 512 of 4096, so half of the draws come from the first
        // eighth of the list. As u stays below 1, the index stays in range.
        std::string w = words[size_t(u * u * u * double(words.size()))];
        if (next() % 40 == 0)
            w = std::to_string(next() % 10000);
        if (capital)
            w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
        const uint32_t r = next() % 100;
        capital = r < 7;
        // Out of 100 values, 0 to 6 end a sentence and make the next word start with a capital, 7
        // to 11 add a comma, and the rest add a space.
        w += r < 7 ? ". " : r < 12 ? ", " : " ";
        column += uint32_t(w.size());
        if (column > 72) {
            // Every word ends in a space at this point, so the line break replaces it and the
            // length stays the same.
            w.back() = '\n';
            column = 0;
        }
        for (const char c : w) {
            // Cuts the last word where needed, so that exactly size bytes come out.
            if (out.size() == size)
                break;
            out.push_back(uint8_t(c));
        }
    }
    return out;
}

// m_rows takes its length from the member m_methods, since the parameter has been moved from by
// then; m_methods therefore has to be declared before m_rows.
BenchmarkRun::BenchmarkRun(std::vector<BenchMethod> methods, std::shared_ptr<const BenchBytes> data,
                           BenchOptions options)
    : m_methods(std::move(methods)),
      m_data(std::move(data)),
      m_options(options),
      m_rows(m_methods.size()) {
    // RunMethod reads results[0] and builds a barrier for this count, so it needs at least one
    // thread.
    m_options.threads = std::max(1u, m_options.threads);
}

// Joins the worker first, because destroying a std::thread that is still joinable ends the
// program.
BenchmarkRun::~BenchmarkRun() {
    Stop();
}

// Does nothing until an earlier run has been joined by Wait or Stop, even if its work is over.
// Rows are not cleared, so a restart continues the averages and keeps skipping failed methods.
// onRowDone has to be set before this call, as the worker reads it without a lock.
void BenchmarkRun::Start() {
    if (m_worker.joinable())
        return;
    m_stop = false;
    m_finished = false;
    m_worker = std::thread([this] { Work(); });
}

void BenchmarkRun::RequestStop() {
    m_stop = true;
}

// Blocks until the coders notice the flag at their next progress call. Not to be called from
// onRowDone, which runs on the worker: a thread cannot join itself.
void BenchmarkRun::Stop() {
    RequestStop();
    Wait();
}

void BenchmarkRun::Wait() {
    if (m_worker.joinable())
        m_worker.join();
}

std::vector<BenchRowStatus> BenchmarkRun::Status() const {
    std::lock_guard guard(m_lock);
    // The live figure goes into this copy, so m_rows keeps the results of finished steps.
    std::vector<BenchRowStatus> rows = m_rows;
    if (m_stepRow < rows.size() && rows[m_stepRow].running) {
        // Until the step has done some work, the figure of the last pass stays.
        const double t = Seconds(m_stepStart);
        if (t > 0 && m_stepBytes.load() > 0) {
            // The bytes of all threads together, in millions per second: 400,000,000 bytes after 2
            // seconds show as 200 MB/s.
            const double speed = double(m_stepBytes.load()) / t / 1e6;
            (m_stepCompress ? rows[m_stepRow].compress : rows[m_stepRow].decompress).current =
                speed;
        }
    }
    return rows;
}

void BenchmarkRun::Work() {
    // With passes at 0 the loop runs until a stop is requested or every method has failed; any
    // notices the second case.
    for (uint32_t pass = 0; m_options.passes == 0 || pass < m_options.passes; pass++) {
        m_pass = pass + 1;
        bool any = false;
        for (size_t row = 0; row < m_methods.size() && !m_stop; row++) {
            if (m_rows[row].error != BenchError::None)
                continue;  // m_rows is written only on this thread
            any = true;
            RunMethod(row);
            if (!m_stop && onRowDone) {
                BenchRowStatus done;
                {
                    // The row is copied under the lock and the callback runs without it, so the
                    // callback can call Status without waiting for itself.
                    std::lock_guard guard(m_lock);
                    done = m_rows[row];
                }
                onRowDone(row, done);
            }
        }
        if (m_stop || !any)
            break;
    }
    m_finished = true;
}

void BenchmarkRun::RunMethod(size_t row) {
    const BenchMethod& method = m_methods[row];
    const BenchBytes& data = *m_data;
    const uint32_t threads = m_options.threads;
    const double seconds = m_options.secondsPerStep;
    struct PerThread {
        double compress = 0, decompress = 0;  // MB/s
        size_t packed = 0;
        BenchError error = BenchError::None;
    };
    // Each thread writes just its own entry. The entries are read together at the barrier, when
    // all threads have arrived, and after the joins, so they need no lock.
    std::vector<PerThread> results(threads);
    std::atomic<bool> failed{false};

    // Row, direction, byte count and start time change together under the lock, so that Status
    // does not divide the bytes of one step by the time of another.
    auto beginStep = [&](bool compress) {
        std::lock_guard guard(m_lock);
        m_stepRow = row;
        m_stepCompress = compress;
        m_stepBytes = 0;
        m_stepStart = std::chrono::steady_clock::now();
        m_rows[row].running = true;
    };
    beginStep(true);
    // Every thread ends compressing before any starts decompressing, so that the two
    // figures do not mix; the last one to arrive switches the live figure over.
    std::barrier sync(std::ptrdiff_t(threads), [&]() noexcept {
        // The barrier's completion function must be noexcept, and an exception leaving it would
        // end the program, so it is swallowed here.
        try {
            double c = 0;
            for (const PerThread& p : results) c += p.compress;
            // beginStep takes m_lock itself, so it has to return before the guard below; the other
            // order would lock it twice on one thread.
            beginStep(false);
            std::lock_guard guard(m_lock);
            if (!failed && !m_stop)
                m_rows[row].compress.current = c;
        } catch (...) {
        }
    });

    auto body = [&](uint32_t t) {
        PerThread& mine = results[t];
        std::unique_ptr<BenchCoder> coder;
        BenchBytes packed, back;
        // Whole rounds until the step's time has passed; 0 when stopped or failed.
        auto measure = [&](bool compress) -> double {
            uint64_t rounds = 0;
            const auto start = std::chrono::steady_clock::now();
            do {
                size_t last = 0;
                const BenchProgress progress = [&](size_t done) {
                    // Coders report a running total, and the difference is what gets added: totals
                    // of 262,144 and 524,288 add 262,144 each. Both directions count unpacked
                    // bytes, so their speeds are comparable.
                    m_stepBytes += done - last;
                    last = done;
                    // Relaxed loads are enough, since the flags just end the work and no other
                    // data is read on their strength.
                    return !m_stop.load(std::memory_order_relaxed) &&
                           !failed.load(std::memory_order_relaxed);
                };
                const bool ok = compress ? coder->Compress(data, packed, progress)
                                         : coder->Decompress(packed, data.size(), back, progress);
                // Comes before the test of ok, because a coder also returns false when progress
                // told it to stop, and that must not be recorded as an error of the method.
                if (m_stop || failed)
                    return 0;
                if (!ok) {
                    mine.error = compress ? BenchError::Compress : BenchError::Decompress;
                    failed = true;
                    return 0;
                }
                rounds++;
            } while (Seconds(start) < seconds);
            // Divides by the time really spent, not the time asked for: four rounds of 16,777,216
            // bytes in 1.2 s give about 55.9 MB/s.
            return double(data.size()) * double(rounds) / Seconds(start) / 1e6;
        };
        try {
            // Made before measure takes its start time, so setting up the coder is not counted.
            coder = method.make();
            mine.compress = measure(true);
            // packed still holds the last round's output, which the decompression step below
            // reads.
            mine.packed = packed.size();
        } catch (...) {
            mine.error = BenchError::Compress;
            failed = true;
        }
        // Reached after a failure too, because the catch above ends the exception: a thread that
        // skipped the barrier would leave the others waiting.
        sync.arrive_and_wait();
        if (failed || m_stop || method.hash)
            return;
        try {
            mine.decompress = measure(false);
            // Checks the last round's output once, outside the timed part, so the comparison does
            // not lower the figure.
            if (!failed && !m_stop && back != data) {
                mine.error = BenchError::WrongData;
                failed = true;
            }
        } catch (...) {
            mine.error = BenchError::Decompress;
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (uint32_t t = 0; t < threads; t++) {
        try {
            pool.emplace_back(body, t);
        } catch (...) {
            // A thread the system refused: its place at the barrier is given up so that
            // the others do not wait for it, and the method fails.
            results[t].error = BenchError::Compress;
            failed = true;
            // Counts as arrived for this phase and lowers the number expected later. With 8
            // planned threads and one refused, the barrier opens when the other 7 arrive.
            sync.arrive_and_drop();
        }
    }
    // The threads use results, sync and other locals by reference, so they have to end before this
    // method does.
    for (std::thread& th : pool) th.join();

    std::lock_guard guard(m_lock);
    BenchRowStatus& r = m_rows[row];
    r.running = false;
    // Matches no row, so Status shows no live figure until the next beginStep.
    m_stepRow = SIZE_MAX;
    for (const PerThread& p : results)
        if (p.error != BenchError::None) {
            // The first error in thread order stands for the row; the averages of earlier passes
            // stay as they are.
            r.error = p.error;
            return;
        }
    // A stopped step has measured zeros or parts of a step, which must not enter the average.
    if (m_stop)
        return;
    double c = 0, d = 0;
    for (const PerThread& p : results) {
        // Threads work at the same time, so the speed of the method is the sum of theirs.
        c += p.compress;
        d += p.decompress;
    }
    auto add = [](BenchSpeed& s, double v) {
        s.current = v;
        // Running mean without a stored history: an average of 100 over one pass and a new 120
        // give 110 over two.
        s.average = (s.average * s.passes + v) / (s.passes + 1);
        s.passes++;
    };
    add(r.compress, c);
    if (!method.hash) {
        add(r.decompress, d);
        // Packed size over original size, so 0.25 means a quarter. The first thread's size is
        // enough, as all threads compress the same data with the same settings.
        r.ratio = data.empty() ? 0 : double(results[0].packed) / double(data.size());
    }
}

// On failure error and exitCode are both set; on success exitCode is left alone, so the caller
// gives it its starting value.
bool PrepareBenchmark(const ToolArgs& args, BenchSetup& out, UString& error, int& exitCode) {
    UString unknown;
    // The hashers come from the format library; without it the compression methods are
    // still measured, and a hash method that is asked for by name is unknown.
    ComPtr<FormatRegistry> registry;
    std::vector<BenchMethod> hashes;
    if (StartFormatRegistry(registry) == S_OK && registry)
        hashes = BenchHashMethods(ComPtr<HasherList>(registry.Get()));
    // An unknown method counts as a wrong command line, unlike the file problems below, which make
    // the job fatal.
    if (!SelectBenchMethods(args.benchMethod, out.methods, unknown, std::move(hashes))) {
        error = Text(ToolTextId::BenchUnknownMethod) + u" " + unknown;
        exitCode = kExitBadCommand;
        return false;
    }
    if (!args.paths.empty()) {
        // Just the first path is measured; further ones are ignored.
        std::ifstream in(UToUtf8(args.paths[0]), std::ios::binary);
        auto data = std::make_shared<BenchBytes>();
        if (in) {
            BenchBytes buffer(size_t(1) << 20);
            // The byte count after the comma decides, not the stream's state, because a short
            // final read sets the fail bit although it delivered data. A file of 2.5 MiB is taken
            // as 1, 1 and 0.5 MiB, and a read of 0 bytes then ends the loop.
            while (data->size() < kMaxFileData &&
                       in.read(reinterpret_cast<char*>(buffer.data()),
                               std::streamsize(
                                   std::min<uint64_t>(buffer.size(), kMaxFileData - data->size()))),
                   in.gcount() > 0)
                data->insert(data->end(), buffer.begin(), buffer.begin() + in.gcount());
        }
        // Running into the end of the file also makes the stream test false, so eof tells that
        // normal case from a file that could not be opened or read.
        if (!in && !in.eof()) {
            error = Text(ToolTextId::BenchCannotRead) + u" " + args.paths[0];
            exitCode = kExitFatal;
            return false;
        }
        if (data->empty()) {
            error = Text(ToolTextId::BenchEmptyFile) + u" " + args.paths[0];
            exitCode = kExitFatal;
            return false;
        }
        out.data = std::move(data);
    } else {
        out.data = std::make_shared<BenchBytes>(BenchGeneratedData(kGeneratedSize));
    }
    const uint32_t cpus = BenchAllowedCpus();
    // 0 means all usable processors, and a larger request is cut down: 16 asked for on 8 gives 8.
    out.options.threads = args.threads ? std::min(args.threads, cpus) : cpus;
    out.options.secondsPerStep = args.benchSeconds ? double(args.benchSeconds) : 1.0;
    out.options.passes = 1;
    return true;
}

int RunBenchmark(const ToolArgs& args) {
    BenchSetup setup;
    UString error;
    int code = kExitOk;
    if (!PrepareBenchmark(args, setup, error, code)) {
        std::fprintf(stderr, "ERROR: %s\n", UToUtf8(error).c_str());
        return code;
    }
    // The data pointer is copied, not moved, because its size is still printed below.
    BenchmarkRun run(std::move(setup.methods), setup.data, setup.options);
    std::printf("Threads: %u, data: %zu bytes\n", run.Threads(), setup.data->size());
    std::printf("%-20s %5s %12s %12s %7s\n", "Method", "Level", "Compress", "Decompress", "Ratio");
    std::fflush(stdout);
    bool allOk = true;
    // Called on the worker thread. allOk needs no lock, as it is read after Wait has joined that
    // thread, and the locals captured by reference outlive the run for the same reason.
    run.onRowDone = [&](size_t row, const BenchRowStatus& r) {
        const BenchMethod& m = run.Methods()[row];
        if (r.error != BenchError::None) {
            allOk = false;
            const UString text =
                m.hash ? Text(ToolTextId::BenchHashFailed) : BenchErrorText(r.error);
            std::printf("%-20s %5d  ERROR: %s\n", m.key.c_str(), m.level, UToUtf8(text).c_str());
        } else if (m.hash) {
            // A hash has one direction and no level, so its row has a single speed and no ratio.
            std::printf("%-20s %5s %7.1f MB/s\n", m.key.c_str(), "hash", r.compress.average);
        } else {
            std::printf("%-20s %5d %7.1f MB/s %7.1f MB/s %6.1f%%\n", m.key.c_str(), m.level,
                        r.compress.average, r.decompress.average, r.ratio * 100);
        }
        // Shows each row as soon as it is done, also when stdout is a pipe and would otherwise be
        // buffered.
        std::fflush(stdout);
    };
    run.Start();
    run.Wait();
    return allOk ? kExitOk : kExitFatal;
}

UString BenchErrorText(BenchError error) {
    switch (error) {
        case BenchError::None:
            return {};
        case BenchError::Compress:
            return Text(ToolTextId::BenchCompressFailed);
        case BenchError::Decompress:
            return Text(ToolTextId::BenchDecompressFailed);
        case BenchError::WrongData:
            return Text(ToolTextId::BenchWrongData);
    }
    return {};
}
