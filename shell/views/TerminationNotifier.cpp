/*
 * Forwards SIGTERM from the handler to the event loop through one process-wide pipe. g_pipe[0] is
 * -1 while no instance holds it. Bytes are drained before emitting, so several quick signals can
 * give one Terminated().
 */
#include "shell/views/TerminationNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_previous {};

void OnTerm(int) {
    // The interrupted code may be about to read errno.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; the byte may be dropped.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationNotifier::TerminationNotifier(QObject* parent) : QObject(parent) {
    // A second instance stays uninstalled and leaves the first one's pipe alone.
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &sa, &g_previous) != 0) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        Drain();
        emit Terminated();
    });
}

TerminationNotifier::~TerminationNotifier() {
    if (!m_notifier)
        return;
    // Restored before the pipe closes, so OnTerm cannot write to a reused descriptor.
    sigaction(SIGTERM, &g_previous, nullptr);
    delete m_notifier;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationNotifier::Drain() {
    char buf[64];
    // The non-blocking read fails with EAGAIN once the pipe is empty, which ends the loop.
    while (read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}
