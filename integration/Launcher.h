#pragma once
// Starting other programs: always with an argument vector through posix_spawnp, never
// through a shell or one command-line string, because a Linux file name may hold quotes,
// spaces, newlines and a leading "-". A started process is handed back with a pidfd, so
// that a watcher can wait for it without a signal handler.
//
// Thread contract: Start and Release may be called from any thread; one LaunchedProcess
// is used by one thread at a time. Ownership: the caller owns the pidfd of a started
// process until it passes the process to Release or to WaitForChildEnd.
#include <sys/types.h>

#include <string>
#include <vector>

struct LaunchedProcess {
    pid_t pid = -1;
    /// A pidfd of the process (readable when it ended), or -1 when none could be opened.
    int pidfd = -1;
};

/// What starts programs; the view uses PosixLauncher, tests record the vectors.
class ILauncher {
  public:
    virtual ~ILauncher() = default;
    /// Starts argv[0] (looked up in PATH unless it holds a "/") with argv[1..] as its
    /// arguments, in `workDir` when that is not empty. False with errno set when the
    /// program could not be started; `process` then stays empty.
    [[nodiscard]] virtual bool Start(const std::vector<std::string>& argv,
                                     const std::string& workDir, LaunchedProcess& process) = 0;
    /// Lets go of a started process: it is reaped in the background when it ends.
    virtual void Release(LaunchedProcess& process) = 0;
};

class PosixLauncher final : public ILauncher {
  public:
    bool Start(const std::vector<std::string>& argv, const std::string& workDir,
               LaunchedProcess& process) override;
    void Release(LaunchedProcess& process) override;
};

/// Closes the pidfd and reaps the child in the background whenever it ends.
void ReapInBackground(LaunchedProcess& process);

/// Collects the exit status of a started child whose pidfd became readable (or now, when
/// it has none) and closes the pidfd.
void WaitForChildEnd(LaunchedProcess& process);
