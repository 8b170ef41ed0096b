// Runs the zip directory parser over arbitrary bytes and reads every property it offers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/zip/ZipDir.h"

namespace {

class MemorySource final : public ZipByteSource {
  public:
    MemorySource(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool ReadAt(uint64_t pos, void* data, size_t size) override {
        // Comparing size with m_n - pos, once pos is known to be in range, avoids the overflow
        // that pos + size could have. A read that would cross the end fails whole, with nothing
        // copied, while 0 bytes at pos == m_n succeed.
        if (pos > m_n || size > m_n - pos)
            return false;
        std::memcpy(data, m_p + pos, size);
        return true;
    }

  private:
    const uint8_t* m_p;
    size_t m_n;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source(data, size);
    ZipDir dir;
    if (dir.Parse(source, size) != ZipDir::Status::Ok)
        return 0;
    size_t sink = dir.ArchiveComment().size() + dir.PhySize();
    std::vector<char16_t> paths;
    for (const ZipItem& item : dir.Items()) {
        sink += dir.Path(item).size() + dir.Comment(item).size();
        // The vector is not cleared between items, so it gathers the paths of the whole directory
        // and its size is added once after the loop.
        dir.AppendPath(item, paths);
        sink += dir.IsDir(item) + dir.Attributes(item) + dir.PosixMode(item);
        for (int which = 0; which < 3; ++which) {
            FileTime t;
            // t is read only when Time returns true.
            if (dir.Time(item, which, t))
                sink += size_t(t.ticks);
        }
    }
    sink += paths.size();
    volatile size_t keep = sink;
    (void)keep;
    return 0;
}
