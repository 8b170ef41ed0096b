// Hashing a 1 GiB file (read and hash, as the command-line tools do) through the hashers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchFixtures.h"
#include "formats/hash/Hashers.h"

namespace {

ComPtr<Hasher> FindHasher(const char16_t* name) {
    ComPtr<HasherList> list;
    ComPtr<Hasher> hasher;
    if (CreateHasherList(list.Out()) != S_OK)
        return hasher;
    for (uint32_t i = 0; i < list->GetNumHashers(); ++i) {
        PROPVARIANT v{};
        list->GetHasherProp(i, kHasherPropName, &v);
        const bool match = v.vt == VT_BSTR && UStringView(v.bstrVal) == UStringView(name);
        PropVariantClear(&v);
        if (match)
            list->CreateHasher(i, hasher.Out());
    }
    return hasher;
}

// The file read with read() in blocks of blockSize. A slow hash wants blocks that stay in
// the cache between read() and the hash (32 KiB, as the checksum command reads); a hash
// that runs at memory speed wants few system calls (1 MiB).
void BM_HashFile(benchmark::State& state, const char16_t* name, size_t blockSize) {
    const std::string path = BenchBigFilePath();
    ComPtr<Hasher> hasher = FindHasher(name);
    if (!hasher) {
        state.SkipWithError("no such hasher");
        return;
    }
    std::vector<uint8_t> buf(blockSize);
    uint64_t total = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        hasher->Init();
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            hasher->Update(buf.data(), uint32_t(n));
            total += uint64_t(n);
        }
        close(fd);
        uint8_t digest[64];
        hasher->Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(total));
}
// The file mapped and fed in 32 KiB updates: the hasher without the copy out of the page
// cache that read() makes.
void BM_HashMapped(benchmark::State& state, const char16_t* name) {
    const std::string path = BenchBigFilePath();
    ComPtr<Hasher> hasher = FindHasher(name);
    if (!hasher) {
        state.SkipWithError("no such hasher");
        return;
    }
    uint64_t total = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const off_t size = lseek(fd, 0, SEEK_END);
        void* map = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        const auto* p = static_cast<const uint8_t*>(map);
        hasher->Init();
        for (off_t at = 0; at < size; at += 32 << 10) {
            const off_t n = std::min<off_t>(32 << 10, size - at);
            hasher->Update(p + at, uint32_t(n));
        }
        uint8_t digest[64];
        hasher->Final(digest);
        benchmark::DoNotOptimize(digest);
        munmap(map, size_t(size));
        total += uint64_t(size);
    }
    state.SetBytesProcessed(int64_t(total));
}

BENCHMARK_CAPTURE(BM_HashFile, SHA256, u"SHA256", 32 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_HashFile, CRC32, u"CRC32", 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_HashFile, XXH64, u"XXH64", 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_HashMapped, SHA256, u"SHA256")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_HashMapped, CRC32, u"CRC32")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_HashMapped, XXH64, u"XXH64")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
