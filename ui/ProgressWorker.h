#pragma once
// A long operation: one worker thread runs DoWork while the window thread shows the
// modal progress dialog, until the end protocol closes it.
//
// The window thread builds the worker, sets the dialog settings and calls Start, which
// returns after the thread has ended. DoWork and every callback bound to the worker run
// on the worker thread; they reach the window only through the ProgressSync, the end
// message and RunOnWindow (questions). The host provides the window side.
#include <functional>
#include <string>
#include <vector>

#include "base/ManualResetEvent.h"
#include "ui/OperationQuestions.h"
#include "ui/ProgressDialogCore.h"
#include "ui/WorkerThread.h"

class ProgressWorker;

/// The window side of a worker: runs the dialog and carries questions over to it.
class IProgressHost {
  public:
    /// Window thread: shows the dialog modally and returns when it closed. The view
    /// calls OnInit when the window exists and DetachView before it goes away.
    virtual void RunModal(ProgressWorker& worker) = 0;
    /// Worker thread: runs fn on the window thread with the dialog as owner of whatever
    /// fn shows, and waits for it. False (fn not run) when the dialog is gone.
    virtual bool RunOnWindow(const std::function<void()>& fn) = 0;
    /// Window thread: a box without the dialog (the "Progress Error" check).
    virtual void Box(const UString& text, const UString& caption, uint32_t flags) = 0;
    virtual void SetWaitCursor(bool on) { (void)on; }
    /// Window thread, inside RunOnWindow: the question dialogs owned by the progress dialog.
    virtual IOperationQuestions& Questions() = 0;

  protected:
    ~IProgressHost() = default;
};

class ProgressWorker : public ProgressDialogCore {
  public:
    ProgressWorker();
    ~ProgressWorker() override;

    /// Runs the operation; S_OK or the error of the failed thread creation (nothing shown).
    [[nodiscard]] HRESULT Start(const UString& title, IProgressHost& host);

    /// Worker thread: the creation hand-shake, then fn on the window thread. False when
    /// the dialog no longer exists (callers then answer as if cancelled).
    [[nodiscard]] bool RunQuestion(const std::function<void()>& fn);
    /// Worker thread: the questions, each after the hand-shake. A dialog that is gone
    /// answers Cancel.
    int AskReplace(const ReplaceRequest& request);
    PasswordAnswer AskPassword(const PasswordRequest& request);
    MemoryAnswer AskMemory(const MemoryRequest& request);

    /// Paths reported in the final error message (the first 32).
    std::vector<UString> ErrorPaths;
    /// Filled by DoWork: the final error and success texts.
    FinalMessage WorkerFinal;
    HRESULT result = E_FAIL;
    bool finishedNormally = false;

    /// The worker thread has finished its end protocol.
    bool WorkerEnded() const { return m_ended.IsSet(); }
    /// Test hook: a thread-creation failure with this error number.
    int failThreadStartWith = 0;

  protected:
    /// Worker thread: the operation.
    virtual HRESULT DoWork() = 0;
    pid_t WorkerTid() const override { return m_thread.Tid(); }
    void SignalCreated() override { m_created.Set(); }

  private:
    void ThreadBody();

    ManualResetEvent m_created;
    ManualResetEvent m_ended;
    ManualResetEvent m_waitWake;  // a question or the end, for the WaitMode wait
    WorkerThread m_thread;
    IProgressHost* m_host = nullptr;
};
