// Disk copy against cp: the same source, the same target file system, each copy run in a
// fresh process (cp, or this program in its copy mode) on the processors this process
// may use. Between runs the written data is flushed (not timed), so every run starts from
// the same state. Prints the median of the rounds and the ratio engine / cp.
//
//   tn_copy_bench [--files N] [--kib K] [--gib-file] [--rounds R] [--threads T]
//
// The copy mode (`--copy-engine SRC DESTFOLDER THREADS`) is used by the benchmark itself.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "folders/FSCopy.h"

extern char** environ;

namespace {

/// A sink that behaves like the window's: it looks at the destination before each file
/// and takes progress without showing it.
class QuietSink final : public ComObject<ICopyOutSink> {
  public:
    HRESULT ReportTotal(uint64_t) override { return S_OK; }
    HRESULT ReportDone(const uint64_t*) override { return S_OK; }
    HRESULT AskOverwrite(const char16_t*, int32_t, const FILETIME*, const uint64_t*,
                         const char16_t* dest, BSTR* result, int32_t* write) override {
        struct stat st;
        (void)::lstat(UToUtf8(dest).c_str(), &st);
        *write = 1;
        *result = SysAllocString(dest);
        return S_OK;
    }
    // A message marks the copy as failed even if the engine returns S_OK. CopyMode then exits with
    // 1, and Run in the parent process ends the benchmark.
    HRESULT ReportMessage(const char16_t* text) override {
        std::fprintf(stderr, "%s\n", UToUtf8(text).c_str());
        failed = true;
        return S_OK;
    }
    HRESULT ReportCurrentPath(const char16_t*) override { return S_OK; }
    HRESULT ReportFileCount(uint64_t) override { return S_OK; }
    bool failed = false;
};

// The body of the child process that Compare times. Its exit code is all that the parent learns
// about success.
int CopyMode(const char* src, const char* dest, int threads) {
    ComPtr<QuietSink> sink(new QuietSink);
    FsCopyOptions options;
    options.threads = threads;
    const HRESULT hr = CopyFsPathList({Utf8ToU(src)}, Utf8ToU(dest), false, sink.Get(), options);
    return hr == S_OK && !sink->failed ? 0 : 1;
}

// Both values are in seconds.
struct Times {
    double wall = 0;
    double cpu = 0;  // user + system time of the process and its threads
};

// Starts a program, waits for it and returns its times. The wall time includes starting and ending
// the process, equally for cp and the engine. Any failure ends the benchmark with code 2, so
// returned times always belong to a successful run.
Times Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // wait4 filled usage for this one child, so the processor time holds nothing from earlier
    // runs.
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
    return t;
}

// Runs preparation and cleanup steps, outside the timed part. A command that returns nonzero ends
// the benchmark.
void Shell(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(2);
    }
}

