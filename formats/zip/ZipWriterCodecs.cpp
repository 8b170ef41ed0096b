/*
 * Wraps zlib, bzip2, liblzma and zstd behind one streaming interface: a member goes in piece by
 * piece and packed bytes come back through a callback. CreateZipEncoder picks the class for the
 * method, and Started turns an encoder whose constructor failed into null, so Code runs on a
 * library state that was set up. Code has to be called in data order with finish set on the last
 * call alone, because that call writes the end of the stream. The memory estimate uses the same
 * level mapping as the encoders.
 */
#include "formats/zip/ZipWriterCodecs.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the memory estimates
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <vector>

#include "formats/zip/ZipDir.h"

namespace {

// Upper bound of the LZMA and XZ output buffer, 1 MiB; ZipEncoderMemory adds the same amount to
// liblzma's own figure.
constexpr size_t kOutChunk = 1 << 20;

class DeflateEncoder final : public ZipEncoder {
  public:
    explicit DeflateEncoder(int level) {
        // Negative window bits make zlib write raw deflate data with a 32 KiB window and no zlib
        // header or checksum, the form a zip member holds.
        m_ok = deflateInit2(&m_z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateEncoder() override {
        if (m_ok)
            deflateEnd(&m_z);
    }
    bool Ok() const { return m_ok; }
    HRESULT Code(const uint8_t* data, size_t size, bool finish, const ZipEmit& emit) override {
        // zlib takes at most 4 GiB per call.
        do {
            // A final call with 2.5 GiB runs as 1, 1 and 0.5 GiB, and last is true just for the
            // third, so the stream isn't ended early. An empty final call still makes one pass,
            // which writes the end of the stream.
            const size_t part = std::min<size_t>(size, 1u << 30);
            const bool last = finish && part == size;
            m_z.next_in = const_cast<uint8_t*>(data);
            m_z.avail_in = uInt(part);
            do {
                m_z.next_out = m_out;
                m_z.avail_out = sizeof(m_out);
                // Z_BUF_ERROR is no failure here: when the output filled the buffer exactly, the
                // extra round may find nothing to do and return it.
                if (deflate(&m_z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
                    return E_FAIL;
                const size_t produced = sizeof(m_out) - m_z.avail_out;
                if (produced)
                    TN_RINOK(emit(m_out, produced));
            } while (m_z.avail_out == 0);
            data += part;
            size -= part;
        } while (size > 0);
        return S_OK;
    }

  private:
    z_stream m_z{};
    bool m_ok = false;
    uint8_t m_out[1 << 16];
};

class Bzip2Encoder final : public ZipEncoder {
  public:
    Bzip2Encoder(int level, uint64_t size) {
        // A smaller block changes nothing for a member that fits in it, and readers then
        // need less memory for it.
        int blocks = std::clamp(level, 1, 9);
        // A member of 250,000 bytes at level 9 gets 250000 / 100000 + 1 = 3, so 300 kB blocks
        // instead of 900 kB. The + 1 gives an empty member 1, the least bzip2 accepts.
        if (size != UINT64_MAX)
            blocks = int(std::min<uint64_t>(uint64_t(blocks), size / 100000 + 1));
        m_ok = BZ2_bzCompressInit(&m_s, blocks, 0, 30) == BZ_OK;
    }
    ~Bzip2Encoder() override {
        if (m_ok)
            BZ2_bzCompressEnd(&m_s);
    }
    bool Ok() const { return m_ok; }
    HRESULT Code(const uint8_t* data, size_t size, bool finish, const ZipEmit& emit) override {
        do {
            const size_t part = std::min<size_t>(size, 1u << 30);
            const bool last = finish && part == size;
            m_s.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
            m_s.avail_in = unsigned(part);
            for (;;) {
                m_s.next_out = reinterpret_cast<char*>(m_out);
                m_s.avail_out = sizeof(m_out);
                const int r = BZ2_bzCompress(&m_s, last ? BZ_FINISH : BZ_RUN);
                if (r < 0)
                    return r == BZ_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
                const size_t produced = sizeof(m_out) - m_s.avail_out;
                if (produced)
                    TN_RINOK(emit(m_out, produced));
                // A running call may stop once the input is taken, since bytes bzip2 still holds
                // come out in a later call. A finishing call has to go on until BZ_STREAM_END, or
                // the tail would be lost.
                if (last ? r == BZ_STREAM_END : m_s.avail_in == 0)
                    break;
            }
            data += part;
            size -= part;
        } while (size > 0);
        return S_OK;
    }

  private:
    bz_stream m_s{};
    bool m_ok = false;
    uint8_t m_out[1 << 16];
};

/// LZMA (zip method 14: a version and property header, then a raw stream with the end
/// marker) and XZ (a whole .xz stream) through liblzma.
class LzmaEncoder final : public ZipEncoder {
  public:
    // A member of 5,000 bytes gets a 9,096-byte output buffer rather than 1 MiB; larger output
    // just takes more rounds in Code. Each early return leaves m_ok false.
    LzmaEncoder(bool xz, const ZipEncoderSettings& st)
        : m_out(size_t(
              std::min<uint64_t>(kOutChunk, st.size == UINT64_MAX ? kOutChunk : st.size + 4096))) {
        lzma_options_lzma opt{};
        if (lzma_lzma_preset(&opt, uint32_t(std::clamp(st.level, 1, 9))))
            return;
        // No match reaches further back than the member's start.
        if (st.size != UINT64_MAX)
            opt.dict_size = uint32_t(
                std::clamp<uint64_t>(st.size, LZMA_DICT_SIZE_MIN, uint64_t(opt.dict_size)));
        lzma_filter filters[2] = {{xz ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, &opt},
                                  {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret r;
        if (!xz) {
            // LZMA_FILTER_LZMA1 always ends with the end marker.
            m_head[0] = LZMA_VERSION_MAJOR;
            m_head[1] = LZMA_VERSION_MINOR;
            // The property length 5, low byte first. With two version bytes before it and five
            // property bytes after it, the header fills the nine bytes of m_head.
            m_head[2] = 5;
            m_head[3] = 0;
            if (lzma_properties_encode(&filters[0], m_head + 4) != LZMA_OK)
                return;
            m_headLeft = true;
            r = lzma_raw_encoder(&m_s, filters);
        } else if (st.threads > 1 &&
                   (st.size == UINT64_MAX || st.size > 4 * uint64_t(opt.dict_size))) {
            // With the 8 MiB dictionary of preset 6, a member of known size comes here when it is
            // larger than 32 MiB, enough to fill four blocks.
            lzma_mt mt{};
            mt.threads = std::min<uint32_t>(st.threads, lzma_cputhreads() ? lzma_cputhreads() : 1);
            mt.filters = filters;
            mt.check = LZMA_CHECK_CRC64;
            // Blocks of one dictionary (liblzma's default is three): a member of a few
            // dictionaries still spreads over several threads, for about 1 % in size.
            mt.block_size = std::max<uint64_t>(opt.dict_size, 1u << 20);
            // Fewer threads rather than more memory than a few hundred MiB per member.
            while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > (uint64_t(1) << 30))
                --mt.threads;
            r = lzma_stream_encoder_mt(&m_s, &mt);
        } else {
            r = lzma_stream_encoder(&m_s, filters, LZMA_CHECK_CRC64);
        }
        m_ok = r == LZMA_OK;
    }
    // lzma_end accepts a stream that was merely initialised, so no test of m_ok is needed.
    ~LzmaEncoder() override { lzma_end(&m_s); }
    bool Ok() const { return m_ok; }
    HRESULT Code(const uint8_t* data, size_t size, bool finish, const ZipEmit& emit) override {
        if (m_headLeft) {
            m_headLeft = false;
            TN_RINOK(emit(m_head, sizeof(m_head)));
        }
        m_s.next_in = data;
        m_s.avail_in = size;
        for (;;) {
            m_s.next_out = m_out.data();
            m_s.avail_out = m_out.size();
            const lzma_ret r = lzma_code(&m_s, finish ? LZMA_FINISH : LZMA_RUN);
            if (r != LZMA_OK && r != LZMA_STREAM_END)
                return r == LZMA_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
            const size_t produced = m_out.size() - m_s.avail_out;
            if (produced)
                TN_RINOK(emit(m_out.data(), produced));
            // A full output buffer may mean that more is waiting, so a running call goes round
            // again until space is left over. A finishing call ends at LZMA_STREAM_END, when the
            // end marker or the .xz footer is out.
            if (finish ? r == LZMA_STREAM_END : m_s.avail_in == 0 && m_s.avail_out != 0)
                break;
        }
        return S_OK;
    }

  private:
    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_ok = false;
    uint8_t m_head[9] = {};
    bool m_headLeft = false;
    std::vector<uint8_t> m_out;
};

class ZstdEncoder final : public ZipEncoder {
  public:
    explicit ZstdEncoder(const ZipEncoderSettings& st) : m_c(ZSTD_createCCtx()) {
        if (!m_c)
            return;
        if (ZSTD_isError(
                ZSTD_CCtx_setParameter(m_c, ZSTD_c_compressionLevel, ZipZstdLevel(st.level))))
            return;
        // zstd checks the pledged size when the frame ends, so Code fails if the pieces don't add
        // up to st.size.
        if (st.size != UINT64_MAX)
            (void)ZSTD_CCtx_setPledgedSrcSize(m_c, st.size);
        // Workers where the library has them; a library without gives an error: one thread.
        if (st.threads > 1 && st.size == UINT64_MAX)
            (void)ZSTD_CCtx_setParameter(m_c, ZSTD_c_nbWorkers,
                                         int(std::min<uint32_t>(st.threads, 64)));
        m_ok = true;
    }
    ~ZstdEncoder() override { ZSTD_freeCCtx(m_c); }
    bool Ok() const { return m_ok; }
    HRESULT Code(const uint8_t* data, size_t size, bool finish, const ZipEmit& emit) override {
        ZSTD_inBuffer in{data, size, 0};
        for (;;) {
            ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
            const size_t r =
                ZSTD_compressStream2(m_c, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(r))
                return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_OUTOFMEMORY
                                                                            : E_FAIL;
            if (out.pos)
                TN_RINOK(emit(m_out.data(), out.pos));
            // With ZSTD_e_end, r tells how much is left to flush, so 0 means the frame is
            // complete. Otherwise the end of the input is enough, and what zstd still buffers
            // comes out later.
            if (finish ? r == 0 : in.pos == in.size)
                break;
        }
        return S_OK;
    }

  private:
    ZSTD_CCtx* m_c;
    bool m_ok = false;
    std::vector<uint8_t> m_out = std::vector<uint8_t>(ZSTD_CStreamOutSize());
};

// Passes a new encoder on as the base type, or destroys it when its library didn't start; the
// destructors cope with such a half-made object.
template <class T>
std::unique_ptr<ZipEncoder> Started(std::unique_ptr<T> e) {
    if (!e->Ok())
        return nullptr;
    return e;
}

}  // namespace

// Has to list the same methods as the switch in CreateZipEncoder.
bool ZipWriterOffers(uint16_t method) {
    return method == kZipDeflate || method == kZipBZip2 || method == kZipLzma || method == kZipXz ||
           method == kZipZstd;
}

// Null covers a method without a case as well as a failed start or allocation; ZipWriterOffers
// tells the first apart. Level 0 acts as level 1 for each method.
std::unique_ptr<ZipEncoder> CreateZipEncoder(const ZipEncoderSettings& settings) {
    try {
        switch (settings.method) {
            case kZipDeflate:
                return Started(std::make_unique<DeflateEncoder>(std::clamp(settings.level, 1, 9)));
            case kZipBZip2:
                return Started(std::make_unique<Bzip2Encoder>(settings.level, settings.size));
            case kZipLzma:
                return Started(std::make_unique<LzmaEncoder>(false, settings));
            case kZipXz:
                return Started(std::make_unique<LzmaEncoder>(true, settings));
            case kZipZstd:
                return Started(std::make_unique<ZstdEncoder>(settings));
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint64_t ZipEncoderMemory(const ZipEncoderSettings& st) {
    // An unknown size counts as 1 TiB, above any preset's dictionary, so the clamp below then
    // leaves the dictionary as the preset has it.
    const uint64_t size = st.size == UINT64_MAX ? uint64_t(1) << 40 : st.size;
    switch (st.method) {
        case kZipBZip2:
            // Level 9 gives 7,200,000 + 1,048,576 = 8,248,576 bytes. The member size isn't used,
            // so a small member, which gets smaller blocks, is estimated high.
            return uint64_t(std::clamp(st.level, 1, 9)) * 100000 * 8 + (1u << 20);
        case kZipLzma:
        case kZipXz: {
            lzma_options_lzma opt{};
            if (lzma_lzma_preset(&opt, uint32_t(std::clamp(st.level, 1, 9))))
                return 0;
            opt.dict_size = uint32_t(std::clamp<uint64_t>(size, LZMA_DICT_SIZE_MIN, opt.dict_size));
            const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
            const uint64_t use = lzma_raw_encoder_memusage(filters);
            // UINT64_MAX is liblzma's answer to options it can't use. The 0 returned then means
            // that there is no estimate, not that no memory is needed.
            return use == UINT64_MAX ? 0 : use + kOutChunk;
        }
        case kZipZstd: {
            ZSTD_compressionParameters p =
                ZSTD_getCParams(ZipZstdLevel(st.level), st.size == UINT64_MAX ? 0 : st.size, 0);
            return ZSTD_estimateCCtxSize_usingCParams(p) + ZSTD_CStreamOutSize();
        }
        default:
            return 512u << 10;
    }
}

// The number is ten times the zip specification version, so 46 stands for 4.6.
uint16_t ZipVersionFor(uint16_t method) {
    switch (method) {
        case kZipStore:
            return 10;
        case kZipDeflate:
            return 20;
        case kZipBZip2:
            return 46;
        default:
            return 63;  // LZMA, XZ, Zstd
    }
}

// Level 6 gives 7, and 12 is clamped to 9 and gives 19. The encoder and the memory estimate both
// go through this table, so they agree.
int ZipZstdLevel(int level) {
    static constexpr int kLevels[] = {1, 1, 2, 3, 4, 5, 7, 11, 15, 19};
    return kLevels[std::clamp(level, 0, 9)];
}
