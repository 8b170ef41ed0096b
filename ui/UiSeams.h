#pragma once
// Small seams the operations UI calls and the views (or tests) implement.
#include <cstdint>

/// Monotonic milliseconds, wrapping at 32 bits. Window thread.
class IClock {
  public:
    virtual uint32_t NowMs() = 0;

  protected:
    ~IClock() = default;
};

/// The steady clock of the process.
IClock& SystemClock();

/// Progress on the window's taskbar entry. Window thread; every call may do nothing.
class ITaskbarProgress {
  public:
    enum class State { NoProgress, Normal, Paused, Error };
    virtual void SetState(State state) = 0;
    virtual void SetValue(uint64_t position, uint64_t range) = 0;

  protected:
    ~ITaskbarProgress() = default;
};

/// The taskbar seam that shows nothing (no desktop service is required).
ITaskbarProgress& NoTaskbarProgress();

// Message box flags and answers with their Win32 values.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbYesNoCancel = 0x3;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr int kIdClose = 8;
constexpr int kIdHelp = 9;
constexpr int kIdContinue = 11;
