#pragma once
// The Qt window side of a ProgressWorker: runs ProgressDialog modally and carries the
// worker's questions to the window thread, where they are shown owned by the dialog.
//
// Built and used on the window thread; RunOnWindow is called from the worker thread and
// returns false (the question is answered as cancelled) once the dialog is gone, so a
// worker never waits for a window that no longer runs its event loop.
#include <QPointer>
#include <QWidget>
#include <condition_variable>
#include <mutex>

#include "ui/ProgressWorker.h"

class ProgressDialog;

class QtProgressHost final : public IProgressHost, public IOperationQuestions {
  public:
    explicit QtProgressHost(QWidget* parent, QWidget* mainWindow = nullptr);

    void RunModal(ProgressWorker& worker) override;
    bool RunOnWindow(const std::function<void()>& fn) override;
    void Box(const UString& text, const UString& caption, uint32_t flags) override;
    void SetWaitCursor(bool on) override;
    IOperationQuestions& Questions() override { return *this; }

    int AskReplace(const ReplaceRequest& request) override;
    PasswordAnswer AskPassword(const PasswordRequest& request) override;
    MemoryAnswer AskMemory(const MemoryRequest& request) override;

    /// The dialog while it runs (tests drive it).
    ProgressDialog* Dialog() const { return m_dialog; }

  private:
    QPointer<QWidget> m_parent;
    QPointer<QWidget> m_mainWindow;
    ProgressDialog* m_dialog = nullptr;  // guarded by m_mutex for the worker's reads
    std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_generation = 0;  // one per RunModal, so late answers never cross over
};
