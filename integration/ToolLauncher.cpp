/*
 * Starts an external tool with posix_spawn and, when the request carries a file list, hands the
 * list over through a shared memory block and a semaphore. Run creates both through
 * FileListHandles before the start, because the tool gets their names and the block's size as an
 * argument. The wait mode then decides which thread reaps the child: the caller's or a detached
 * one. FileListHandles lives on Run's stack, so the names stay until that wait is over.
 * StartDetached is the same start without a list or a wait.
 */
#include "integration/ToolLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "fs/ProgramFolder.h"
#include "fs/SystemError.h"

extern char** environ;

namespace {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

// The shared block and the semaphore of one request; both names go when it ends.
class FileListHandles final {
  public:
    // A member still at its start value means that Create made no such object, so a name held by
    // another process is not removed. A Create that failed halfway is cleaned up here too.
    ~FileListHandles() {
        if (m_sem != SEM_FAILED) {
            sem_close(m_sem);
            sem_unlink(m_semName.c_str());
        }
        if (m_shmFd >= 0) {
            close(m_shmFd);
            shm_unlink(m_shmName.c_str());
        }
    }

    HRESULT Create(const std::vector<UString>& paths, ToolNameGenerator& names,
                   UString& reference) {
        const std::u16string block = MakeFileListBlock(paths);
        const size_t bytes = block.size() * sizeof(char16_t);
        UString mapName;
        for (uint32_t attempt = 0;; attempt++) {
            // The limit is tested before a name is drawn, so at most 256 names are tried. Both
            // loops draw from one generator: seed 0 gives tnMap38 and then, with no name taken,
            // tnEvent7719.
            if (attempt == kToolNameAttempts)
                return HResultFromErrno(EEXIST);
            mapName = u"tnMap" + UFromU64(names.Next());
            const std::string name = "/" + UToUtf8(mapName);
            const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
            if (fd >= 0) {
                m_shmFd = fd;
                m_shmName = name;
                break;
            }
            if (errno != EEXIST)
                return LastErrnoAsResult();
        }
        UString eventName;
        for (uint32_t attempt = 0;; attempt++) {
            if (attempt == kToolNameAttempts)
                return HResultFromErrno(EEXIST);
            eventName = u"tnEvent" + UFromU64(names.Next());
            const std::string name = "/" + UToUtf8(eventName);
            // The count starts at 0, so a wait blocks until the tool posts.
            sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
            if (sem != SEM_FAILED) {
                m_sem = sem;
                m_semName = name;
                break;
            }
            if (errno != EEXIST)
                return LastErrnoAsResult();
        }
        reference = MakeListReference(mapName, bytes, eventName);
        // A new shared memory object has size 0, and touching a mapping beyond the object's end
        // raises SIGBUS. Two paths of 2 units each need 1 + 3 + 3 = 7 units, 14 bytes.
        if (ftruncate(m_shmFd, off_t(bytes)) != 0)
            return LastErrnoAsResult();
        void* view = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_shmFd, 0);
        if (view == MAP_FAILED)
            return E_FAIL;
        std::memcpy(view, block.data(), bytes);
        munmap(view, bytes);
        return S_OK;
    }

    sem_t* Event() const { return m_sem; }

  private:
    int m_shmFd = -1;
    std::string m_shmName;
    sem_t* m_sem = SEM_FAILED;
    std::string m_semName;
};

void WaitForEnd(pid_t pid, const std::function<void()>& onEnd = {}) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (onEnd)
        onEnd();
}

// A child that nobody waits for stays a zombie. The thread owns its copies of the pid and the
// callback, since Run may have returned long before the tool ends.
void ReapLater(pid_t pid, std::function<void()> onEnd = {}) {
    std::thread([pid, onEnd = std::move(onEnd)] { WaitForEnd(pid, onEnd); }).detach();
}

// Waits until the tool posts the event or ends, whichever comes first.
void WaitForEventOrEnd(pid_t pid, sem_t* event, const std::function<void()>& onEnd) {
    // A pidfd turns readable when the process ends but does not reap it. When the call fails the
    // value is negative and the loop asks waitpid with WNOHANG instead.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 50 * 1000000L;
        // sem_timedwait takes an absolute CLOCK_REALTIME time and rejects nanoseconds of
        // 1000000000 or more: 980000000 + 50000000 becomes one more second and 30000000.
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        if (event && sem_timedwait(event, &until) == 0)
            break;
        bool ended = false;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ended = poll(&p, 1, 0) > 0;
        } else {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            // The tool is already reaped here, so onEnd is called directly and the function
            // returns without WaitForEnd.
            if (r == pid || (r < 0 && errno == ECHILD)) {
                if (onEnd)
                    onEnd();
                return;
            }
        }
        if (ended) {
            if (pidfd >= 0)
                close(pidfd);
            WaitForEnd(pid, onEnd);
            return;
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    ReapLater(pid, onEnd);
}

}  // namespace

ToolLauncher::ToolLauncher(UString toolPath)
    : m_toolPath(toolPath.empty() ? GetProgramFolder() + u"tnG" : std::move(toolPath)),
      m_seed(TickCount) {}

UString ToolErrorText(HRESULT code, const UString& toolPath) {
    return SystemErrorText(uint32_t(code)) + u"\n" + toolPath;
}

HRESULT ToolLauncher::Run(const ToolRequest& request, const std::vector<UString>& paths,
                          UString& errorText, std::function<void()> onEnd) {
    HRESULT hr = S_OK;
    FileListHandles list;
    UString reference;
    std::vector<std::string> args;
    try {
        if (request.HasFileList()) {
            ToolNameGenerator names(m_seed());
            hr = list.Create(paths, names, reference);
        }
        if (hr == S_OK) {
            args.push_back(UToUtf8(m_toolPath));
            for (const UString& a : request.Arguments(reference)) args.push_back(UToUtf8(a));
        }
    } catch (...) {
        hr = E_FAIL;
    }
    if (hr != S_OK) {
        errorText = ToolErrorText(hr, m_toolPath);
        return hr;
    }
    // argv points into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and does not search PATH.
    const int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        hr = HResultFromErrno(err);
        errorText = ToolErrorText(hr, m_toolPath);
        return hr;
    }
    switch (request.Wait()) {
        case ToolWait::None:
            ReapLater(pid, std::move(onEnd));
            break;
        case ToolWait::UntilEnd:
            WaitForEnd(pid, onEnd);
            break;
        case ToolWait::EndOrEvent:
            WaitForEventOrEnd(pid, list.Event() == SEM_FAILED ? nullptr : list.Event(), onEnd);
            break;
    }
    return S_OK;
}

bool StartDetached(const UString& program, const std::vector<UString>& args, UString& errorText) {
    std::vector<std::string> bytes = {UToUtf8(program)};
    for (const UString& a : args) bytes.push_back(UToUtf8(a));
    std::vector<char*> argv;
    for (std::string& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        errorText = ToolErrorText(HResultFromErrno(err), program);
        return false;
    }
    ReapLater(pid);
    return true;
}
