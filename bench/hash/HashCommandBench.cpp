// The checksum command's disk run (walk, read, hash, sums) on the paths given, in a fresh
// process, as a user runs it from the panel: prints the digest texts and the time.
//   tn_bench_hash METHOD THREADS PATH...
// THREADS 0 means one per core. The hashers come from the tn.so beside the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/FormatRegistry.h"
#include "hash/DiskHash.h"

namespace {

class QuietProgress final : public IHashProgress {
  public:
    HRESULT ScanProgress(uint64_t, uint64_t, const UString&) override { return S_OK; }
    HRESULT SetTotal(uint64_t, uint64_t) override { return S_OK; }
    HRESULT SetCurrent(const UString&, uint64_t) override { return S_OK; }
    HRESULT SetCompleted(uint64_t) override { return S_OK; }
    void AddError(const UString& path, HRESULT error) override {
        std::fprintf(stderr, "error %08X: %s\n", unsigned(error), UToUtf8(path).c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s METHOD THREADS PATH...\n", argv[0]);
        return 2;
    }
    auto reg = MakeCom<FormatRegistry>();
    if (reg->Load({}) != S_OK || reg->GetNumHashers() == 0) {
        std::fprintf(stderr, "no hashers (tn.so missing beside the program)\n");
        return 1;
    }
    HashBundle bundle;
    if (bundle.SetMethods(reg.Get(), {Utf8ToU(argv[1])}) != S_OK) {
        std::fprintf(stderr, "unknown method %s\n", argv[1]);
        return 1;
    }
    std::vector<UString> items;
    for (int i = 3; i < argc; ++i) items.push_back(Utf8ToU(argv[i]));
    const auto start = std::chrono::steady_clock::now();
    DiskHashWalk walk(UString(), items, true);
    QuietProgress progress;
    DiskHashOptions o;
    o.threads = unsigned(std::atoi(argv[2]));
    const HRESULT hr = RunDiskHash(walk, UString(), bundle, reg.Get(), progress, o);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (hr != S_OK) {
        std::fprintf(stderr, "failed %08X\n", unsigned(hr));
        return 1;
    }
    for (const HasherState& h : bundle.Hashers())
        std::printf("%s %s %s\n", h.name.c_str(), h.Text(kHashData).c_str(),
                    h.Text(kHashNames).c_str());
    // The breakdown: the walk alone, as the scan pass makes it.
    const auto walkStart = std::chrono::steady_clock::now();
    DiskHashWalk again(UString(), items, true);
    FileInfo info;
    UString rel;
    HRESULT error = S_OK;
    while (again.Next(info, rel, error) != DiskHashWalk::Step::End) {
    }
    const double walkMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - walkStart)
            .count();
    std::printf("files %llu bytes %llu ms %.1f (walk alone %.1f ms)\n",
                (unsigned long long)bundle.numFiles, (unsigned long long)bundle.filesSize, ms,
                walkMs);
    return 0;
}
