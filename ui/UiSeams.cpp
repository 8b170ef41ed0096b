/*
 * Supplies the default clock and a taskbar object that ignores its calls, each as one static
 * object shared by the process.
 */
#include "ui/UiSeams.h"

#include <chrono>

namespace {

class SteadyClock final : public IClock {
  public:
    uint32_t NowMs() override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        // The cast drops the high bits, so the value wraps after about 49.7 days; take differences
        // in unsigned 32-bit arithmetic.
        return static_cast<uint32_t>(ms.count());
    }
};

class EmptyTaskbar final : public ITaskbarProgress {
  public:
    void SetState(State) override {}
    void SetValue(uint64_t, uint64_t) override {}
};

}  // namespace

IClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

ITaskbarProgress& NoTaskbarProgress() {
    static EmptyTaskbar taskbar;
    return taskbar;
}
