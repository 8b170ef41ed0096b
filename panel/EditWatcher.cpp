/*
 * Follows a temporary copy opened in another program and decides whether it is written back,
 * deleted or left on disk. WatcherRegistry gives each record to a Watcher on its own thread, and
 * all of them share one closing eventfd. Run first waits for the process tree to end, then
 * compares the copy with its launch state and goes to Offer, to CleanUp or, after a hand-off, to
 * an inotify loop. Questions pass through IWatchUi and come back as futures, which Await polls
 * together with the closing event. The registry must join its threads before it closes that
 * descriptor.
 */
#include "panel/EditWatcher.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include "fs/FsOps.h"
#include "fs/PosixPath.h"
#include "ui/UiSeams.h"

// A missing path, a folder or a symbolic link gives the default state with `exists` false, so two
// such results compare as equal.
WatchedFileState ReadWatchedFileState(UStringView path) {
    WatchedFileState s;
    struct stat st;
    const AString native = UToUtf8(path);
    if (lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.exists = true;
    s.size = uint64_t(st.st_size);
    s.mTime = FileTime::FromUnix(st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec));
    return s;
}

namespace {

using Clock = std::chrono::steady_clock;

// A pidfd turns readable in poll when its process ends, and it keeps naming that process even if
// the pid is used again. Where the system call number is undefined, it fails with ENOSYS like an
// old kernel would.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

/// The parent pid and command name of a process from /proc/<pid>/stat.
bool ReadProcStat(pid_t pid, pid_t& parent, std::string& comm) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The command name may itself contain spaces and parentheses, so it runs from the first "(" to
    // the last ")". The parent pid starts 4 characters after that last one: ")", space, state
    // letter, space.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
        return false;
    comm = line.substr(open + 1, close - open - 1);
    // ") S 1234 ...": state, then the parent pid.
    parent = pid_t(std::atoi(line.c_str() + close + 4));
    return true;
}

// Runs one watch from start to end on a single thread, so its members need no lock. The record
// belongs to it; the IWatchUi and the closing descriptor are borrowed and must outlive it.
class Watcher {
  public:
    Watcher(std::unique_ptr<OpenedFileWatch> watch, IWatchUi& ui, int closingFd)
        : m_w(std::move(watch)), m_ui(ui), m_closingFd(closingFd) {}
    ~Watcher() {
        // A program still running when the watch ends is not waited for.
        for (Proc& p : m_procs)
            if (p.running && p.child) {
                LaunchedProcess lp{p.pid, p.fd};
                ReapInBackground(lp);
                p.running = false;
            } else {
                CloseProc(p);
            }
        if (m_inotify >= 0)
            close(m_inotify);
        // Whatever was not decided stays on disk.
        if (m_w->tempFolder)
            m_w->tempFolder->Release();
    }

