// tn_arcpanel_bench [LIBRARY_FOLDER] [repeat]
// Makes a tree of 101 000 files under $TMPDIR, packs it as a zip (stored) and a tar, then
// for each archive times binding a Panel to it (open, tree, first sorted listing through
// ItemList) beside `unzip -Z1` and `tar -tf` on the same file, best of the repeats, and
// prints both times and their ratio. The library folder defaults to the folder of this
// program's "../bin" (build/<kind>/bin).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/ArchiveOpener.h"
#include "panel/FolderLists.h"
#include "panel/Panel.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The difference b - a in milliseconds; the earlier time comes first.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

/// Runs a program with its output thrown away; false when it failed.
bool Run(const std::vector<std::string>& argv, const std::string& dir = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must stay unchanged until the spawn is
    // done. The cast only satisfies the C signature.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The program name is looked up along PATH. A failure to start is reported through the return
    // value, which is tested below.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: the child is waited for only if the spawn succeeded, and status is read
    // only once waitpid has filled it.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The shortest wall time, with starting and ending the process included. One failed run gives -1,
// which main catches with its theirs <= 0 test.
double BestOfTool(const std::vector<std::string>& argv, int repeat) {
    double best = 1e30;
    for (int r = 0; r < repeat; r++) {
        const auto t0 = Clock::now();
        if (!Run(argv))
            return -1;
        best = std::min(best, Ms(t0, Clock::now()));
    }
    return best;
}

// The huge total lets the first finished run win. A rows value of 0 means that there is no result:
// a run failed, or repeat was below 1.
struct PanelTimes {
    double total = 1e30, bind = 0, list = 0;
    size_t rows = 0;
};

PanelTimes BestOfPanel(IArchiveOpener& opener, const UString& archive, int repeat) {
    PanelTimes best;
    for (int r = 0; r < repeat; r++) {
        // The lists, services and panel are made anew for each round, so no panel state carries
        // over; the opener and its registry are shared by all rounds.
        FolderLists lists;
        PanelServices services;
        services.lists = &lists;
        services.archiveOpener = &opener;
        Panel panel(0, services);
        const auto t0 = Clock::now();
        OpenArchiveResult result;
        if (panel.BindToPath(archive, UStringView(), result) != S_OK || !result.archiveIsOpened)
            return {};
        const auto t1 = Clock::now();
        if (panel.RefreshList(ListSelectionState()) != S_OK)
            return {};
        const auto t2 = Clock::now();
        // The parts are taken from the same run as the best total, so bind and list add up to it.
        // They are not the minimum of each part on its own.
        if (Ms(t0, t2) < best.total)
            best = {Ms(t0, t2), Ms(t0, t1), Ms(t1, t2), panel.List().RowCount()};
    }
    return best;
}

// With the error code overload a failed read gives an empty path, and so an empty text, without
// throwing.
std::string SelfFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string libFolder = argc > 1 ? argv[1] : SelfFolder() + "/../bin";
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
    auto registry = MakeCom<FormatRegistry>();
    FormatRegistryOptions options;
    options.programFolder = Utf8ToU(libFolder + "/");
    // Loading the library is timed apart and printed for information; it is in neither side of the
    // ratio.
    const auto l0 = Clock::now();
    if (registry->Load(options) != S_OK || registry->Formats().empty()) {
        std::fprintf(stderr, "cannot load tn.so from %s\n", libFolder.c_str());
        return 1;
    }
    const double loadMs = Ms(l0, Clock::now());

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The string is not const because mkdtemp replaces the X
    // characters in place.
    std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/tn-arcpanel-XXXXXX";
    if (!mkdtemp(work.data()))
        return 1;
    const std::string tree = work + "/tree";
    // 1000 files at the root and 100 folders of 1000 files make the 101 000. Numbering from 10000
    // and 1000 keeps names equally long, so name order is number order.
    for (int i = 0; i < 1000; i++) {
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/root" + std::to_string(10000 + i) + ".txt") << "x";
    }
    for (int d = 0; d < 100; d++) {
        const std::string dir = tree + "/dir" + std::to_string(1000 + d);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 1000; i++) std::ofstream(dir + "/f" + std::to_string(10000 + i)) << "y";
    }
    const std::string zip = work + "/big.zip", tar = work + "/big.tar";
    // Both tools run inside the tree and pack ".", so stored paths are relative. The archives lie
    // beside the tree and do not pack themselves.
    if (!Run({"zip", "-qr", "-0", zip, "."}, tree) || !Run({"tar", "-cf", tar, "."}, tree)) {
        std::fprintf(stderr, "zip or tar failed\n");
        return 1;
    }

    ArchiveOpener opener(nullptr);
    opener.SetRegistry(registry);
    std::printf("library load %.1f ms (not counted)\n", loadMs);
    // The tool command must have at least two elements, since the report prints the first two. The
    // goal is only printed beside the ratio.
    struct Kind {
        const char* name;
        std::string path;
        std::vector<std::string> tool;
        double goal;
    };
    const Kind kinds[] = {
        {"zip", zip, {"unzip", "-Z1", zip}, 0.15},
        {"tar", tar, {"tar", "-tf", tar}, 1.0},
    };
    // Counts archives with a failed run; missing the goal does not change the exit code.
    int failed = 0;
    for (const Kind& k : kinds) {
        const PanelTimes ours = BestOfPanel(opener, Utf8ToU(k.path), repeat);
        const double theirs = BestOfTool(k.tool, repeat);
        if (ours.rows == 0 || theirs <= 0) {
            std::fprintf(stderr, "%s: a run failed\n", k.name);
            failed++;
            continue;
        }
        // Below 1 the panel is faster: 30 ms against 200 ms gives 0.150.
        const double ratio = ours.total / theirs;
        std::printf(
            "%s: panel %.1f ms (bind %.1f, list %.1f; %zu rows), %s %s %.1f ms, "
            "ratio %.3fx (goal %.2fx)\n",
            k.name, ours.total, ours.bind, ours.list, ours.rows, k.tool[0].c_str(),
            k.tool[1].c_str(), theirs, ratio, k.goal);
    }
    // With the error code overload a folder that cannot be removed neither throws nor changes the
    // exit code.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return failed ? 1 : 0;
}
