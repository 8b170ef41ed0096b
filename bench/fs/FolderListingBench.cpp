// The listing that a panel's reload runs (folder_disk::ScanFolder: readdir, then one statx
// per entry through the fs seam, spread over up to 4 threads) on a folder of 100 000
// files, beside the plain single-threaded readdir + statx loop that any listing has to
// pay for, in the same run.
//
// Like is compared with like: both sides are pinned to the same cores. On one core the
// reload's threads share it with each other; on 4 cores they spread while the floor loop
// still uses one. The very first listing of each kind in this fresh process is timed and
// printed before the repeats; every benchmark figure after it is a warm repeat in one
// process. The folder's entries are in the kernel's caches throughout (the folder is
// made just before); nothing here measures a cold disk.
//
// The folder is made once under $TMPDIR when the program starts and removed at the end.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include "bench/support/BenchCores.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "folders/PosixCalls.h"
#include "fs/FsOps.h"

namespace {

constexpr int kFiles = 100000;
std::string g_folder;
std::vector<int> g_cpus;

using bench_support::AllowedCpus;
using bench_support::NowNs;

bool MakeFixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tnfs-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return false;
    g_folder = tmpl;
    const int dirFd = ::open(g_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    char name[64];
    for (int i = 0; i < kFiles; i++) {
        std::snprintf(name, sizeof(name), "file-%06d.dat", i);
        const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            ::close(dirFd);
            return false;
        }
        if (i % 10 == 0)
            (void)!::write(fd, name, 8);
        ::close(fd);
    }
    ::close(dirFd);
    return true;
}

// Pins the calling thread (and the threads it starts) to the first `cores` allowed cores.
bool PinTo(size_t cores) {
    return bench_support::PinTo(g_cpus, cores);
}

// What the reload does; returns the total size so the work cannot be dropped.
uint64_t ReloadListing() {
    uint64_t total = 0;
    folder_disk::ScanFolder(g_folder, [&](const folder_disk::ScannedEntry& e) { total += e.size; });
    return total;
}

// readdir, then statx with the reload's flags, one entry after the other.
uint64_t SingleThreadFloor() {
    DIR* dir = ::opendir(g_folder.c_str());
    if (!dir)
        return 0;
    const int dirFd = ::dirfd(dir);
    std::vector<std::string> names;
    while (const dirent* de = ::readdir(dir))
        if (de->d_name[0] != '.')
            names.emplace_back(de->d_name);
    uint64_t total = 0;
    for (const std::string& name : names) {
        struct statx sx;
        if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                    STATX_BASIC_STATS | STATX_BTIME, &sx) == 0)
            total += sx.stx_size;
    }
    ::closedir(dir);
    return total;
}

void BM_ReloadListing(benchmark::State& state) {
    if (!PinTo(size_t(state.range(0)))) {
        state.SkipWithError("not enough cores");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ReloadListing());
    state.SetItemsProcessed(state.iterations() * kFiles);
    PinTo(g_cpus.size());
}

void BM_SingleThreadFloor(benchmark::State& state) {
    if (!PinTo(size_t(state.range(0)))) {
        state.SkipWithError("not enough cores");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SingleThreadFloor());
    state.SetItemsProcessed(state.iterations() * kFiles);
    PinTo(g_cpus.size());
}

BENCHMARK(BM_ReloadListing)->ArgName("cores")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleThreadFloor)->ArgName("cores")->Arg(1)->Unit(benchmark::kMillisecond);

class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.run_name.function_name +
                      (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_cpus = AllowedCpus();
    if (!MakeFixture()) {
        std::perror("tn_fs_bench: cannot make the fixture folder");
        return 1;
    }
    // The first listing of each kind in this fresh process, on one core.
    if (PinTo(1)) {
        int64_t t0 = NowNs();
        benchmark::DoNotOptimize(ReloadListing());
        const double reload = double(NowNs() - t0) / 1e6;
        t0 = NowNs();
        benchmark::DoNotOptimize(SingleThreadFloor());
        const double floor = double(NowNs() - t0) / 1e6;
        PinTo(g_cpus.size());
        std::printf(
            "first run in this process, one core: reload listing %.2f ms, "
            "readdir+statx floor %.2f ms, ratio %.3f\n",
            reload, floor, reload / floor);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.times["BM_SingleThreadFloor/cores:1"];
    for (const char* cores : {"1", "4"}) {
        const double ours = reporter.times[std::string("BM_ReloadListing/cores:") + cores];
        if (ours > 0 && floor > 0)
            std::printf(
                "warm repeats: reload listing on %s core(s) / floor on 1 core: "
                "%.2f ms / %.2f ms = %.3f\n",
                cores, ours, floor, ours / floor);
    }
    benchmark::Shutdown();
    return RemoveFolderTree(Utf8ToU(g_folder)) ? 0 : 1;
}
