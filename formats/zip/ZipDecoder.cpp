/*
 * Puts several decompression libraries behind one push interface. Create picks a decoder by zip
 * method, and the caller then calls Decode repeatedly, passing on whatever input was not consumed
 * and collecting what was produced. The library state lives in the decoder between calls, so input
 * and output may be cut at arbitrary points. Library results are folded into four statuses, where
 * Ok can also mean that no progress was possible without more input or output space.
 */
#include "formats/zip/ZipDecoder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

#include "formats/zip/FastInflate.h"
#include "formats/zip/ZipDir.h"

namespace {

using Status = ZipDecoder::Status;

// Copies as much as both buffers allow. Stored data carries no end marker, so End is never
// returned and the caller has to tell the end by the member's size.
class StoreDecoder final : public ZipDecoder {
  public:
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool) override {
        const size_t n = std::min(inSize, outCap);
        std::memcpy(out, in, n);
        consumed = produced = n;
        return Status::Ok;
    }
};

class InflateDecoder final : public ZipDecoder {
  public:
    InflateDecoder() { m_ok = inflateInit2(&m_z, -MAX_WBITS) == Z_OK; }
    ~InflateDecoder() override {
        if (m_ok)
            inflateEnd(&m_z);
    }
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool) override {
        if (!m_ok)
            return Status::MemError;
        m_z.next_in = const_cast<Bytef*>(in);
        m_z.avail_in = uInt(std::min<size_t>(inSize, 1u << 30));
        m_z.next_out = out;
        m_z.avail_out = uInt(std::min<size_t>(outCap, 1u << 30));
        const uInt inBefore = m_z.avail_in, outBefore = m_z.avail_out;
        const int r = inflate(&m_z, Z_NO_FLUSH);
        consumed = inBefore - m_z.avail_in;
        produced = outBefore - m_z.avail_out;
        if (r == Z_STREAM_END)
            return Status::End;
        if (r == Z_OK || r == Z_BUF_ERROR)
            return Status::Ok;
        return r == Z_MEM_ERROR ? Status::MemError : Status::DataError;
    }

  private:
    z_stream m_z{};
    bool m_ok = false;
};

class Bzip2Decoder final : public ZipDecoder {
  public:
    Bzip2Decoder() { m_ok = BZ2_bzDecompressInit(&m_s, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (m_ok)
            BZ2_bzDecompressEnd(&m_s);
    }
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool) override {
        if (!m_ok)
            return Status::MemError;
        m_s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        // The library counts in 32 bits, so one call offers at most 1 GiB; the rest shows up as
        // not consumed and is passed again.
        m_s.avail_in = unsigned(std::min<size_t>(inSize, 1u << 30));
        m_s.next_out = reinterpret_cast<char*>(out);
        m_s.avail_out = unsigned(std::min<size_t>(outCap, 1u << 30));
        const unsigned inBefore = m_s.avail_in, outBefore = m_s.avail_out;
        const int r = BZ2_bzDecompress(&m_s);
        consumed = inBefore - m_s.avail_in;
        produced = outBefore - m_s.avail_out;
        if (r == BZ_STREAM_END)
            return Status::End;
        if (r == BZ_OK)
            return Status::Ok;
        return r == BZ_MEM_ERROR ? Status::MemError : Status::DataError;
    }

  private:
    bz_stream m_s{};
    bool m_ok = false;
};

