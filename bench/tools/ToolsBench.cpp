// The file tools against the system's programs: the same data on the same file system,
// each run in a fresh process (the peer tool, or this program in one of its work modes)
// on the processors this process may use. Between runs the written data is flushed (not
// timed). Prints the median of the rounds and the ratio ours / peer.
//
//   tn_tools_bench [--rounds R] [--mib M] [--files N] [--only split|combine|delete|trash|drives]
//
// The work modes (--do-split, --do-combine, --do-delete, --do-trash) are used by the
// benchmark itself.
#include <fcntl.h>
#include <spawn.h>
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

#include "base/PropIds.h"
#include "base/PropVariant.h"
#include "folders/FSDrives.h"
#include "fs/FsOps.h"
#include "fs/Trash.h"
#include "tools/SplitCombine.h"

// Times split, combine, delete and trash against system programs, and a drives listing on its own.
// main first looks for a work mode, which does one job and exits; otherwise it reads the options,
// makes a scratch folder and starts itself again through Run for our side of each pair. Each
// section prepares its data untimed with Sh or MakeFiles, collects seconds per round and prints
// their median. A failure in Run or Sh ends the whole program with status 2.
extern char** environ;

namespace {

// Ignores all progress; the S_OK from SetCompleted lets the task carry on.
class Quiet final : public IToolProgress {
  public:
    void SetTotal(uint64_t) override {}
    HRESULT SetCompleted(uint64_t) override { return S_OK; }
    void SetCurrentFile(const UString&) override {}
    void SetVolumes(uint64_t) override {}
};

// Returns wall seconds from just before the spawn until the program has ended, so process start
// counts for both sides. A program that fails ends the benchmark, so its time never reaches a
// median.
double Run(const std::vector<std::string>& args, const char* outFile = nullptr) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn; the cast is there
    // because posix_spawnp takes non-const pointers.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Redirects descriptor 1 in the child only, which gives cat its output file without a shell
    // inside the timed run.
    if (outFile)
        posix_spawn_file_actions_addopen(&fa, 1, outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", args[0].c_str());
        std::exit(2);
    }
    return s;
}

// Untimed preparation and checks; a nonzero exit status stops the benchmark.
void Sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(2);
    }
}

