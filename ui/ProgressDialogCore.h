#pragma once
// The progress dialog's behaviour without its widgets: what the 200 ms update draws,
// pause, background, cancel with its question and the end-of-operation protocol.
//
// Window thread only, except NotifyEnded (worker thread). The view is attached while
// the dialog window exists; the core never outlives its ProgressWorker, which owns it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "ui/BarScaler.h"
#include "ui/IProgressView.h"
#include "ui/OperationNotice.h"
#include "ui/ProgressFormat.h"
#include "ui/ProgressSync.h"
#include "ui/UiSeams.h"

class ProgressDialogCore {
  public:
    ProgressDialogCore();
    virtual ~ProgressDialogCore();
    ProgressDialogCore(const ProgressDialogCore&) = delete;
    ProgressDialogCore& operator=(const ProgressDialogCore&) = delete;

    // Settings, filled in before the start.
    UString title;
    UString MainTitle;
    UString MainAddTitle;
    bool hasMainWindow = false;
    int iconId = 0;
    bool WaitMode = false;
    bool CompressingMode = true;
    bool ShowCompressionInfo = true;

    ProgressSync& Sync() { return m_sync; }
    void SetClock(IClock* clock) { m_clock = clock ? clock : &SystemClock(); }
    void SetTaskbar(ITaskbarProgress* taskbar);
    /// The desktop notification sent when an unwatched operation ends.
    void SetNotifier(INotifier* notifier) { m_notifier = notifier ? notifier : &NoNotifier(); }

    /// The window exists: the view calls this once its controls are made and translated;
    /// backgroundText and pauseText are the buttons' (translated) texts.
    void OnInit(IProgressView* view, const UString& backgroundText, const UString& pauseText);
    /// The window is going away; no further view calls are made.
    void DetachView();
    /// Timer 3.
    void OnTimer();
    void OnPauseClicked();
    void OnBackgroundClicked();
    /// Cancel button, Esc and closing the window.
    void OnCancelClicked();
    /// The private end message.
    void OnEnded();

    /// Copying from the messages list: the chosen lines (all when none), each + CR LF.
    UString CopyMessageLines(const std::vector<size_t>& selectedRows) const;

    bool MessagesDisplayed() const { return m_messagesDisplayed; }
    bool IsBackground() const { return m_background; }
    bool WaitingForClose() const { return m_waitCloseByCancel; }
    uint64_t ElapsedMs() const { return m_elapsedMs; }
    size_t MaxPathChars() const { return m_maxPathChars; }
    /// Layout: the widest row in dialog units and the client width in characters.
    void FitPathChars(size_t widestUnits, size_t clientChars);

  protected:
    /// Window thread, after the end; the checksum command shows its results here.
    virtual void OnWorkFinished() {}
    /// The thread whose priority Background changes (0: none).
    virtual pid_t WorkerTid() const { return 0; }

    /// Worker thread: the end message, or needClose while no window exists.
    void NotifyEnded();
    /// The created event: set once the window exists (or failed to).
    virtual void SignalCreated() {}

    bool m_messagesDisplayed = false;

  private:
    void Update(bool showAll);
    void UpdateMessages();
    void DrawCaption();
    void SetPausedAccounting(bool paused);
    void SetTaskbarState();
    void SetText(int id, const UString& text);
    void SendNotice(const FinalMessage& fin);

    ProgressSync m_sync;
    IClock* m_clock;
    ITaskbarProgress* m_taskbar;
    INotifier* m_notifier;
    IProgressView* m_view = nullptr;
    std::mutex m_viewMutex;  // guards m_view against NotifyEnded
    std::atomic<bool> m_needClose{false};

    bool m_created = false;
    bool m_endDone = false;
    bool m_errorsShown = false;
    bool m_waitCloseByCancel = false;
    bool m_cancelWasPressed = false;
    bool m_inCancelQuestion = false;
    bool m_closeArrivedDuringQuestion = false;
    bool m_background = false;
    bool m_paused = false;

    uint64_t m_elapsedMs = 0;
    uint32_t m_prevTick = 0;

    // Last drawn values; nullopt draws on the next update.
    std::optional<uint64_t> m_elapsedSec, m_remainingSec, m_percent, m_totalSize, m_processed,
        m_compressed, m_ratio;
    std::optional<SpeedText> m_speed;
    std::optional<UString> m_filesText, m_totalFilesText;
    bool m_remainingCleared = false;
    bool m_compressedCleared = false;
    bool m_percentDefined = false;
    uint64_t m_percentValue = 0;

    UString m_titleFileName, m_status, m_filePath;
    bool m_isDir = false;
    bool m_firstUpdate = true;

    BarScaler m_bar;

    size_t m_messagesListed = 0;
    size_t m_messagesAtLastFit = 0;
    std::vector<UString> m_lines;

    size_t m_maxPathChars = 82;
    UString m_backgroundText, m_backgroundTextNoAmp, m_pauseText;
    UString m_foregroundText, m_continueText, m_pausedText;
};
