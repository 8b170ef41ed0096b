/*
 * Runs a worker's progress dialog modally and lets the worker thread have a function run on the
 * window thread and wait for it. RunModal publishes the dialog under the mutex, and RunOnWindow
 * queues its call on that dialog. The waiting side then sleeps until the call has finished or the
 * run has ended. Message boxes are owned by the parent widget, while the three questions are owned
 * by the running dialog.
 */
#include "ui/views/QtProgressHost.h"
#include "ui/UiSeams.h"

#include <QApplication>
#include <QGuiApplication>

#include "ui/views/DesktopBus.h"
#include "ui/views/MemoryDialog.h"
#include "ui/views/PasswordDialog.h"
#include "ui/views/ProgressDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/ReplaceDialog.h"
#include "ui/views/TranslateDialog.h"

QtProgressHost::QtProgressHost(QWidget* parent, QWidget* mainWindow)
    : m_parent(parent), m_mainWindow(mainWindow) {}

void QtProgressHost::RunModal(ProgressWorker& worker) {
    worker.hasMainWindow = m_mainWindow != nullptr;
    worker.SetTaskbar(&DesktopTaskbar());
    worker.SetNotifier(&DesktopNotifier());
    ProgressDialog dlg(worker, m_parent, m_mainWindow);
    {
        std::lock_guard lock(m_mutex);
        m_dialog = &dlg;
        m_generation++;
    }
    // Declared after dlg, so it is destroyed first: m_dialog is cleared and waiting threads are
    // woken before the dialog itself goes, even if exec() throws.
    struct Reset {
        QtProgressHost& host;
        ~Reset() {
            std::lock_guard lock(host.m_mutex);
            host.m_dialog = nullptr;
            host.m_generation++;
            host.m_cv.notify_all();
        }
    } reset{*this};
    dlg.exec();
}

bool QtProgressHost::RunOnWindow(const std::function<void()>& fn) {
    struct State {
        bool done = false;
    };
    // Shared with the queued call because the waiter may return at the end of the run while that
    // call still sits in the dialog's event queue.
    auto state = std::make_shared<State>();
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_dialog)
            return false;
        generation = m_generation;
        // Posting does not block, so holding the lock here cannot deadlock; the event is
        // dropped with the dialog if the dialog goes first.
        QMetaObject::invokeMethod(
            m_dialog,
            [this, state, fn] {
                // Runs without the mutex, so a long fn does not block others that need the lock;
                // only the done flag is set under it.
                fn();
                std::lock_guard l(m_mutex);
                state->done = true;
                m_cv.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(m_mutex);
    // A changed generation means the run this call was queued for is over. If fn finished as well,
    // done still decides and the result is true.
    m_cv.wait(lock, [&] { return state->done || m_generation != generation; });
    return state->done;
}

void QtProgressHost::Box(const UString& text, const UString& caption, uint32_t flags) {
    (void)ShowBox(m_parent, ToQ(text), ToQ(caption), flags);
}

// Qt stacks override cursors, so each call with true needs one matching call with false.
void QtProgressHost::SetWaitCursor(bool on) {
    if (on)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

int QtProgressHost::AskReplace(const ReplaceRequest& request) {
    ReplaceDialog dlg(request, m_dialog);
    return dlg.exec();
}

PasswordAnswer QtProgressHost::AskPassword(const PasswordRequest& request) {
    PasswordDialog dlg(request.showPassword, m_dialog);
    PasswordAnswer answer;
    answer.ok = dlg.exec() == kIdOk;
    answer.password = FromQ(dlg.Password());
    answer.showPassword = dlg.ShowPassword();
    return answer;
}

MemoryAnswer QtProgressHost::AskMemory(const MemoryRequest& request) {
    MemoryDialog dlg(request, m_dialog);
    const int result = dlg.exec();
    MemoryAnswer answer = dlg.Answer();
    // The code exec() returned replaces whatever result Answer() carried.
    answer.result = result;
    return answer;
}
