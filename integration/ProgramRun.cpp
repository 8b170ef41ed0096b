/*
 * Builds on PosixLauncher for a caller that wants the exit status and for one that does not; both
 * start the program in the current folder.
 */
#include "integration/ProgramRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "integration/Launcher.h"

int RunProgramAndWait(const std::vector<std::string>& argv) {
    PosixLauncher launcher;
    LaunchedProcess process;
    if (!launcher.Start(argv, std::string(), process))
        return -1;
    // The wait below goes by pid, so the pidfd is not needed.
    if (process.pidfd >= 0)
        ::close(process.pidfd);
    int status = 0;
    while (::waitpid(process.pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // waitpid without options reports only ended children, so this branch means a signal ended the
    // program.
    errno = ECHILD;
    return -1;
}

bool StartProgramDetached(const std::vector<std::string>& argv) {
    PosixLauncher launcher;
    LaunchedProcess process;
    if (!launcher.Start(argv, std::string(), process))
        return false;
    launcher.Release(process);
    return true;
}
