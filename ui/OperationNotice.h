#pragma once
// The desktop notification that ends an operation the user was not watching: when it is
// sent, and what it says. The desktop side (the notification service) is behind INotifier.
#include <cstdint>
#include <optional>

#include "base/UString.h"

/// A desktop notification: a summary line and a body.
struct DesktopNotice {
    UString summary, body;
    bool error = false;
};

/// The desktop around the window. Window thread; every call may do nothing.
class INotifier {
  public:
    /// Whether one of the program's windows is the active window.
    virtual bool WindowActive() = 0;
    virtual void Notify(const DesktopNotice& notice) = 0;

  protected:
    ~INotifier() = default;
};

/// The notifier that shows nothing and reports the window as active.
INotifier& NoNotifier();

/// How an operation ended, as far as the notification needs it.
struct OperationOutcome {
    UString title;            ///< the operation's caption without the progress prefix
    bool background = false;  ///< sent to the background at the end
    uint64_t elapsedMs = 0;
    bool windowActive = true;  ///< at the end
    size_t messageCount = 0;   ///< errors listed in the progress window
    UString errorText;         ///< the final error, if any
    bool cancelled = false;
};

/// An operation that ran at least this long while the window was not active notifies.
constexpr uint64_t kNoticeAfterMs = 10000;

/// The notification for the end of an operation, or nothing when the user was watching.
std::optional<DesktopNotice> OperationNotice(const OperationOutcome& outcome);
