#pragma once
// SIGTERM (a logout, `kill`) turned into an ordinary event of the window thread. The signal
// handler only writes one byte into a pipe (async-signal-safe); a socket notifier on the
// other end emits Terminated() from the event loop, where the normal close sequence can run.
// One instance at a time, created and used on the window thread.
#include <QObject>

class QSocketNotifier;

class TerminationNotifier final : public QObject {
    Q_OBJECT
  public:
    /// Installs the handler for SIGTERM; false when the pipe or the handler could not be
    /// set up (the signal then keeps its default action).
    explicit TerminationNotifier(QObject* parent = nullptr);
    ~TerminationNotifier() override;
    bool Installed() const { return m_notifier != nullptr; }

  signals:
    void Terminated();

  private:
    void Drain();

    QSocketNotifier* m_notifier = nullptr;
};
