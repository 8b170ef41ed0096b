#include "formats/zip/FastInflate.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Status = ZipDecoder::Status;

// Members up to this size are decoded in one call (input and output held in memory).
constexpr uint64_t kWholeLimit = uint64_t(8) << 20;

class IsalInflateDecoder final : public ZipDecoder {
  public:
    // Not value-initialised: the state is large, and the init call sets what it needs.
    IsalInflateDecoder() : m_state(new inflate_state) {
        isal_inflate_init(m_state.get());
        m_state->crc_flag = ISAL_DEFLATE;
    }
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool) override {
        inflate_state& s = *m_state;
        consumed = produced = 0;
        if (s.block_state == ISAL_BLOCK_FINISH)
            return Status::End;
        s.next_in = const_cast<uint8_t*>(in);
        s.avail_in = uint32_t(std::min<size_t>(inSize, 1u << 30));
        s.next_out = out;
        s.avail_out = uint32_t(std::min<size_t>(outCap, 1u << 30));
        const uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
        const int r = isal_inflate(&s);
        consumed = inBefore - s.avail_in;
        produced = outBefore - s.avail_out;
        if (r < 0)
            return Status::DataError;
        return s.block_state == ISAL_BLOCK_FINISH ? Status::End : Status::Ok;
    }

  private:
    std::unique_ptr<inflate_state> m_state;
};

// Gathers the member's input, decodes it in one call once the input is complete, then
// hands the output out piece by piece.
class WholeInflateDecoder final : public ZipDecoder {
  public:
    explicit WholeInflateDecoder(uint64_t unpackSize) : m_size(size_t(unpackSize)) {}
    Status Decode(const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out, size_t outCap,
                  size_t& produced, bool finish) override {
        consumed = produced = 0;
        if (!m_decoded) {
            if (m_inLen + inSize > kWholeLimit * 2)
                return Status::DataError;  // far more input than such a member needs
            if (m_in.size() < m_inLen + inSize)
                m_in.resize(m_inLen + inSize);
            std::memcpy(m_in.data() + m_inLen, in, inSize);
            m_inLen += inSize;
            consumed = inSize;
            if (!finish)
                return Status::Ok;
            thread_local std::unique_ptr<libdeflate_decompressor,
                                         void (*)(libdeflate_decompressor*)>
                d(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
            if (!d)
                return Status::MemError;
            if (m_out.size() < m_size)
                m_out.resize(m_size);
            size_t inUsed = 0;
            const libdeflate_result r = libdeflate_deflate_decompress_ex(
                d.get(), m_in.data(), m_inLen, m_out.data(), m_size, &inUsed, &m_outLen);
            if (r != LIBDEFLATE_SUCCESS)
                return Status::DataError;
            m_decoded = true;
        }
        const size_t n = std::min(outCap, m_outLen - m_pos);
        std::memcpy(out, m_out.data() + m_pos, n);
        m_pos += n;
        produced = n;
        return m_pos == m_outLen ? Status::End : Status::Ok;
    }

  private:
    // Kept per thread (one member is decoded at a time on a thread): fresh buffers of
    // this size come from mmap and cost page faults for every member.
    static thread_local std::vector<uint8_t> m_in, m_out;
    size_t m_size;
    size_t m_inLen = 0, m_outLen = 0, m_pos = 0;
    bool m_decoded = false;
};

thread_local std::vector<uint8_t> WholeInflateDecoder::m_in, WholeInflateDecoder::m_out;

}  // namespace

std::unique_ptr<ZipDecoder> CreateFastInflate(uint64_t unpackSize) {
    if (unpackSize > 0 && unpackSize <= kWholeLimit)
        return std::make_unique<WholeInflateDecoder>(unpackSize);
    return std::make_unique<IsalInflateDecoder>();
}