    // Returning without CleanUp leaves the copy on disk, which is how an interrupted wait or
    // question ends.
    void Run() {
        // Without a process there is no end to wait for, so the copy is kept until the window
        // closes and then removed only if unchanged.
        if (m_w->process.pid <= 0) {
            if (ReadWatchedFileState(m_w->info.tempFile).exists)
                WaitForClosing();
            CleanUp(true);
            return;
        }
        StartInotify();
        const Clock::time_point start = Clock::now();
        // The launched process stays at index 0, which the hand-off test below relies on. The
        // record's process is then reset, so pid and descriptor have a single owner in `m_procs`.
        m_procs.push_back(Proc{m_w->process.pid, m_w->process.pidfd, true, true});
        m_w->process = LaunchedProcess();
        pid_t parent = 0;
        (void)ReadProcStat(m_procs[0].pid, parent, m_image);
        bool handedOff = false;
        while (AnyRunning()) {
            std::vector<pollfd> fds;
            fds.push_back({m_closingFd, POLLIN, 0});
            // This may be -1 when inotify could not start; poll skips negative descriptors and
            // leaves their revents at 0.
            fds.push_back({m_inotify, POLLIN, 0});
            // Maps poll slots to processes, as ended ones stay in `m_procs`: with process 0 ended
            // and 1 and 2 running, `which` is {1, 2} and fds[3] belongs to process 2.
            std::vector<size_t> which;
            for (size_t i = 0; i < m_procs.size(); i++)
                if (m_procs[i].running && m_procs[i].fd >= 0) {
                    fds.push_back({m_procs[i].fd, POLLIN, 0});
                    which.push_back(i);
                }
            // Children are looked for while their parent still runs (an orphan's parent
            // becomes init), so the wait wakes up now and then.
            const int n = poll(fds.data(), nfds_t(fds.size()), 250);
            if (n < 0 && errno != EINTR)
                return;  // a failed wait ends the watch; nothing is deleted
            if (fds[0].revents)
                return;  // the window closes
            // The events are read only so that poll does not wake at once again; the file state is
            // compared after the loop.
            if (fds[1].revents)
                (void)DrainInotify();
            bool launchedEnded = false;
            for (size_t k = 0; k < which.size(); k++) {
                if (!fds[k + 2].revents)
                    continue;
                Proc& p = m_procs[which[k]];
                launchedEnded = launchedEnded || which[k] == 0;
                CloseProc(p);
            }
            // A process that cannot be waited for through a pidfd is checked by its pid.
            for (Proc& p : m_procs)
                if (p.running && p.fd < 0 && kill(p.pid, 0) != 0)
                    CloseProc(p);
            // A list of one means no child was ever seen. All three conditions together mark a
            // hand-off, and Widen then also adopts running processes with the launched program's
            // name.
            if (launchedEnded && m_procs.size() == 1 &&
                Clock::now() - start < std::chrono::milliseconds(kHandOffMs) &&
                ReadWatchedFileState(m_w->info.tempFile).SameAs(m_w->launchState))
                handedOff = true;
            Widen(handedOff);
        }
        // Every followed process has ended, so the copy's present state decides: gone or unchanged
        // leads to clean-up, changed to a question.
        const WatchedFileState now = ReadWatchedFileState(m_w->info.tempFile);
        if (!now.exists) {
            CleanUp(false);
            return;
        }
        if (!now.SameAs(m_w->launchState)) {
            (void)Offer(false);
            return;
        }
        // Unchanged after a normal run means the user only looked at the file.
        if (!handedOff) {
            CleanUp(false);
            return;
        }
        // The document lives on in a program that was not seen: every change of the copy
        // is offered until the window closes.
        for (;;) {
            pollfd fds[2] = {{m_closingFd, POLLIN, 0}, {m_inotify, POLLIN, 0}};
            // With no inotify only the closing event is polled, and the timeout of -1 waits
            // without limit.
            const int n = poll(fds, m_inotify >= 0 ? 2 : 1, -1);
            if (n < 0 && errno != EINTR)
                return;
            if (fds[0].revents) {
                CleanUp(true);
                return;
            }
            // Other files in the same folder also raise events, so only one naming the copy leads
            // to a comparison. Comparing with `launchState` drops events that left size and time
            // as they were.
            if (fds[1].revents && DrainInotify()) {
                const WatchedFileState st = ReadWatchedFileState(m_w->info.tempFile);
                if (st.exists && !st.SameAs(m_w->launchState) && !Offer(true))
                    return;
            }
        }
    }

  private:
    // One followed process. `child` marks the one this program started, which has to be reaped;
    // adopted processes are only observed through `fd`.
    struct Proc {
        pid_t pid;
        int fd;
        bool running;
        bool child;
    };

    bool AnyRunning() const {
        for (const Proc& p : m_procs)
            if (p.running)
                return true;
        return false;
    }

