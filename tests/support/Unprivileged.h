#pragma once
// Runs one test of the current test program again as an unprivileged user, for the cases
// that need a permission to be refused (CI runs as root, who is refused nothing). The child
// is this program started through setpriv as nobody (uid and gid 65534, no groups) with a
// gtest filter naming the test; it finds its data through environment variables.
//
// Thread contract: called from the test thread; blocks until the child has ended.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

constexpr const char* kUnprivilegedChildEnv = "TN_TEST_UNPRIVILEGED_CHILD";

/// True inside the child started by RunTestUnprivileged.
inline bool InUnprivilegedChild() {
    return std::getenv(kUnprivilegedChildEnv) != nullptr;
}

/// Why an unprivileged child cannot test `path` here, or "" when it can: the parent must be
/// root, and nobody must be able to pass through every folder above the path.
inline std::string CannotRunUnprivileged(const std::string& path) {
    if (::geteuid() != 0)
        return "needs root to start the unprivileged child";
    for (std::string p = path; p.size() > 1;) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        p = p.substr(0, p.rfind('/') + 1);
        struct stat st;
        if (p.size() > 1 && (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0))
            return p + " cannot be passed by other users";
    }
    return {};
}

struct UnprivilegedRun {
    bool started = false;
    int status = 0;      // as waitpid reports it
    std::string output;  // the child's standard output and error
    /// The child ran exactly one test and it passed (a child that ran nothing fails).
    bool Passed() const {
        return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               output.find("[  PASSED  ] 1 test.") != std::string::npos;
    }
};

/// Runs the test `suite.name` of this program as nobody, with `env` ("NAME=value") added
/// to the environment.
inline UnprivilegedRun RunTestUnprivileged(const std::string& test,
                                           const std::vector<std::string>& env = {}) {
    UnprivilegedRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
    const std::string filter = "--gtest_filter=" + test;
    const char* argv[] = {"setpriv",    "--reuid=65534", "--regid=65534", "--clear-groups",
                          self.c_str(), filter.c_str(),  nullptr};
    std::vector<std::string> extra = env;
    extra.push_back(std::string(kUnprivilegedChildEnv) + "=1");
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    for (std::string& e : extra) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, "setpriv", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            run.output.append(buf, size_t(n));
        }
        run.started = ::waitpid(pid, &run.status, 0) == pid;
    }
    ::close(out[0]);
    return run;
}

}  // namespace test_support
