#pragma once
// One joinable POSIX thread with a 1 MiB stack that knows its kernel thread id (for
// the background priority). Owned by the thread that starts it, which must Join it.
#include <sys/types.h>

#include <functional>

#include "base/ManualResetEvent.h"

class WorkerThread final {
  public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    /// Joins a thread that was started and not joined.
    ~WorkerThread();

    /// Starts body; returns 0 or the error number of the failed creation.
    [[nodiscard]] int Start(std::function<void()> body);
    void Join();
    bool Started() const { return m_started; }
    /// The kernel thread id (valid after a successful Start).
    pid_t Tid() const { return m_tid; }

    static constexpr size_t kStackSize = 0x100000;

  private:
    static void* Entry(void* self);

    std::function<void()> m_body;
    unsigned long m_thread = 0;
    bool m_started = false;
    bool m_joined = false;
    pid_t m_tid = 0;
    ManualResetEvent m_tidKnown;
};

/// Background on: SCHED_BATCH and the idle I/O class for the thread; off: SCHED_OTHER and
/// best-effort I/O. Both directions need no privilege. Returns 0 or an error number.
int SetThreadBackground(pid_t tid, bool on);
