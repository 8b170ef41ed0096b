// Reads the solid container header CRCs from arbitrary bytes, plain and gzip-decoded
// through the checkpoint stream (the restart points are exercised by reading backwards).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/Com.h"
#include "formats/CheckpointStream.h"
#include "formats/SolidHeader.h"

namespace {

class MemoryStream final : public ComObject<IInStream> {
  public:
    MemoryStream(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // At or past the end this gives 0 bytes with S_OK, which is how the stream signals its
        // end. Testing m_pos first keeps m_n - m_pos from wrapping.
        const size_t n = m_pos < m_n ? std::min<size_t>(size, m_n - m_pos) : 0;
        if (n)
            std::memcpy(data, m_p + m_pos, n);
        m_pos += n;
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        return SeekWithin(m_pos, m_n, offset, origin, newPosition);
    }

  private:
    // Borrowed, not copied: the fuzzer's buffer has to outlive the stream.
    const uint8_t* m_p;
    size_t m_n;
    uint64_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = MakeCom<MemoryStream>(data, size);
    std::vector<SolidFileCrc> files;
    size_t sink = ReadSolidFileCrcs(stream.Get(), files) ? files.size() : 0;
    auto view = CheckpointStream::ForGzip(stream.Get(), 32u << 10);
    uint64_t decoded = 0;
    if (view->GetSize(&decoded) == S_OK && decoded > 0) {
        uint8_t buf[4096];
        uint32_t got = 0;
        // Middle, start, then last byte. For 10000 decoded bytes the reads begin at 5000, 0 and
        // 9999, so the second has to go back and the third can yield one byte. The test for
        // decoded > 0 keeps decoded - 1 from wrapping.
        for (uint64_t at : {decoded / 2, uint64_t(0), decoded - 1}) {
            if (view->Seek(int64_t(at), kSeekSet, nullptr) == S_OK &&
                view->Read(buf, sizeof(buf), &got) == S_OK && got)
                sink += buf[0];
        }
    }
    // The volatile store keeps the compiler from dropping the sums as unused.
    volatile size_t keep = sink;
    (void)keep;
    return 0;
}
