// A panel's refresh of a large folder (listing with statx, folder flags, sort by name)
// against `find DIR -printf '%f %s %T@ %m\n'` on the same folder in the same run.
// The folder is made at start under $TMPDIR (100 000 empty files unless TN_BENCH_FILES
// says otherwise) and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "folders/FSFolder.h"
#include "panel/ItemList.h"

extern char** environ;

namespace {

std::string g_dir;

void MakeFolder(size_t count) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-reload-XXXXXX";
    g_dir = mkdtemp(templ.data());
    for (size_t i = 0; i < count; i++) {
        const std::string name = g_dir + "/file_" + std::to_string((i * 7919) % count) + ".dat";
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
}

void BM_PanelReloadAndSort(benchmark::State& state) {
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

void BM_FolderReloadOnly(benchmark::State& state) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(g_dir + "/"), folder) != S_OK) {
        state.SkipWithError("cannot open the folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(folder->Reload());
}

void BM_SortOnly(benchmark::State& state) {
    ComPtr<FSFolder> folder;
    if (FSFolder::Create(Utf8ToU(g_dir + "/"), folder) != S_OK) {
        state.SkipWithError("cannot open the folder");
        return;
    }
    ItemList list(nullptr, &NoTexts());
    list.SetFolder(ComPtr<IPanelFolder>(folder.Get()));
    (void)list.Refresh(ListSelectionState(), false);
    for (auto _ : state) {
        list.SortBy(kpidName);
        benchmark::DoNotOptimize(list.RowItem(0));
    }
}

void BM_Find(benchmark::State& state) {
    const char* argv[] = {"find", g_dir.c_str(), "-printf", "%f %s %T@ %m\n", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("cannot start find");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_PanelReloadAndSort)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FolderReloadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SortOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps the mean real time of each benchmark for the ratio line.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    const char* files = std::getenv("TN_BENCH_FILES");
    MakeFolder(files ? std::strtoul(files, nullptr, 10) : 100000);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.times["BM_PanelReloadAndSort"];
    const double find = reporter.times["BM_Find"];
    if (ours > 0 && find > 0)
        std::printf("reload+sort / find = %.3f\n", ours / find);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    benchmark::Shutdown();
    return 0;
}