    // Clearing `running` first makes a second call harmless. Only a child can be waited for by its
    // parent, so for adopted processes just the descriptor is closed.
    void CloseProc(Proc& p) {
        if (!p.running)
            return;
        p.running = false;
        if (p.child) {
            LaunchedProcess lp{p.pid, p.fd};
            WaitForChildEnd(lp);
        } else if (p.fd >= 0) {
            close(p.fd);
        }
        p.fd = -1;
    }

    /// Adds running processes whose parent is in the set, and with `sameImage` those of
    /// the launched program's name, until a pass adds nothing.
    void Widen(bool sameImage) {
        std::set<pid_t> known;
        for (const Proc& p : m_procs) known.insert(p.pid);
        const pid_t self = getpid();
        // /proc may list a grandchild before its parent. If 300 (parent 200) comes before 200
        // (parent 100) and only 100 is known, the first pass adds 200 and the second adds 300.
        for (bool added = true; added;) {
            added = false;
            DIR* d = opendir("/proc");
            if (!d)
                return;
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] < '1' || e->d_name[0] > '9')
                    continue;
                const pid_t pid = pid_t(std::atoi(e->d_name));
                // This program must never join the set: its other children would then count as
                // part of the tree.
                if (pid == self || known.count(pid))
                    continue;
                pid_t parent = 0;
                std::string comm;
                if (!ReadProcStat(pid, parent, comm))
                    continue;
                if (!known.count(parent) && !(sameImage && !m_image.empty() && comm == m_image))
                    continue;
                // An adopted process needs a pidfd, since its end could not be awaited otherwise;
                // one that has already gone is passed over.
                const int fd = PidfdOpen(pid);
                if (fd < 0)
                    continue;
                known.insert(pid);
                m_procs.push_back(Proc{pid, fd, true, false});
                added = true;
            }
            closedir(d);
        }
    }

    void StartInotify() {
        m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotify < 0)
            return;
        const UString& file = m_w->info.tempFile;
        const size_t slash = file.rfind(u'/');
        m_name = UToUtf8(PosixPath::NamePart(file));
        const AString folder =
            UToUtf8(slash == UString::npos ? UString(u".") : file.substr(0, slash));
        // The folder is watched rather than the file, because many editors save by renaming a new
        // file over the old one, which a watch on the old inode would miss. On failure `m_inotify`
        // goes back to -1, which the poll calls accept.
        if (inotify_add_watch(m_inotify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            close(m_inotify);
            m_inotify = -1;
        }
    }

    /// Reads the pending events; true when one named the copy.
    bool DrainInotify() {
        bool ours = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            // The descriptor is non-blocking, so read fails once the queue is empty and ends the
            // loop.
            const ssize_t n = read(m_inotify, buf, sizeof(buf));
            if (n <= 0)
                break;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len > 0 && m_name == ev->name)
                    ours = true;
                // Events vary in length: `len` counts the name with its padding zeros, so the next
                // event starts after header plus `len`.
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        return ours;
    }

    void WaitForClosing() {
        pollfd fd{m_closingFd, POLLIN, 0};
        // Only an interrupted wait is repeated; the closing event is not read, as the other
        // watchers need it too.
        while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
    }

    /// Waits for an answer or the closing event; -1 when the window closes first.
    int Await(std::future<int> answer) {
        for (;;) {
            if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                // get rethrows what the promise holds, such as a broken promise; an exception
                // leaving the thread function would end the program.
                try {
                    return answer.get();
                } catch (...) {
                    return 0;
                }
            }
            pollfd fd{m_closingFd, POLLIN, 0};
            // An answer that came with the closing still counts (the update is done).
            if (poll(&fd, 1, 20) > 0 &&
                answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return -1;
        }
    }

    /// Asks about the changed copy and updates. With `goOn` (the document is still open
    /// elsewhere) the watch continues: the state answered for becomes the one compared
    /// with. False when the watch has ended.
    bool Offer(bool goOn) {
        // Read before the question is shown. A save made while the box is open then differs from
        // `answered` and is offered at its own event instead of being taken as settled.
        const WatchedFileState answered = ReadWatchedFileState(m_w->info.tempFile);
        if (m_w->info.readOnly) {
            m_ui.ShowCannotUpdate(m_w->info, true);
            return goOn;  // the copy stays
        }
        const int answer = Await(m_ui.AskModified(m_w->info));
        if (answer < 0)
            return false;
        // Any answer but Yes declines this version. At the end of the watch the copy is removed;
        // otherwise the declined state becomes the new baseline, so the same change is not asked
        // about twice.
        if (answer != kIdYes) {
            if (!goOn) {
                CleanUp(false);
                return false;
            }
            m_w->launchState = answered;
            return true;
        }
        const int updated = Await(m_ui.RequestUpdate(m_w->info));
        if (updated < 0)
            return false;
        // `launchState` is left alone here, so the copy still counts as changed.
        if (updated != 1) {
            m_ui.ShowCannotUpdate(m_w->info, false);
            return goOn;  // the copy stays; the next change is offered again
        }
        if (!goOn) {
            CleanUp(false);
            return false;
        }
        m_w->launchState = answered;
        return true;
    }

    /// Removes the copy and its folder, unless it changed and `keepChanged`.
    void CleanUp(bool keepChanged) {
        // Does nothing when the copy is not to be deleted or there is no temporary folder.
        if (!m_w->mustDelete || !m_w->tempFolder)
            return;
        const WatchedFileState st = ReadWatchedFileState(m_w->info.tempFile);
        // With `keepChanged` false the copy goes even if it changed, so callers pass that only
        // once its fate is settled.
        if (!keepChanged || !st.exists || st.SameAs(m_w->launchState)) {
            (void)DeleteFileForce(m_w->info.tempFile);
            (void)m_w->tempFolder->Remove();
        }
    }

    std::unique_ptr<OpenedFileWatch> m_w;
    IWatchUi& m_ui;
    int m_closingFd;
    int m_inotify = -1;
    std::string m_name;
    std::string m_image;
    std::vector<Proc> m_procs;
};

}  // namespace

