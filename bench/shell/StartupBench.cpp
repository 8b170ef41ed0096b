// Time from process start to the first painted main window, offscreen, on a folder of
// 10 000 files made at run time. tnFM reports the moment of its first paint (monotonic
// clock) on stdout when TN_BENCH_FIRST_PAINT is set, and quits right after it.
//
// Every run is a fresh process. The first start of the run is reported on its own (the
// program's files may still have to come from disk); the mean covers the later starts,
// which find them in the page cache, and says so. The peer is `ls -l` on the same folder,
// the listing a user would otherwise start, timed from spawn to exit in the same run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/FsOps.h"

extern char** environ;

namespace {

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string MakeFolder(int files) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-startup-XXXXXX";
    if (!mkdtemp(base.data()))
        return {};
    for (int i = 0; i < files; i++) {
        const std::string name = base + "/file" + std::to_string(i) +
                                 (i % 3 == 0   ? ".txt"
                                  : i % 3 == 1 ? ".zip"
                                               : ".png");
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    return base;
}

// Runs tnFM once; returns the nanoseconds from spawn to its first paint, or -1.
int64_t RunOnce(const std::string& folder, const std::string& config) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TN_BENCH_FIRST_PAINT=1",
                                    "XDG_CONFIG_HOME=" + config};
    for (char** e = environ; *e; e++) {
        const std::string v = *e;
        if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = TN_FM_PATH;
    std::string arg = folder;
    char* argv[] = {program.data(), arg.data(), nullptr};
    const int64_t start = NowNs();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const size_t at = text.find("first-paint-ns ");
    if (at == std::string::npos)
        return -1;
    return std::strtoll(text.c_str() + at + 15, nullptr, 10) - start;
}

// Runs `ls -l --color=never folder` to its end; nanoseconds from spawn to exit, or -1.
int64_t RunLs(const std::string& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "ls", l = "-l", color = "--color=never", arg = folder;
    char* argv[] = {program.data(), l.data(), color.data(), arg.data(), nullptr};
    const int64_t start = NowNs();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return NowNs() - start;
}

std::string g_folder, g_config;

// The first and the later runs of one benchmark, in milliseconds.
struct Runs {
    double first = -1;
    double laterSum = 0;
    int later = 0;
    void Add(int64_t ns) {
        const double ms = double(ns) / 1e6;
        if (first < 0)
            first = ms;
        else
            laterSum += ms, later++;
    }
    double LaterMean() const { return later ? laterSum / later : -1; }
};
Runs g_fm, g_ls;

void BM_StartToFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        const int64_t ns = RunOnce(g_folder, g_config);
        if (ns < 0) {
            state.SkipWithError("tnFM did not report its first paint");
            break;
        }
        g_fm.Add(ns);
        state.SetIterationTime(double(ns) / 1e9);
    }
}

void BM_LsStartToEnd(benchmark::State& state) {
    for (auto _ : state) {
        const int64_t ns = RunLs(g_folder);
        if (ns < 0) {
            state.SkipWithError("cannot run ls");
            break;
        }
        g_ls.Add(ns);
        state.SetIterationTime(double(ns) / 1e9);
    }
}

BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LsStartToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_folder = MakeFolder(10000);
    if (g_folder.empty()) {
        std::perror("tn_shell_bench: cannot make the folder");
        return 1;
    }
    g_config = g_folder + "-config";
    mkdir(g_config.c_str(), 0700);
    benchmark::RunSpecifiedBenchmarks();
    if (g_fm.first > 0 && g_ls.first > 0) {
        std::printf("first start of the run: tnFM to first paint %.1f ms, ls -l %.1f ms (%.2fx)\n",
                    g_fm.first, g_ls.first, g_fm.first / g_ls.first);
        std::printf(
            "later starts (program files cached), mean: tnFM %.1f ms, ls -l %.1f ms "
            "(%.2fx)\n",
            g_fm.LaterMean(), g_ls.LaterMean(), g_fm.LaterMean() / g_ls.LaterMean());
    }
    const bool removed = RemoveFolderTree(Utf8ToU(g_folder)) && RemoveFolderTree(Utf8ToU(g_config));
    benchmark::Shutdown();
    return removed ? 0 : 1;
}
