// The built program as a process: answers to --help and --version without a display, and
// SIGTERM ending it like the window's close button (settings saved, temporary folders gone,
// exit code 0).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/FmSettings.h"
#include "integration/RegStore.h"
#include "support/ScratchFolder.h"

namespace {

const std::string kProgram = TN_BUILD_DIR "/bin/tnFM";

struct ProgramRun {
    int code = -1;
    std::string out;
};

// Runs the built program without any display or Qt platform.
ProgramRun RunProgram(const std::string& args) {
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + kProgram +
                            "' " + args + " 2>&1 </dev/null";
    ProgramRun run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return run;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    const int status = pclose(p);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ProgramLifeTest, HelpAndVersionNeedNoDisplay) {
    const ProgramRun help = RunProgram("--help");
    EXPECT_EQ(help.code, 0) << help.out;
    EXPECT_EQ(help.out.rfind("Usage: tnFM", 0), 0u) << help.out;
    EXPECT_EQ(RunProgram("-h").out, help.out);
    const ProgramRun version = RunProgram("--version");
    EXPECT_EQ(version.code, 0) << version.out;
    EXPECT_EQ(version.out, "Velmora 26.03 (tnFM)\n");
}

// True once the process has its own SIGTERM handler (it is then ready for the signal).
bool CatchesTerm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

int TempFolderCount(const std::string& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        n += e.path().filename().string().rfind("tnO", 0) == 0 ? 1 : 0;
    return n;
}

TEST(ProgramLifeTest, TermSignalClosesLikeTheWindow) {
    ScratchFolder scratch("tn-term");
    if (!test_support::HaveTool("zip"))
        GTEST_SKIP() << "zip is not installed";
    scratch.File("data/inside.txt", "hello");
    ASSERT_TRUE(
        scratch.Run("cd data && zip -q inner.zip inside.txt && zip -q ../outer.zip "
                    "inner.zip"));
    scratch.Folder("config");
    scratch.Folder("tmp");
    // A nested archive is opened through a temporary copy of the inner one.
    const std::string start = scratch.Disk("outer.zip/inner.zip/");
    const std::string env[] = {"QT_QPA_PLATFORM=offscreen", "ASAN_OPTIONS=detect_leaks=0",
                               "XDG_CONFIG_HOME=" + scratch.Disk("config"),
                               "TMPDIR=" + scratch.Disk("tmp"), "HOME=" + scratch.Disk()};
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kProgram.c_str()), const_cast<char*>(start.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kProgram.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = CatchesTerm(pid) && TempFolderCount(scratch.Disk("tmp")) == 1;
    }
    EXPECT_TRUE(ready) << "the program did not start on the nested archive";
    // Give the window its first paint before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TempFolderCount(scratch.Disk("tmp")), 0);
    // The panel inside the archives saves the folder that holds the outer one.
    RegStore store(scratch.Disk("config/Tarnel"), "/nonexistent/hklm.reg");
    FmSettings settings(store);
    EXPECT_EQ(settings.ReadPanelPath(0), scratch.U());
}

}  // namespace