// A failed eventfd leaves a negative descriptor, and Start then refuses every watch, since it
// could not be told to stop.
WatcherRegistry::WatcherRegistry() : m_closingFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WatcherRegistry::~WatcherRegistry() {
    // The threads poll this descriptor, so they must all be joined before it is closed.
    StopAll();
    if (m_closingFd >= 0)
        close(m_closingFd);
}

// The caller must hold `m_mutex`. An entry is joined before it is erased, because destroying a
// joinable std::thread ends the program; a set `done` flag means that join is short.
void WatcherRegistry::JoinEnded() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
}

bool WatcherRegistry::Start(std::unique_ptr<OpenedFileWatch> watch, IWatchUi& ui) {
    if (m_closingFd < 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    JoinEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto watcher = std::make_shared<Watcher>(std::move(watch), ui, m_closingFd);
    try {
        // The thread drops its own reference to the watcher before it sets `done`, the last thing
        // it does.
        std::thread t([watcher, done]() mutable {
            watcher->Run();
            watcher.reset();
            done->store(true);
        });
        m_entries.push_back(Entry{std::move(t), done});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WatcherRegistry::StopAll() {
    if (m_closingFd >= 0) {
        // The event is never read back, so it stays readable: one write wakes every watcher, and a
        // watch started later sees it at its first wait too.
        const uint64_t one = 1;
        (void)!write(m_closingFd, &one, sizeof(one));
    }
    std::vector<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entries are taken out under the lock but joined without it, so Active and Start are
        // not held up by threads that are still ending.
        entries.swap(m_entries);
    }
    for (Entry& e : entries) e.thread.join();
}

size_t WatcherRegistry::Active() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    // Ended threads stay in the list until the next Start or StopAll, so the flags are counted
    // rather than the entries.
    for (const Entry& e : m_entries) n += e.done->load() ? 0 : 1;
    return n;
}
