#pragma once
// An event that stays set until reset; any number of threads may wait for it.
#include <chrono>
#include <condition_variable>
#include <mutex>

class ManualResetEvent final {
  public:
    explicit ManualResetEvent(bool initiallySet = false) : m_set(initiallySet) {}
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_cv.notify_all();
    }
    void Reset() {
        std::lock_guard lock(m_mutex);
        m_set = false;
    }
    bool IsSet() const {
        std::lock_guard lock(m_mutex);
        return m_set;
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_set; });
    }
    /// True when the event was set within the time.
    bool WaitFor(unsigned milliseconds) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return m_set; });
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set;
};
