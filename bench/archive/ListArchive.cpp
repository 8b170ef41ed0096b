// tn_archive_list LIBRARY_FOLDER ARCHIVE
// Lists an archive the way a panel shows it the first time: loads the format library,
// opens the archive, builds the tree and sorts the root listing by name, once, in this
// fresh process (no repeats: a second run in the same process would be warm). Prints the
// time from main to the sorted listing with its parts, and the peak resident memory:
//   main 123.4 ms (library load 10.1, open 80.2, tree 30.0, sort 3.1; 1000 root items) maxrss 20480
//   KiB
// compare_listing.sh times the whole process from outside (exec and the dynamic loader
// included) beside the command-line tools, each in a fresh process on the same core.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "agent/ArchiveFolder.h"

namespace {

/// The peak resident set so far (VmHWM), in KiB.
long PeakKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY_FOLDER ARCHIVE\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(argv[1]);
    if (reg->Load(o) != S_OK || reg->Formats().empty()) {
        std::fprintf(stderr, "cannot load the format library\n");
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const long loadedKiB = PeakKiB();
    auto agent = MakeCom<ArchiveAgent>();
    agent->SetRegistry(reg);
    UString type;
    if (agent->Open(nullptr, Utf8ToU(argv[2]), u"", nullptr, type) != S_OK) {
        std::fprintf(stderr, "cannot open the archive\n");
        return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const long openedKiB = PeakKiB();
    ComPtr<ArchiveFolder> root;
    if (agent->OpenRootFolder(root) != S_OK || root->Reload() != S_OK)
        return 1;
    const auto t3 = std::chrono::steady_clock::now();
    uint32_t n = 0;
    root->ItemCount(&n);
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int d = root->OrderItems(a, b, kpidIsDir, 0);
        return d != 0 ? d < 0 : root->OrderItems(a, b, kpidName, 0) < 0;
    });
    const auto t4 = std::chrono::steady_clock::now();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf(
        "main %.1f ms (library load %.1f, open %.1f, tree %.1f, sort %.1f; %zu root items) "
        "maxrss %ld KiB (peak %ld after the library load, %ld after the open)\n",
        Ms(t4 - t0), Ms(t1 - t0), Ms(t2 - t1), Ms(t3 - t2), Ms(t4 - t3), order.size(), ru.ru_maxrss,
        loadedKiB, openedKiB);
    return 0;
}
