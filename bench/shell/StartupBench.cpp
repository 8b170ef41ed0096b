// Time from process start to the first painted main window, offscreen, on a folder of
// 10 000 files made at run time. tnFM reports the moment of its first paint (monotonic
// clock) on stdout when TN_BENCH_FIRST_PAINT is set, and quits right after it.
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

void RemoveFolder(const std::string& path) {
    const std::string cmd = "rm -rf '" + path + "'";
    (void)std::system(cmd.c_str());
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

void BM_StartToFirstPaint(benchmark::State& state) {
    const std::string folder = MakeFolder(10000);
    const std::string config = folder + "-config";
    mkdir(config.c_str(), 0700);
    for (auto _ : state) {
        const int64_t ns = RunOnce(folder, config);
        if (ns < 0) {
            state.SkipWithError("tnFM did not report its first paint");
            break;
        }
        state.SetIterationTime(double(ns) / 1e9);
    }
    RemoveFolder(folder);
    RemoveFolder(config);
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
