// tn_archive_list LIBRARY_FOLDER ARCHIVE [repeat]
// Opens the archive through the format library, builds the tree, sorts the root
// listing by name and prints the best wall time of the repeats in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>

#include "agent/ArchiveFolder.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY_FOLDER ARCHIVE [repeat]\n", argv[0]);
        return 2;
    }
    auto reg = MakeCom<FormatRegistry>();
    FormatRegistryOptions o;
    o.programFolder = Utf8ToU(argv[1]);
    if (reg->Load(o) != S_OK || reg->Formats().empty()) {
        std::fprintf(stderr, "cannot load the format library\n");
        return 1;
    }
    const int repeat = argc > 3 ? std::atoi(argv[3]) : 3;
    double best = 1e30, bestOpen = 0, bestTree = 0;
    size_t shown = 0;
    for (int r = 0; r < repeat; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        auto agent = MakeCom<ArchiveAgent>();
        agent->SetRegistry(reg);
        UString type;
        if (agent->Open(nullptr, Utf8ToU(argv[2]), u"", nullptr, type) != S_OK) {
            std::fprintf(stderr, "cannot open the archive\n");
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        ComPtr<ArchiveFolder> root;
        if (agent->OpenRootFolder(root) != S_OK || root->Reload() != S_OK)
            return 1;
        const auto t2 = std::chrono::steady_clock::now();
        uint32_t n = 0;
        root->ItemCount(&n);
        std::vector<uint32_t> order(n);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int d = root->OrderItems(a, b, kpidIsDir, 0);
            return d != 0 ? d < 0 : root->OrderItems(a, b, kpidName, 0) < 0;
        });
        shown = order.size();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        if (ms < best) {
            best = ms;
            bestOpen = std::chrono::duration<double, std::milli>(t1 - t0).count();
            bestTree = std::chrono::duration<double, std::milli>(t2 - t1).count();
        }
    }
    std::printf("%.1f ms (%zu root items; open %.1f ms, tree %.1f ms, sort %.1f ms)\n", best, shown,
                bestOpen, bestTree, best - bestOpen - bestTree);
    return 0;
}
