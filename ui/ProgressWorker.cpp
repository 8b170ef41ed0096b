/*
 * Runs DoWork on its own thread while Start, on the calling thread, shows the dialog and joins the
 * worker before it returns. Three events order the two sides: m_created releases a worker that
 * waits for the window, m_waitWake cuts the WaitMode delay short, and m_ended marks the end
 * protocol. The worker stores its final texts before raising the last two, so Start can judge the
 * outcome after waking. Questions block the worker until the window side has answered.
 */
#include "ui/ProgressWorker.h"

#include <new>

ProgressWorker::ProgressWorker() = default;

ProgressWorker::~ProgressWorker() {
    m_thread.Join();
}

namespace {

// Call this only inside a catch handler: the bare throw rethrows the current exception to sort it
// by type, and without one the program terminates. A thrown int 5 gives "Error #5".
UString MessageOfException() {
    try {
        throw;
    } catch (const char16_t* s) {
        return s ? UString(s) : UString(u"Error");
    } catch (const UString& s) {
        return s;
    } catch (const char* s) {
        return s ? Utf8ToU(s) : UString(u"Error");
    } catch (int v) {
        return u"Error #" + UFromI64(v);
    } catch (long v) {
        return u"Error #" + UFromI64(v);
    } catch (unsigned v) {
        return u"Error #" + UFromU64(v);
    } catch (const std::bad_alloc&) {
        return ErrorTextForResult(E_OUTOFMEMORY);
    } catch (...) {
        return u"Error";
    }
}

}  // namespace

void ProgressWorker::ThreadBody() {
    UString message;
    try {
        result = DoWork();
        finishedNormally = true;
    } catch (...) {
        message = MessageOfException();
    }
    // E_ABORT adds no text of its own, so a stopped operation shows an error only if WorkerFinal
    // or ErrorPaths supply one.
    if (result != E_ABORT && message.empty() && result != S_OK)
        message = ErrorTextForResult(result);

    auto append = [&message](const UString& item) {
        if (item.empty())
            return;
        if (!message.empty())
            message += u'\n';
        message += item;
    };
    append(WorkerFinal.errorText);
    for (size_t i = 0; i < ErrorPaths.size() && i < 32; i++) append(ErrorPaths[i]);

    FinalMessage fin = Sync().Final();
    if (!message.empty()) {
        fin.errorText = message;
        fin.errorTitle = WorkerFinal.errorTitle;
        // An error text turns success into E_FAIL, so the result and the final message agree.
        if (result == S_OK)
            result = E_FAIL;
        Sync().SetFinal(fin);
    } else if (!WorkerFinal.okText.empty()) {
        fin.okTitle = WorkerFinal.okTitle;
        fin.okText = WorkerFinal.okText;
        Sync().SetFinal(fin);
    }

    // In WaitMode this wait is skipped: Start sets m_created only after its own delay, so waiting
    // here would make a short operation use up the whole 500 ms.
    if (!WaitMode)
        m_created.Wait();
    NotifyEnded();
    // m_ended must be set before m_waitWake. Start tests it right after waking and would otherwise
    // open a dialog for finished work.
    m_ended.Set();
    m_waitWake.Set();
}

HRESULT ProgressWorker::Start(const UString& caption, IProgressHost& host) {
    title = caption;
    m_host = &host;
    const int err =
        failThreadStartWith ? failThreadStartWith : m_thread.Start([this] { ThreadBody(); });
    // A positive number is an errno and gets converted; a negative one is passed on as an HRESULT.
    if (err != 0)
        return err > 0 ? HResultFromErrno(err) : static_cast<HRESULT>(err);

    // A quick operation gets half a second to end without a dialog. The dialog is skipped only if
    // the worker has ended and left no messages or final texts.
    if (WaitMode) {
        host.SetWaitCursor(true);
        (void)m_waitWake.WaitFor(500);
        host.SetWaitCursor(false);
        if (m_ended.IsSet()) {
            const FinalMessage fin = Sync().Final();
            if (Sync().MessageCount() == 0 && fin.errorText.empty() && fin.okText.empty()) {
                m_messagesDisplayed = true;
                m_created.Set();
                m_thread.Join();
                return S_OK;
            }
        }
    }

    try {
        host.RunModal(*this);
    } catch (...) {
        // The worker's hand-shake must not wait for a window that will never exist.
    }
    DetachView();
    // Frees a worker still waiting for the window, for example after RunModal threw; the Join
    // below would otherwise never return.
    m_created.Set();
    // The dialog can end before the worker (the application is quitting): ask the
    // worker to stop rather than waiting for an operation nobody watches.
    if (!m_ended.IsSet())
        Sync().SetStopped();
    m_thread.Join();
    if (!m_messagesDisplayed)
        host.Box(U("Progress Error"), U("Tarnel"), kMbIconError);
    return S_OK;
}

bool ProgressWorker::RunQuestion(const std::function<void()>& fn) {
    m_waitWake.Set();  // a waiting window shows the dialog now
    m_created.Wait();
    return m_host && m_host->RunOnWindow(fn);
}

// The lambda may capture locals by reference because RunOnWindow waits for it. Cancel is the
// answer when the question was not run.
int ProgressWorker::AskReplace(const ReplaceRequest& request) {
    int button = kReplaceCancel;
    if (!RunQuestion([&] { button = m_host->Questions().AskReplace(request); }))
        return kReplaceCancel;
    return button;
}

PasswordAnswer ProgressWorker::AskPassword(const PasswordRequest& request) {
    PasswordAnswer answer;
    if (!RunQuestion([&] { answer = m_host->Questions().AskPassword(request); }))
        return PasswordAnswer{};
    return answer;
}

MemoryAnswer ProgressWorker::AskMemory(const MemoryRequest& request) {
    MemoryAnswer answer;
    if (!RunQuestion([&] { answer = m_host->Questions().AskMemory(request); }))
        return MemoryAnswer{};
    return answer;
}
