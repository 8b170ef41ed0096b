/*
 * Lets a test drive a ProgressWorker to its end with no real window. ProgressHostFake::RunModal
 * plays the window thread: it gives the worker the fake clock and view, then pops tasks from a
 * mutex-guarded queue until the view is closed or the time limit passes. Other threads get work
 * onto that thread through RunOnWindow, which blocks for the result, or Queue, which does not. The
 * view and question fakes log what they are asked and answer from deques filled beforehand, so a
 * test sets up answers first, runs the worker, then reads the logs. A host serves one RunModal,
 * because m_gone is not reset.
 */
#pragma once
// Test doubles for the operations UI: a text source with chosen texts, a window side
// that runs the progress dialog's logic on the calling thread, and scripted questions.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "integration/Lang.h"
#include "integration/Texts.h"
#include "ui/ProgressWorker.h"

/// Built-in texts plus an optional "language file" of overrides.
class TextSourceFake final : public ITextSource {
  public:
    std::map<uint32_t, UString> file;
    UString Text(uint32_t id) const override {
        // An override wins even when its string is empty; the built-in text is used only for an id
        // that is absent from the map. FileText has no such fallback and gives an empty string.
        auto it = file.find(id);
        return it != file.end() ? it->second : LangBuiltinText(id);
    }
    UString FileText(uint32_t id) const override {
        auto it = file.find(id);
        return it != file.end() ? it->second : UString();
    }
};

class ClockFake final : public IClock {
  public:
    // Time stands still unless the test writes this field, so elapsed times are exact: setting it
    // to 3000 makes 2000 ms pass.
    uint32_t now = 1000;
    uint32_t NowMs() override { return now; }
};

struct BoxCall {
    UString text, caption;
    uint32_t flags;
};

/// Records what the dialog draws.
class ProgressViewFake final : public IProgressView {
  public:
    std::map<int, UString> texts;
    std::map<int, bool> shown;
    UString caption, mainCaption;
    int barMax = -1, barPos = -1;
    std::vector<MessageRow> rows;
    int fits = 0;
    bool messagesShown = false;
    bool finished = false;
    std::vector<BoxCall> boxes;
    std::deque<int> boxAnswers;  // answers for boxes with a question
    std::function<void(const BoxCall&)> onBox;
    bool closed = false;
    int closeResult = -1;
    std::function<void()> post;  // queues OnEnded

    void SetCaption(const UString& t) override { caption = t; }
    void SetItemText(int id, const UString& t) override { texts[id] = t; }
    void ShowItem(int id, bool s) override { shown[id] = s; }
    void SetBarRange(int m) override { barMax = m; }
    void SetBarPos(int p) override { barPos = p; }
    void ShowMessages() override { messagesShown = true; }
    void AddMessageRows(const std::vector<MessageRow>& r) override {
        rows.insert(rows.end(), r.begin(), r.end());
    }
    void FitMessageColumns() override { fits++; }
    void ShowFinishedButtons(const UString& closeText) override {
        finished = true;
        // The closing text goes into the same map as SetItemText, so a test finds it under id 2.
        texts[2] = closeText;
    }
    // The call is logged first, then onBox runs, then the answer is taken, so onBox may still push
    // the answer for this very box. The flags are not looked at: whichever box comes next uses up
    // the front answer, and with none left the result is kIdOk. The reference given to onBox holds
    // only until boxes grows again.
    int Box(const UString& text, const UString& cap, uint32_t flags) override {
        boxes.push_back({text, cap, flags});
        if (onBox)
            onBox(boxes.back());
        if (boxAnswers.empty())
            return kIdOk;
        const int a = boxAnswers.front();
        boxAnswers.pop_front();
        return a;
    }
    void StopTimer() override {}
    void CloseDialog(int result) override {
        closed = true;
        closeResult = result;
    }
    // RunModal fills in post before it hands the view to the worker. Calling this earlier would
    // throw std::bad_function_call.
    void PostEnded() override { post(); }
    void SetMainCaption(const UString& t) override { mainCaption = t; }
};

/// Scripted answers for the three questions.
class QuestionsFake final : public IOperationQuestions {
  public:
    std::deque<int> replace;
    std::deque<PasswordAnswer> passwords;
    std::deque<MemoryAnswer> memory;
    std::vector<ReplaceRequest> replaceAsked;
    std::vector<PasswordRequest> passwordAsked;
    std::vector<MemoryRequest> memoryAsked;
    // Runs inside the question, after the request is logged and before the answer is taken, so it
    // can change the worker's state or still supply the answer.
    std::function<void()> duringQuestion;

