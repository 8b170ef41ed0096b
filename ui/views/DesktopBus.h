#pragma once
// The operations' presence on the desktop over the session bus: notifications through
// org.freedesktop.Notifications and progress on the launcher entry through the
// com.canonical.Unity.LauncherEntry signal that docks and task managers read.
// Window thread only. Without a session bus, or with nobody listening, nothing happens
// and nothing waits: every message is sent without waiting for a reply.
#include <QString>
#include <optional>

#include "ui/OperationNotice.h"
#include "ui/UiSeams.h"

/// The desktop file the launcher entry and the notifications belong to: the application's
/// desktop file name, "tarnel-fm" when none is set.
QString DesktopEntryId();

class DBusNotifier final : public INotifier {
  public:
    bool WindowActive() override;
    void Notify(const DesktopNotice& notice) override;
};

class LauncherEntryTaskbar final : public ITaskbarProgress {
  public:
    /// appUri: "application://<desktop file>"; empty for the one of DesktopEntryId.
    explicit LauncherEntryTaskbar(QString appUri = {});
    void SetState(State state) override;
    void SetValue(uint64_t position, uint64_t range) override;

  private:
    void Publish();

    QString m_appUri;
    State m_state = State::NoProgress;
    double m_progress = 0;
    // What the last signal said; a repeat of it is not sent again.
    std::optional<bool> m_sentVisible, m_sentUrgent;
    int m_sentPermille = -1;
};

/// The process's notifier and launcher entry.
DBusNotifier& DesktopNotifier();
LauncherEntryTaskbar& DesktopTaskbar();
