// Runs the tar header scanner over arbitrary bytes and reads every item it lists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/Com.h"
#include "formats/TarScanner.h"

namespace {

class MemoryStream final : public ComObject<IInStream> {
  public:
    MemoryStream(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // Reads near the end come up short: with 600 bytes and the position at 512, a request for
        // 512 copies 88, and the next one gives 0, still with S_OK.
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
    const uint8_t* m_p;
    size_t m_n;
    uint64_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = MakeCom<MemoryStream>(data, size);
    ItemTable table;
    uint64_t phySize = 0;
    // Starts as Fallback, so the table is read only if the scan itself reports Done.
    TarScan result = TarScan::Fallback;
    if (ScanTarHeaders(stream.Get(), nullptr, table, phySize, result) != S_OK ||
        result != TarScan::Done)
        return 0;
    size_t sink = size_t(phySize);
    for (const ItemRecord& r : table.items) {
        // Offsets and lengths come straight from the scan, so these lookups exercise each pair it
        // stored, with no exception for items that have no link target.
        sink += table.Text(r.pathOffset, r.pathLength).size();
        sink += table.Text(r.linkOffset, r.linkLength).size();
        if (r.user)
            sink += table.Name(r.user).size();
        if (r.group)
            sink += table.Name(r.group).size();
        // Only the two numbers are used; the item's data is not read.
        sink += size_t(r.dataOffset + r.size);
    }
    volatile size_t keep = sink;
    (void)keep;
    return 0;
}
