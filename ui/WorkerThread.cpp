/*
 * Runs one function on a joinable POSIX thread and sets the scheduling and I/O priority of a
 * thread by its kernel id. Start blocks until Entry has stored that id, so after a successful
 * Start it can go straight to SetThreadBackground. Join, which the destructor also calls, waits
 * once and does nothing if no thread was created.
 */
#include "ui/WorkerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

WorkerThread::~WorkerThread() {
    Join();
}

void* WorkerThread::Entry(void* p) {
    auto* self = static_cast<WorkerThread*>(p);
    self->m_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    self->m_tidKnown.Set();
    self->m_body();
    return nullptr;
}

int WorkerThread::Start(std::function<void()> body) {
    m_body = std::move(body);
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
        return err;
    // The stack is only reserved address space; pages are committed as they are used.
    err = pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t t{};
    if (err == 0)
        err = pthread_create(&t, &attr, &WorkerThread::Entry, this);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return err;
    m_thread = t;
    m_started = true;
    // pthread_create can return before the new thread runs. Without this wait m_tid could still be
    // 0, which the scheduler calls take as the calling thread.
    m_tidKnown.Wait();
    return 0;
}

void WorkerThread::Join() {
    if (m_started && !m_joined) {
        pthread_join(static_cast<pthread_t>(m_thread), nullptr);
        m_joined = true;
    }
}

namespace {
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBe = 2;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioWhoProcess = 1;  // a single thread id in the kernel's terms
}  // namespace

int SetThreadBackground(pid_t tid, bool on) {
    sched_param param{};
    param.sched_priority = 0;
    if (sched_setscheduler(tid, on ? SCHED_BATCH : SCHED_OTHER, &param) != 0)
        return errno;
    // The class sits above bit 13 and the level below it: idle gives 3 << 13 = 24576, best effort
    // (2 << 13) | 4 = 16388.
    const int prio =
        on ? (kIoprioClassIdle << kIoprioClassShift) : (kIoprioClassBe << kIoprioClassShift) | 4;
    if (::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, prio) != 0)
        return errno;
    return 0;
}
