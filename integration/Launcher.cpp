/*
 * Starts a program with posix_spawnp and then gives up the child in one of two ways:
 * ReapInBackground leaves the wait to a detached thread, while WaitForChildEnd blocks the calling
 * thread. Both close the pidfd and reset the LaunchedProcess, so a second call on it does nothing.
 * A started child needs one of them, or a waitpid of the caller's own, or it stays a zombie.
 */
#include "integration/Launcher.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace {

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool PosixLauncher::Start(const std::vector<std::string>& argv, const std::string& workDir,
                          LaunchedProcess& process) {
    process = LaunchedProcess();
    if (argv.empty() || argv[0].empty()) {
        errno = ENOENT;
        return false;
    }
    // args borrows the characters of argv; the extra slot holds the null pointer that ends the
    // vector.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
        errno = e;
        return false;
    }
    if (int e = posix_spawnattr_init(&attr); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        errno = e;
        return false;
    }
    int err = 0;
    if (!workDir.empty())
        err = posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // The program starts with default signal handling and nothing blocked, whatever the
    // window's threads have set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The action of these two signals cannot be changed, so they are left out of the set to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    if (err == 0)
        err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (err == 0)
        err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn functions return the error number instead of setting errno; it is stored after
    // the clean-up calls, which could overwrite errno.
    if (err != 0) {
        errno = err;
        return false;
    }
    process.pid = pid;
    // A failure here only leaves pidfd at -1; the start itself still counts as successful.
    process.pidfd = PidfdOpen(pid);
    return true;
}

void PosixLauncher::Release(LaunchedProcess& process) {
    ReapInBackground(process);
}

void ReapInBackground(LaunchedProcess& process) {
    // waitpid reads 0 and -1 as groups of children, so an empty process must not reach the thread.
    if (process.pid <= 0)
        return;
    if (process.pidfd >= 0)
        close(process.pidfd);
    const pid_t pid = process.pid;
    process = LaunchedProcess();
    // The child must be reaped; a small thread waits for it so nothing stays a zombie.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void WaitForChildEnd(LaunchedProcess& process) {
    if (process.pid > 0)
        while (waitpid(process.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (process.pidfd >= 0)
        close(process.pidfd);
    process = LaunchedProcess();
}