    int AskReplace(const ReplaceRequest& r) override {
        replaceAsked.push_back(r);
        if (duringQuestion)
            duringQuestion();
        if (replace.empty())
            return kReplaceCancel;
        const int a = replace.front();
        replace.pop_front();
        return a;
    }
    PasswordAnswer AskPassword(const PasswordRequest& r) override {
        passwordAsked.push_back(r);
        if (duringQuestion)
            duringQuestion();
        if (passwords.empty())
            return {};
        auto a = passwords.front();
        passwords.pop_front();
        return a;
    }
    MemoryAnswer AskMemory(const MemoryRequest& r) override {
        memoryAsked.push_back(r);
        if (memory.empty())
            return {};
        auto a = memory.front();
        memory.pop_front();
        return a;
    }
};

/// Runs the dialog logic on the window (calling) thread with a queue of window tasks.
/// Every wait is bounded: a test that would hang fails instead.
class ProgressHostFake final : public IProgressHost {
  public:
    ProgressViewFake view;
    ClockFake clock;
    QuestionsFake questions;
    std::vector<BoxCall> hostBoxes;
    bool ranModal = false;
    bool timedOut = false;
    /// Called on the window thread after each pumped step; step counts from 0.
    std::function<void(ProgressWorker&, int step)> script;
    /// When set, RunModal returns without ever creating the window (early quit).
    bool quitAtStart = false;
    std::chrono::milliseconds limit{5000};

    void RunModal(ProgressWorker& worker) override {
        ranModal = true;
        worker.SetClock(&clock);
        view.post = [this, &worker] { Queue([&worker] { worker.OnEnded(); }); };
        // OnInit is skipped, and setting m_gone makes RunOnWindow return false at once instead of
        // waiting for a loop that will not start.
        if (quitAtStart) {
            std::lock_guard lock(m_mutex);
            m_gone = true;
            m_cv.notify_all();
            return;
        }
        worker.OnInit(&view, U("&Background"), U("&Pause"));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int step = 0;
        while (!view.closed) {
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                break;
            }
            std::function<void()> task;
            {
                std::unique_lock lock(m_mutex);
                // The short timeout keeps the loop turning when no task arrives, so the deadline
                // is checked and script still runs. Its step number therefore counts idle passes
                // too, not just tasks.
                m_cv.wait_for(lock, std::chrono::milliseconds(5),
                              [this] { return !m_tasks.empty(); });
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                }
            }
            // Run with the mutex released, because the task itself may lock it, as those made by
            // RunOnWindow and any that call Queue do.
            if (task)
                task();
            if (script && !view.closed)
                script(worker, step++);
        }
        // Reached after a timeout as well as a normal close. Setting m_gone afterwards wakes a
        // thread still blocked in RunOnWindow, which then gets false.
        worker.DetachView();
        std::lock_guard lock(m_mutex);
        m_gone = true;
        m_cv.notify_all();
    }

    bool RunOnWindow(const std::function<void()>& fn) override {
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_gone)
                return false;
            // The task holds a reference to done on the caller's stack. That works because the
            // caller stays in this function until done is set or the pumping loop has ended. Do
            // not call this from the thread inside RunModal: it would wait for a task that only it
            // can run.
            m_tasks.push_back([&, fn] {
                fn();
                std::lock_guard l(m_mutex);
                done = true;
                m_cv.notify_all();
            });
            m_cv.notify_all();
        }
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return done || m_gone; });
        return done;
    }

    void Box(const UString& text, const UString& caption, uint32_t flags) override {
        hostBoxes.push_back({text, caption, flags});
    }
    IOperationQuestions& Questions() override { return questions; }

    void Queue(std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_cv.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_gone = false;
};

/// A worker whose DoWork is a lambda.
class LambdaWorker final : public ProgressWorker {
  public:
    std::function<HRESULT(LambdaWorker&)> work;
    void (*finished)(LambdaWorker&) = nullptr;
    bool workFinishedCalled = false;
    pid_t Tid() const { return WorkerTid(); }

  protected:
    HRESULT DoWork() override { return work ? work(*this) : S_OK; }
    void OnWorkFinished() override { workFinishedCalled = true; }
};

/// Installs a text source for the duration of a test.
class ScopedTexts {
  public:
    // The destructor installs null, not the previous source, so these scopes must not be nested.
    // Declare the source before the scope, so that it is destroyed after it.
    explicit ScopedTexts(const ITextSource* s) { SetTexts(s); }
    ~ScopedTexts() { SetTexts(nullptr); }
};