void WriteFile(const std::string& path, size_t size, unsigned seed) {
    std::string data(size, '\0');
    // The content depends only on position and seed, so the same options produce the same source
    // files on every run.
    for (size_t i = 0; i < size; i++) data[i] = char((i * 2654435761u + seed) >> 13);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The write is tried only after a successful open, and a short write counts as a failure.
    if (fd < 0 || ::write(fd, data.data(), size) != ssize_t(size)) {
        std::perror(path.c_str());
        std::exit(2);
    }
    ::close(fd);
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: of 4 times, the third smallest. The list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// The list must not be empty, since the end iterator would be dereferenced.
double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

void Compare(const char* what, const std::string& self, const std::string& work,
             const std::string& src, bool folder, int rounds, int threads) {
    // Each list gets one entry per round, so with at least one round Median and Min have something
    // to read.
    std::vector<double> cpTimes, engineTimes, cpCpu, engineCpu;
    const std::string cpDest = work + "/cp-out", engineDest = work + "/tn-out";
    for (int r = 0; r < rounds; r++) {
        for (int side = 0; side < 2; side++) {
            // The sides swap places each round so that neither always runs first: round 0 starts
            // with cp, round 1 with the engine.
            const bool engineFirst = (r % 2) == 1;
            const bool engine = (side == 0) == engineFirst;
            const std::string dest = engine ? engineDest : cpDest;
            // Only this side's folder is emptied, so after the last round both outputs are still
            // there for the diff. The sync writes back what the previous run left pending, which
            // would otherwise slow this one.
            Shell("rm -rf '" + dest + "' && mkdir '" + dest + "' && sync");
            const Times t =
                engine ? Run({self, "--copy-engine", src, dest + "/", std::to_string(threads)})
                       : Run(folder ? std::vector<std::string>{"cp", "-r", src, dest + "/"}
                                    : std::vector<std::string>{"cp", src, dest + "/"});
            (engine ? engineTimes : cpTimes).push_back(t.wall);
            (engine ? engineCpu : cpCpu).push_back(t.cpu);
        }
    }
    // diff returns nonzero on a difference, and Shell then exits, so no figures are printed for
    // copies that differ. It compares the output of the last round.
    Shell("diff -r '" + cpDest + "' '" + engineDest + "'");
    // The machine may be shared: the median and the best run of each side, wall clock and
    // processor time.
    const double cp = Median(cpTimes), engine = Median(engineTimes);
    // A ratio below 1 means that the engine is faster: 1.2 s against 1.5 s for cp gives 0.80.
    std::printf(
        "%-26s median: cp %.3f s, engine %.3f s, ratio %.2f | best: cp %.3f s, engine "
        "%.3f s, ratio %.2f | cpu best: cp %.3f s, engine %.3f s\n",
        what, cp, engine, engine / cp, Min(cpTimes), Min(engineTimes),
        Min(engineTimes) / Min(cpTimes), Min(cpCpu), Min(engineCpu));
    Shell("rm -rf '" + cpDest + "' '" + engineDest + "'");
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the options are read: in a child that Compare started, this process only
    // copies. The program name, the flag and three values make 5.
    if (argc == 5 && std::strcmp(argv[1], "--copy-engine") == 0)
        return CopyMode(argv[2], argv[3], std::atoi(argv[4]));

    int files = 10000, kib = 64, rounds = 5, threads = -1;
    bool big = false;
    // An option that needs a value but stands last is ignored, as are unknown words. Rounds is
    // raised to at least 1 because Median needs a value.
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--kib" && i + 1 < argc)
            kib = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (a == "--gib-file")
            big = true;
    }
    char self[4096];
    // readlink does not add a closing zero, so one byte is held back for it. The resolved path
    // lets Compare start this same program however it was called.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = 0;

    const char* tmp = std::getenv("TMPDIR");
    std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/tncopybench-XXXXXX";
    if (!::mkdtemp(work.data()))
        return 2;
    // Child processes inherit this processor set, so cp and the engine run under the same limit.
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::printf("processors %d, helper threads %d (-1: chosen from the processors)\n",
                CPU_COUNT(&set), threads);

    const std::string tree = work + "/tree";
    ::mkdir(tree.c_str(), 0755);
    // Each folder takes 100 files and is made when its first file is due: file 250 goes to d2,
    // which was created at file 200.
    for (int i = 0; i < files; i++) {
        const std::string folder = tree + "/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            ::mkdir(folder.c_str(), 0755);
        // The shift turns KiB into bytes: 64 becomes 65536.
        WriteFile(folder + "/f" + std::to_string(i), size_t(kib) << 10, unsigned(i));
    }
    Shell("sync");
    Compare((std::to_string(files) + " x " + std::to_string(kib) + " KiB files").c_str(), self,
            work, tree, true, rounds, threads);
    if (big) {
        const std::string file = work + "/big.bin";
        Shell("head -c 1073741824 /dev/urandom > '" + file + "' && sync");
        // Half the rounds, but no fewer than three: 5 rounds give 3 here, 10 give 5.
        Compare("one 1 GiB file", self, work, file, false, std::max(3, rounds / 2), threads);
    }
    Shell("rm -rf '" + work + "'");
    return 0;
}