// Takes a copy, so sorting leaves the caller's list as it was. The list must not be empty. Three
// rounds give index 1, the middle one; four give index 2, the upper of the two middle values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Spreads the files over subfolders of 1000 each: file 2500 becomes d2/f2500, and 100000 files
// fill d0 to d99.
void MakeFiles(const std::string& folder, int count) {
    ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < count; i++) {
        const std::string sub = folder + "/d" + std::to_string(i / 1000);
        // The first file of each thousand makes the subfolder, which must exist before the open
        // below.
        if (i % 1000 == 0)
            ::mkdir(sub.c_str(), 0755);
        const int fd = ::open((sub + "/f" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        (void)!::write(fd, "data", 4);
        ::close(fd);
    }
}

// The ratio is ours divided by the peer, so 0.5 means ours took half the time.
void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer,
            const char* peerName) {
    const double a = Median(ours), b = Median(peer);
    std::printf("%-44s ours %8.3f s   %-10s %8.3f s   ratio %.3f\n", what, a, peerName, b, a / b);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Quiet quiet;
    UString errorPath;
    // Work modes are matched before the options and need their exact argument count. Here the
    // arguments are the source, the base path of the volumes and the volume size in bytes.
    if (argc == 5 && !std::strcmp(argv[1], "--do-split")) {
        VolumeSizeList sizes{uint64_t(std::strtoull(argv[4], nullptr, 10))};
        return SplitFileTask(Utf8ToU(argv[2]), Utf8ToU(argv[3]), sizes, quiet, errorPath) == S_OK
                   ? 0
                   : 1;
    }
    // Takes the folder, the name of the first volume and the output path; the volume names are
    // found first and then joined from that folder.
    if (argc == 5 && !std::strcmp(argv[1], "--do-combine")) {
        SplitParts parts;
        if (FindSplitParts(Utf8ToU(argv[2]), Utf8ToU(argv[3]), parts) != FindPartsResult::Ok)
            return 1;
        return CombineFilesTask(Utf8ToU(argv[2]), parts.names, Utf8ToU(argv[4]), quiet,
                                errorPath) == S_OK
                   ? 0
                   : 1;
    }
    if (argc == 3 && !std::strcmp(argv[1], "--do-delete"))
        return RemoveFolderTree(Utf8ToU(argv[2])) ? 0 : 1;
    if (argc == 4 && !std::strcmp(argv[1], "--do-trash"))
        return MoveToTrash(Utf8ToU(argv[2]), Utf8ToU(argv[3])) ? 0 : 1;

    int rounds = 3, mib = 1024, files = 100000;
    std::string only;
    // Options are read as name and value pairs. A last argument without a value is not read, and
    // unknown names are skipped along with their value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--mib"))
            mib = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--files"))
            files = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-tools-bench.XXXXXX";
    // mkdtemp replaces the X characters in place, so root holds the real folder name from here on.
    if (!::mkdtemp(root.data()))
        return 2;
    char self[4096];
    // readlink adds no terminating zero; one byte is held back so that it can be added below.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 2;
    self[n] = 0;
    const std::string me = self;
    // 104857600 bytes, the same size that split understands by 100M.
    const std::string volume = std::to_string(100ull << 20);

    // Combining needs the volumes that splitting makes, so "combine" runs and reports the split
    // too.
    if (only.empty() || only == "split" || only == "combine") {
        // The cast comes before the shift because 2048 MiB shifted as an int would overflow.
        Sh("head -c " + std::to_string(uint64_t(mib) << 20) + " /dev/urandom > '" + root + "/src'");
        std::vector<double> ours, peer, oursC, peerC;
        for (int r = 0; r < rounds; r++) {
            // Both sides start from empty folders, and the sync keeps earlier writes from being
            // flushed during a timed run.
            Sh("rm -rf '" + root + "/a' '" + root + "/b' && mkdir '" + root + "/a' '" + root +
               "/b' && sync");
            peer.push_back(
                Run({"split", "-b", "100M", "-d", "-a", "3", root + "/src", root + "/b/src."}));
            Sh("sync");
            ours.push_back(Run({me, "--do-split", root + "/src", root + "/a/src", volume}));
            Sh("sync");
            if (only == "split")
                continue;
            // cat of the same volumes: split -d counts from 000, ours from 001.
            std::vector<std::string> cat = {"cat"};
            // Counts a partial last volume too: 1024 MiB gives 11 names, src.001 to src.011, while
            // 200 MiB gives exactly two.
            for (int k = 0; k * (100ll << 20) < (long long)(mib) << 20; k++) {
                char name[32];
                std::snprintf(name, sizeof name, "/a/src.%03d", k + 1);
                cat.push_back(root + name);
            }
            Sh("rm -f '" + root + "/joined' '" + root + "/a/src' && sync");
            peerC.push_back(Run(cat, (root + "/joined").c_str()));
            // Removes cat's result so that our run also has to create its output file.
            Sh("rm -f '" + root + "/joined' && sync");
            oursC.push_back(Run({me, "--do-combine", root + "/a/", "src.001", root + "/joined"}));
            // The joined file must equal the source byte for byte, or the benchmark stops here.
            Sh("cmp -s '" + root + "/joined' '" + root + "/src'");
            Sh("rm -f '" + root + "/joined' && sync");
        }
        Report(("split " + std::to_string(mib) + " MiB into 100 MiB").c_str(), ours, peer,
               "split -b");
        if (only != "split")
            Report("combine the volumes", oursC, peerC, "cat");
        Sh("rm -rf '" + root + "/a' '" + root + "/b' '" + root + "/src'");
    }
    if (only.empty() || only == "delete") {
        std::vector<double> ours, peer;
        for (int r = 0; r < rounds; r++) {
            // Each side deletes its own tree of the same shape, since a deletion uses up its data.
            MakeFiles(root + "/x", files);
            MakeFiles(root + "/y", files);
            Sh("sync");
            peer.push_back(Run({"rm", "-rf", root + "/x"}));
            Sh("sync");
            ours.push_back(Run({me, "--do-delete", root + "/y"}));
            Sh("sync");
        }
        Report(("delete " + std::to_string(files) + " files for good").c_str(), ours, peer,
               "rm -rf");
    }
    if (only.empty() || only == "trash") {
        std::vector<double> ours, peer;
        const std::string home = root + "/home";
        for (int r = 0; r < rounds; r++) {
            // The trash is made anew each round, so t1 and t2 never meet an entry left from the
            // round before.
            Sh("rm -rf '" + home + "' && mkdir -p '" + home + "/Trash/files' '" + home +
               "/Trash/info'");
            MakeFiles(root + "/t1", 10000);
            MakeFiles(root + "/t2", 10000);
            Sh("sync");
            // Source and target lie under the same scratch folder, so mv can rename the folder
            // instead of copying it.
            peer.push_back(Run({"mv", root + "/t1", home + "/Trash/files/t1"}));
            ours.push_back(Run({me, "--do-trash", root + "/t2", home}));
            Sh("sync");
        }
        Report("trash a folder of 10 000 files", ours, peer, "mv");
        Sh("rm -rf '" + home + "'");
    }
    if (only.empty() || only == "drives") {
        // 50 mounts of real folders (statvfs is asked for each), listed with every column.
        std::string table = "28 1 8:1 / / rw - ext4 /dev/vda1 rw\n";
        for (int i = 0; i < 50; i++) {
            const std::string mp = root + "/m" + std::to_string(i);
            ::mkdir(mp.c_str(), 0755);
            // One mountinfo line per folder; for i = 3 it has mount id 103, parent 28 (the root
            // line above), device 8:3 and source /dev/vdb3.
            table += std::to_string(100 + i) + " 28 8:" + std::to_string(i) + " / " + mp +
                     " rw - ext4 /dev/vdb" + std::to_string(i) + " rw\n";
        }
        const std::string fixture = root + "/mountinfo";
        FILE* f = std::fopen(fixture.c_str(), "w");
        std::fputs(table.c_str(), f);
        std::fclose(f);
        std::vector<double> times;
        // The count is fixed at 21 whatever --rounds says, and the median is the eleventh value in
        // order. Each round creates a new drives object, so its creation and first load are timed
        // as well.
        for (int r = 0; r < 21; r++) {
            const auto t0 = std::chrono::steady_clock::now();
            DriveSources sources;
            sources.mountInfo = fixture;
            ComPtr<FSDrives> drives = FSDrives::Create(sources);
            if (drives->Reload() != S_OK)
                return 2;
            uint32_t count = 0;
            (void)drives->ItemCount(&count);
            for (uint32_t i = 0; i < count; i++)
                for (PROPID id : {kpidName, kpidTotalSize, kpidFreeSpace, kpidType, kpidVolumeName,
                                  kpidFileSystem, kpidClusterSize}) {
                    PropVariant v;
                    (void)drives->ItemProp(i, id, &v);
                }
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        // Seconds become milliseconds here. The limit is only printed; going over it does not
        // change the exit status.
        std::printf("%-44s ours %8.3f ms  (limit 50 ms)\n", "drives folder with 51 mounts",
                    Median(times) * 1000);
    }
    Sh("rm -rf '" + root + "'");
    return 0;
}
