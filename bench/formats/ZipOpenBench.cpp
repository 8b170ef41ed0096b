// Opening a zip of 101 000 entries and reading the path of every item.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "BenchFixtures.h"
#include "base/PropIds.h"
#include "formats/zip/ZipHandler.h"

namespace {

// A plain file stream: the benchmark measures the reader, not an adapter.
class FileStream final : public ComObject<IInStream> {
  public:
    // A failed open leaves -1 in m_fd, which the destructor checks for; the error then surfaces at
    // the first Read.
    explicit FileStream(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileStream() override {
        if (m_fd >= 0)
            close(m_fd);
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        // pread takes the position from m_pos and leaves the descriptor's own offset alone, so the
        // lseek in Seek can look up the file size without disturbing reads.
        const ssize_t n = pread(m_fd, data, size, off_t(m_pos));
        if (n < 0)
            return LastErrnoAsResult();
        m_pos += uint64_t(n);
        if (processed)
            *processed = uint32_t(n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        int64_t base = 0;
        if (origin == kSeekCur)
            base = int64_t(m_pos);
        else if (origin == kSeekEnd)
            base = int64_t(lseek(m_fd, 0, SEEK_END));
        // Seeking is arithmetic on m_pos: in a file of 1000 bytes, -22 from the end gives 978. A
        // position past the end is accepted, and the next Read returns 0 bytes.
        m_pos = uint64_t(base + offset);
        if (newPosition)
            *newPosition = m_pos;
        return S_OK;
    }

  private:
    int m_fd;
    uint64_t m_pos = 0;
};

void BM_ZipOpenAndReadAllPaths(benchmark::State& state) {
    // Resolved before the timed loop, so building the fixture on a first run is not measured.
    const std::string path = BenchZipPath();
    uint64_t chars = 0;
    uint32_t count = 0;
    for (auto _ : state) {
        // A new reader and stream in every iteration make each one parse the directory from the
        // start.
        ComPtr<ArchiveReader> reader;
        if (CreateZipHandler(&ArchiveReader::kIid, reader.OutVoid()) != S_OK) {
            state.SkipWithError("no zip handler");
            return;
        }
        auto stream = MakeCom<FileStream>(path);
        if (reader->Open(stream.Get(), nullptr, nullptr) != S_OK) {
            state.SkipWithError("open failed");
            return;
        }
        reader->GetNumberOfItems(&count);
        for (uint32_t i = 0; i < count; ++i) {
            PROPVARIANT v{};
            reader->GetProperty(i, kpidPath, &v);
            // Summing the lengths uses every path, and DoNotOptimize on the sum keeps that work
            // from being dropped.
            chars += SysStringLen(v.bstrVal);
            // Frees the string of this item; without it each iteration would leak one string per
            // entry.
            PropVariantClear(&v);
        }
    }
    benchmark::DoNotOptimize(chars);
}
BENCHMARK(BM_ZipOpenAndReadAllPaths)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
