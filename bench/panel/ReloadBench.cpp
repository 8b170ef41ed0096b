// A panel's refresh of a large folder (listing with statx, folder flags, sort by name)
// against `find DIR -printf '%f %s %T@ %m\n'`, the listing a user would otherwise run, on
// the same folder in the same run.
//
// Like is compared with like:
//   - the first refresh is timed in a fresh process (this program started again with
//     --one-refresh), process start included, just as every find run is a fresh process;
//   - the panel's listing looks entries up with up to 4 threads and find with one, so both
//     run pinned to the same cores: one core (the threads share it) and, where the machine
//     has them, the same 4 cores (the panel's threads spread, find still uses one).
// The in-process figures after them are warm repeats (allocations and caches warm) and
// are labelled so. The folder's entries are in the kernel's caches for every figure (the
// folder is made just before); nothing here measures a cold disk.
//
// The folder is made at start under $TMPDIR (100 000 empty files unless TN_BENCH_FILES
// says otherwise) and removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "bench/support/BenchCores.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "folders/FSFolder.h"
#include "fs/FsOps.h"
#include "panel/ItemList.h"

extern char** environ;

namespace {

std::string g_dir;
std::string g_self;
std::vector<int> g_cpus;  // the cores this process may use, in order

using bench_support::AllowedCpus;
using bench_support::NowNs;

bool MakeFolder(size_t count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-reload-XXXXXX";
    if (!mkdtemp(templ.data()))
        return false;
    g_dir = templ;
    for (size_t i = 0; i < count; i++) {
        const std::string name = g_dir + "/file_" + std::to_string((i * 7919) % count) + ".dat";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        close(fd);
    }
    return true;
}

// Pins the calling thread (and so the threads and processes it starts) to the first
// `cores` allowed cores; false when there are fewer.
// Pins the calling thread (and the threads it starts) to the first `cores` allowed cores.
bool PinTo(size_t cores) {
    return bench_support::PinTo(g_cpus, cores);
}

void Unpin() {
    PinTo(g_cpus.size());
}

// One refresh as the panel does it; the number of rows, or -1.
long RefreshOnce(const std::string& dir) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(dir + "/"), folder) != S_OK)
        return -1;
    ItemList list(nullptr, &NoTexts());
    list.SetFolder(ComPtr<IPanelFolder>(folder.Get()));
    if (list.Refresh(ListSelectionState(), false) != S_OK)
        return -1;
    return long(list.RowCount());
}

// Runs a program to its end with its output discarded; wall nanoseconds, or -1.
int64_t TimeProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int64_t start = NowNs();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return NowNs() - start;
}

// The first refresh in a fresh process, pinned to state.range(0) cores.
void BM_FirstRefreshFreshProcess(benchmark::State& state) {
    if (!PinTo(size_t(state.range(0)))) {
        state.SkipWithError("not enough cores");
        return;
    }
    for (auto _ : state) {
        const int64_t ns = TimeProcess({g_self, "--one-refresh", g_dir});
        if (ns < 0) {
            state.SkipWithError("the refresh process failed");
            break;
        }
        state.SetIterationTime(double(ns) / 1e9);
    }
    Unpin();
}

// find listing the same folder, a fresh process each run, pinned like the refresh.
void BM_FindFreshProcess(benchmark::State& state) {
    if (!PinTo(size_t(state.range(0)))) {
        state.SkipWithError("not enough cores");
        return;
    }
    for (auto _ : state) {
        const int64_t ns = TimeProcess({"find", g_dir, "-printf", "%f %s %T@ %m\n"});
        if (ns < 0) {
            state.SkipWithError("cannot run find");
            break;
        }
        state.SetIterationTime(double(ns) / 1e9);
    }
    Unpin();
}

// Warm: refresh after refresh of one list in this process.
void BM_WarmRefreshAndSort(benchmark::State& state) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(g_dir + "/"), folder) != S_OK) {
        state.SkipWithError("cannot open the folder");
        return;
    }
    ItemList list(nullptr, &NoTexts());
    list.SetFolder(ComPtr<IPanelFolder>(folder.Get()));
    for (auto _ : state) {
        if (list.Refresh(ListSelectionState(), false) != S_OK)
            state.SkipWithError("refresh failed");
        benchmark::DoNotOptimize(list.RowItem(0));
    }
    state.counters["items"] = double(list.RowCount());
}

// Warm: the folder's listing alone.
void BM_WarmFolderReloadOnly(benchmark::State& state) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(g_dir + "/"), folder) != S_OK) {
        state.SkipWithError("cannot open the folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(folder->Reload());
}

// Warm: sorting by name from a shuffled order, with the list's own comparison (what
// ItemList::Sort runs); the shuffle is not timed.
void BM_WarmSortShuffled(benchmark::State& state) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(g_dir + "/"), folder) != S_OK) {
        state.SkipWithError("cannot open the folder");
        return;
    }
    ItemList list(nullptr, &NoTexts());
    list.SetFolder(ComPtr<IPanelFolder>(folder.Get()));
    (void)list.Refresh(ListSelectionState(), false);
    std::vector<int32_t> rows;
    for (size_t r = 0; r < list.RowCount(); r++) rows.push_back(list.RowItem(r));
    std::mt19937 rng(12345);
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(rows.begin(), rows.end(), rng);
        state.ResumeTiming();
        std::sort(rows.begin(), rows.end(),
                  [&](int32_t a, int32_t b) { return list.CompareItems(a, b) < 0; });
        benchmark::DoNotOptimize(rows.data());
    }
}

BENCHMARK(BM_FirstRefreshFreshProcess)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_FindFreshProcess)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_WarmRefreshAndSort)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WarmFolderReloadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WarmSortShuffled)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps the mean real time of each benchmark for the ratio lines.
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
    // The child of BM_FirstRefreshFreshProcess: one refresh, then out.
    if (argc == 3 && std::string(argv[1]) == "--one-refresh")
        return RefreshOnce(argv[2]) >= 0 ? 0 : 1;

    g_self = "/proc/self/exe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        g_self.assign(self, size_t(n));
    g_cpus = AllowedCpus();
    const char* files = std::getenv("TN_BENCH_FILES");
    if (!MakeFolder(files ? std::strtoul(files, nullptr, 10) : 100000)) {
        std::perror("tn_panel_bench: cannot make the folder");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* cores : {"1", "4"}) {
        const double ours =
            reporter.times[std::string("BM_FirstRefreshFreshProcess/cores:") + cores];
        const double find = reporter.times[std::string("BM_FindFreshProcess/cores:") + cores];
        if (ours > 0 && find > 0)
            std::printf(
                "first refresh / find, fresh processes on the same %s core(s): "
                "%.2f ms / %.2f ms = %.3f\n",
                cores, ours, find, ours / find);
    }
    std::printf("the Warm* figures are repeats in one process, not what a user waits for\n");
    const bool removed = RemoveFolderTree(Utf8ToU(g_dir));
    benchmark::Shutdown();
    return removed ? 0 : 1;
}