// Both the zip LZMA method (a 4-byte version and size header, 5 property bytes, then a
// raw LZMA stream) and XZ go through liblzma.
class LzmaDecoder final : public ZipDecoder {
  public:
    // XZ describes itself and can start at once. Zip LZMA has to wait until Decode has gathered
    // the nine header bytes that Start needs.
    LzmaDecoder(bool xz, uint64_t unpackSize, bool eos)
        : m_xz(xz), m_unpackSize(unpackSize), m_eos(eos) {
        if (m_xz) {
            // The memory limit keeps a crafted header from asking for a huge dictionary.
            m_ready = lzma_stream_decoder(&m_s, kMemLimit, LZMA_CONCATENATED) == LZMA_OK;
            m_failed = !m_ready;
        }
    }
    ~LzmaDecoder() override { lzma_end(&m_s); }

    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool finish) override {
        consumed = produced = 0;
        if (m_failed)
            return Status::DataError;
        if (!m_ready) {
            // The header may arrive in pieces: after a first call with 4 bytes, the next takes 5
            // more and leaves the rest of its input to the LZMA stream.
            const size_t take = std::min(inSize, sizeof(m_header) - m_headerLen);
            std::memcpy(m_header + m_headerLen, in, take);
            m_headerLen += take;
            consumed = take;
            in += take;
            inSize -= take;
            if (m_headerLen < sizeof(m_header))
                return finish ? Status::DataError : Status::Ok;
            // Start leaves m_failed unset only when memory ran out, which keeps the two errors
            // apart.
            if (!Start())
                return m_failed ? Status::DataError : Status::MemError;
        }
        m_s.next_in = in;
        m_s.avail_in = inSize;
        m_s.next_out = out;
        m_s.avail_out = outCap;
        // With concatenated XZ streams, liblzma reports the end only under LZMA_FINISH. Once
        // finish was given, later calls must keep it and pass exactly the unconsumed rest, or
        // liblzma reports a usage error.
        const lzma_ret r = lzma_code(&m_s, finish ? LZMA_FINISH : LZMA_RUN);
        // Added to the header bytes taken above: of 100 bytes, 9 go to the header and up to 91 are
        // counted here.
        consumed += inSize - m_s.avail_in;
        produced = outCap - m_s.avail_out;
        switch (r) {
            case LZMA_STREAM_END:
                return Status::End;
            case LZMA_OK:
            // Means only that no progress was possible, so it is not treated as damage; both
            // counts tell the caller.
            case LZMA_BUF_ERROR:
                return Status::Ok;
            case LZMA_MEM_ERROR:
            case LZMA_MEMLIMIT_ERROR:
                return Status::MemError;
            default:
                return Status::DataError;
        }
    }

  private:
    static constexpr uint64_t kMemLimit = uint64_t(1) << 31;

    // Sets up the raw LZMA decoder from the gathered header. On false, m_failed tells bad data
    // from lack of memory.
    bool Start() {
        // m_header: version (2), property size (2), then 5 property bytes.
        const unsigned propSize = m_header[2] | m_header[3] << 8;
        if (propSize != 5) {
            m_failed = true;
            return false;
        }
        lzma_options_lzma* opt = nullptr;
        lzma_filter probe{LZMA_FILTER_LZMA1, nullptr};
        // Allocates the options with malloc, as no allocator is given, so each path after success
        // has to free them.
        if (lzma_properties_decode(&probe, nullptr, m_header + 4, 5) != LZMA_OK) {
            m_failed = true;
            return false;
        }
        opt = static_cast<lzma_options_lzma*>(probe.options);
        // No distance can reach past what was already written, so a dictionary larger than
        // the member is never needed.
        const uint64_t cap = std::max<uint64_t>(m_unpackSize, 4096);
        if (opt->dict_size > cap)
            opt->dict_size = uint32_t(cap);
        if (opt->dict_size > kMemLimit) {
            free(opt);
            m_failed = true;
            return false;
        }
        lzma_filter filters[2];
        // A raw LZMA stream does not state its length; this filter variant accepts it through the
        // options.
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        filters[0].options = opt;
        filters[1].id = LZMA_VLI_UNKNOWN;
        filters[1].options = nullptr;
        opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        if (m_eos) {
            // All bits set means the size is unknown, so only the end marker ends the stream.
            opt->ext_size_low = UINT32_MAX;
            opt->ext_size_high = UINT32_MAX;
        } else {
            // The 64-bit size is split in halves: 5 GiB gives low 0x40000000 and high 1.
            opt->ext_size_low = uint32_t(m_unpackSize);
            opt->ext_size_high = uint32_t(m_unpackSize >> 32);
        }
        const lzma_ret r = lzma_raw_decoder(&m_s, filters);
        // The decoder has taken what it needs from the options by now, whether or not it could be
        // set up.
        free(opt);
        m_ready = r == LZMA_OK;
        if (!m_ready)
            m_failed = r != LZMA_MEM_ERROR;
        return m_ready;
    }

    lzma_stream m_s = LZMA_STREAM_INIT;
    bool m_xz;
    uint64_t m_unpackSize;
    bool m_eos;
    bool m_ready = false;
    bool m_failed = false;
    uint8_t m_header[9] = {};
    size_t m_headerLen = 0;
};

class ZstdDecoder final : public ZipDecoder {
  public:
    ZstdDecoder() : m_d(ZSTD_createDStream()) {
        // Windows beyond 2^27 bytes are refused, which bounds the memory a frame can ask for.
        if (m_d)
            ZSTD_DCtx_setParameter(m_d, ZSTD_d_windowLogMax, 27);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(m_d); }
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool finish) override {
        if (!m_d)
            return Status::MemError;
        // The library advances both positions from 0, so they directly give the bytes consumed and
        // produced.
        ZSTD_inBuffer ib{in, inSize, 0};
        ZSTD_outBuffer ob{out, outCap, 0};
        const size_t r = ZSTD_decompressStream(m_d, &ob, &ib);
        consumed = ib.pos;
        produced = ob.pos;
        if (ZSTD_isError(r))
            return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? Status::MemError
                                                                        : Status::DataError;
        // A member may hold several frames: the stream ends at a frame end that uses up
        // the member's last input.
        return r == 0 && finish && ib.pos == inSize ? Status::End : Status::Ok;
    }

  private:
    ZSTD_DStream* m_d;
};

}  // namespace

std::unique_ptr<ZipDecoder> ZipDecoder::Create(uint16_t method, uint64_t unpackSize, bool lzmaEos) {
    switch (method) {
        case kZipStore:
            return std::make_unique<StoreDecoder>();
        case kZipDeflate:
            return CreateFastInflate(unpackSize);
        case kZipBZip2:
            return std::make_unique<Bzip2Decoder>();
        case kZipLzma:
            return std::make_unique<LzmaDecoder>(false, unpackSize, lzmaEos);
        case kZipXz:
            // The size and marker arguments have no effect here, because only Start reads them and
            // XZ never reaches it.
            return std::make_unique<LzmaDecoder>(true, unpackSize, false);
        case kZipZstd:
        case kZipZstdOld:
            return std::make_unique<ZstdDecoder>();
        default:
            // Callers must check for null before decoding.
            return nullptr;
    }
}
