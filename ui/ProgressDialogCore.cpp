/*
 * Turns the shared progress record into calls on an attached view and handles the user's pause,
 * background and cancel requests. OnInit attaches the view, then OnTimer repeatedly calls Update,
 * which copies m_sync once and redraws what differs from the last drawn values. Pause and cancel
 * travel the other way, as flags in m_sync that the worker finds at its next check. The end
 * arrives through NotifyEnded, which has OnEnded posted to the window thread or leaves m_needClose
 * for OnInit to find. OnEnded then draws a last full update, shows the final box and either closes
 * or waits for the user to read the messages.
 */
#include "ui/ProgressDialogCore.h"

#include <unistd.h>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/DialogIds.h"
#include "ui/WorkerThread.h"

namespace {

// Division by 10 until one digit is left, so 0 gives 1 and 100 gives 3.
size_t DecimalDigits(size_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

}  // namespace

// The clock, taskbar and notifier start as default objects, and their setters swap null for the
// same defaults, so the rest of the class calls them without null checks.
ProgressDialogCore::ProgressDialogCore()
    : m_clock(&SystemClock()), m_taskbar(&NoTaskbarProgress()), m_notifier(&NoNotifier()) {}

// When the view is still attached here, the main window gets back its caption without the progress
// prefix, as in DetachView.
ProgressDialogCore::~ProgressDialogCore() {
    m_taskbar->SetState(ITaskbarProgress::State::NoProgress);
    std::lock_guard lock(m_viewMutex);
    if (m_view && hasMainWindow)
        m_view->SetMainCaption(MainAddTitle);
}

void ProgressDialogCore::SetTaskbar(ITaskbarProgress* taskbar) {
    m_taskbar = taskbar ? taskbar : &NoTaskbarProgress();
}

void ProgressDialogCore::SetText(int id, const UString& text) {
    if (m_view)
        m_view->SetItemText(id, text);
}

// Attaching under the mutex pairs with NotifyEnded: the worker either sees the view and posts, or
// has set m_needClose before the view was stored. The m_needClose test further down must therefore
// stay after the assignment, or an end that came before the window would be missed here.
void ProgressDialogCore::OnInit(IProgressView* view, const UString& backgroundText,
                                const UString& pauseText) {
    {
        std::lock_guard lock(m_viewMutex);
        m_view = view;
    }
    m_created = true;
    SignalCreated();
    m_backgroundText = backgroundText;
    m_backgroundTextNoAmp = RemoveAmpersand(backgroundText);
    m_pauseText = pauseText;
    m_foregroundText = Texts().Text(TextId::Foreground);
    m_continueText = Texts().Text(TextId::Continue);
    m_pausedText = Texts().Text(TextId::Paused);
    // Elapsed time starts counting here; without this the first update would add the whole clock
    // value.
    m_prevTick = m_clock->NowMs();

    m_view->SetItemText(ProgressIds::Pause, m_pauseText);
    m_view->SetItemText(ProgressIds::Background, m_backgroundText);
    // Items 3906 and 126 stay hidden until UpdateMessages lists the first message.
    m_view->ShowItem(3906, false);
    m_view->ShowItem(126, false);
    m_view->ShowItem(101, false);
    if (!ShowCompressionInfo) {
        for (int id : {1008, 3905, 110, 125}) m_view->ShowItem(id, false);
    }
    DrawCaption();
    if (m_needClose)
        m_view->PostEnded();
    SetTaskbarState();
}

void ProgressDialogCore::DetachView() {
    std::lock_guard lock(m_viewMutex);
    if (m_view && hasMainWindow)
        m_view->SetMainCaption(MainAddTitle);
    m_view = nullptr;
}

// Runs on the worker thread, so it only posts and leaves the work to OnEnded. The lock keeps
// DetachView from clearing the view between the test and the call.
void ProgressDialogCore::NotifyEnded() {
    std::lock_guard lock(m_viewMutex);
    if (m_view)
        m_view->PostEnded();
    else
        m_needClose = true;
}

void ProgressDialogCore::OnTimer() {
    if (!m_view || m_paused)
        return;
    // m_needClose is not reset, so the end can be posted more than once; m_endDone makes OnEnded
    // ignore the repeats.
    if (m_needClose)
        m_view->PostEnded();
    Update(false);
}

// Paused outranks the error state, which outranks normal, so resuming after a message shows the
// error state again.
void ProgressDialogCore::SetTaskbarState() {
    using S = ITaskbarProgress::State;
    m_taskbar->SetState(m_paused ? S::Paused : m_errorsShown ? S::Error : S::Normal);
}

// Uses the stored percent and file name, so Update must save the new values before calling this.
void ProgressDialogCore::DrawCaption() {
    if (!m_view)
        return;
    const UString prefix = CaptionPrefix(m_paused, m_pausedText, m_percentDefined, m_percentValue,
                                         m_background, m_backgroundTextNoAmp);
    if (hasMainWindow)
        m_view->SetMainCaption(prefix + MainTitle + MainAddTitle);
    UString caption = prefix + title;
    if (!m_titleFileName.empty())
        caption += u" " + ReduceText(m_titleFileName, 36);
    m_view->SetCaption(caption);
}

// Works from a single snapshot, so the values drawn together belong to one moment. The bar, status
// and path are handled on each call; the times, speed, counts, sizes and messages wait until the
// elapsed second changes or showAll is set.
void ProgressDialogCore::Update(bool showAll) {
    if (!m_view)
        return;
    const ProgressSnapshot s = m_sync.Snapshot();
    // m_firstUpdate forces a first draw even when the record still equals the empty initial
    // members.
    const bool titleChanged = m_firstUpdate || s.titleFileName != m_titleFileName;
    const bool statusChanged = m_firstUpdate || s.status != m_status;
    const bool pathChanged = m_firstUpdate || s.filePath != m_filePath || s.isDir != m_isDir;
    m_firstUpdate = false;
    m_titleFileName = s.titleFileName;
    m_status = s.status;
    m_filePath = s.filePath;
    m_isDir = s.isDir;

    const uint32_t now = m_clock->NowMs();
    // In files mode the bar, percent and remaining time follow file counts; the speed below still
    // uses bytes.
    const uint64_t total = s.filesMode ? s.totalFiles : s.totalBytes;
    const uint64_t pos = s.filesMode ? s.currentFiles : s.completedBytes;
    if (total != kUndefined64) {
        if (auto mv = m_bar.Update(total, pos)) {
            // A new range goes to the view before the position that is scaled to it.
            if (mv->rangeChanged)
                m_view->SetBarRange(mv->controlMax);
            m_view->SetBarPos(mv->controlPos);
            m_taskbar->SetValue(mv->position, mv->range);
        }
    }

    if (!m_totalSize || *m_totalSize != s.totalBytes) {
        m_totalSize = s.totalBytes;
        SetText(122, s.totalBytes == kUndefined64 ? UString() : FormatSize(s.totalBytes).Text());
    }

    // The 32-bit subtraction stays right when the tick counter wraps: from 4294967196 to 100 gives
    // 200 ms.
    m_elapsedMs += static_cast<uint32_t>(now - m_prevTick);
    m_prevTick = now;
    const uint64_t elapsedSec = m_elapsedMs / 1000;
    bool full = showAll;
    if (!m_elapsedSec || *m_elapsedSec != elapsedSec) {
        m_elapsedSec = elapsedSec;
        SetText(120, FormatDuration(elapsedSec));
        full = true;
    }

    if (full) {
        if (s.messageCount > m_messagesListed)
            UpdateMessages();

        // No estimate is possible at position 0, since the position is the divisor of the
        // remaining time.
        if (pos != 0) {
            if (total == kUndefined64) {
                // The flag clears the text once, and resetting m_remainingSec makes the next known
                // value draw even if it equals the old one.
                if (!m_remainingCleared) {
                    m_remainingCleared = true;
                    m_remainingSec.reset();
                    SetText(121, {});
                }
            } else {
                // Assumes the average pace so far continues: 10000 ms for 25 of 100 gives 10000 *
                // 75 / 25 = 30000 ms, shown as 30 seconds. A position at or past the total gives
                // 0, which also keeps total - pos from wrapping.
                const uint64_t remainingMs =
                    pos >= total ? 0 : MulDivSafe(m_elapsedMs, total - pos, pos);
                const uint64_t sec = remainingMs / 1000;
                if (!m_remainingSec || *m_remainingSec != sec) {
                    m_remainingSec = sec;
                    m_remainingCleared = false;
                    SetText(121, FormatDuration(sec));
                }
            }
            // Average speed since the start, with 0 ms counted as 1: 5000 bytes in 2000 ms give
            // 2500 bytes per second.
            const uint64_t ms = m_elapsedMs == 0 ? 1 : m_elapsedMs;
            const SpeedText speed = FormatSpeed(MulDivSafe(s.completedBytes, 1000, ms));
            if (!m_speed || *m_speed != speed) {
                m_speed = speed;
                SetText(123, speed.Text());
            }
        }

        const bool percentDefined = total != kUndefined64;
        const uint64_t percent = ProgressPercent(pos, total);
        bool captionDirty = titleChanged;
        if (!m_percent || *m_percent != percent || percentDefined != m_percentDefined) {
            m_percent = percent;
            m_percentValue = percent;
            m_percentDefined = percentDefined;
            captionDirty = true;
        }

        const UString filesText = UFromU64(s.currentFiles);
        if (m_filesText != filesText) {
            m_filesText = filesText;
            SetText(111, filesText);
        }
        const UString totalFilesText =
            s.totalFiles == kUndefined64 ? UString() : u" / " + UFromU64(s.totalFiles);
        if (m_totalFilesText != totalFilesText) {
            m_totalFilesText = totalFilesText;
            SetText(112, totalFilesText);
        }

        // The sizes swap roles with the mode, so the ratio is packed against unpacked size in both
        // directions.
        const uint64_t processed = CompressingMode ? s.inSize : s.outSize;
        const uint64_t compressed = CompressingMode ? s.outSize : s.inSize;
        // With neither size reported, completedBytes stands in for the processed size and the
        // compressed field is blanked once.
        if (processed == kUndefined64 && compressed == kUndefined64) {
            if (!m_processed || *m_processed != s.completedBytes) {
                m_processed = s.completedBytes;
                SetText(124, FormatSize(s.completedBytes).Text());
            }
            if (!m_compressedCleared) {
                m_compressedCleared = true;
                m_compressed.reset();
                SetText(110, {});
            }
        } else {
            if (!m_processed || *m_processed != processed) {
                m_processed = processed;
                SetText(124, processed == kUndefined64 ? UString() : FormatSize(processed).Text());
            }
            if (!m_compressed || *m_compressed != compressed) {
                m_compressed = compressed;
                m_compressedCleared = false;
                SetText(110,
                        compressed == kUndefined64 ? UString() : FormatSize(compressed).Text());
            }
            if (processed != kUndefined64 && compressed != kUndefined64 && processed != 0) {
                // Whole percent, rounded down: 25 compressed from 200 processed gives 12.
                const uint64_t ratio = MulDivSafe(compressed, 100, processed);
                if (!m_ratio || *m_ratio != ratio) {
                    m_ratio = ratio;
                    SetText(125, UFromU64(ratio) + u"%");
                }
            }
        }
        if (captionDirty)
            DrawCaption();
    } else if (titleChanged) {
        DrawCaption();
    }

    if (statusChanged)
        SetText(103, ReduceText(m_status, m_maxPathChars));
    if (pathChanged) {
        UString line1, line2;
        if (m_isDir) {
            line1 = m_filePath;
        } else {
            // The last separator of either kind ends the first line, so "a\b/c.txt" becomes "a\b/"
            // above "c.txt". A directory takes the first line whole.
            const size_t sep = m_filePath.find_last_of(u"\\/");
            if (sep == UString::npos) {
                line2 = m_filePath;
            } else {
                line1 = m_filePath.substr(0, sep + 1);
                line2 = m_filePath.substr(sep + 1);
            }
        }
        SetText(102, ReduceText(line1, m_maxPathChars) + u"\n" + ReduceText(line2, m_maxPathChars));
    }
}

// Fetches only messages past m_messagesListed, so no message is listed twice. The count is of
// messages, while m_lines grows by one per row, since a message can span several rows.
void ProgressDialogCore::UpdateMessages() {
    if (!m_view)
        return;
    const std::vector<UString> fresh = m_sync.MessagesFrom(m_messagesListed);
    if (fresh.empty())
        return;
    std::vector<MessageRow> rows;
    for (const UString& msg : fresh) {
        m_messagesListed++;
        size_t start = 0;
        bool first = true;
        for (;;) {
            const size_t lf = msg.find(u'\n', start);
            UString line = msg.substr(start, lf == UString::npos ? UString::npos : lf - start);
            // Only a message's first row carries its number: if the third message is "a.txt", a
            // line feed and "CRC", its rows are "3" with "a.txt" and a blank with "CRC". m_lines
            // must get the same rows in the same order, because CopyMessageLines looks them up by
            // row index.
            rows.push_back({first ? UFromU64(m_messagesListed) : UString(), line});
            m_lines.push_back(std::move(line));
            first = false;
            if (lf == UString::npos)
                break;
            start = lf + 1;
        }
    }
    m_view->AddMessageRows(rows);
    SetText(126, UFromU64(m_messagesListed));
    if (!m_errorsShown) {
        m_errorsShown = true;
        m_view->ShowItem(3906, true);
        m_view->ShowItem(126, true);
        m_view->ShowMessages();
        SetTaskbarState();
    }
    // Fitting is limited so that huge message counts do not refit on every batch.
    bool fit = false;
    // Each batch refits until a fit has happened with at least 100 messages listed. After that a
    // refit needs a longer number: following a fit at 150, the next comes once 1000 is reached.
    // From 1000000 messages on, this second rule no longer applies.
    if (m_messagesAtLastFit < 100)
        fit = true;
    else if (m_messagesListed < 1000000 &&
             DecimalDigits(m_messagesListed) > DecimalDigits(m_messagesAtLastFit))
        fit = true;
    if (fit) {
        m_messagesAtLastFit = m_messagesListed;
        m_view->FitMessageColumns();
    }
}

UString ProgressDialogCore::CopyMessageLines(const std::vector<size_t>& selectedRows) const {
    UString text;
    auto add = [&](const UString& line) {
        text += line;
        text += u"\r\n";
    };
    if (selectedRows.empty()) {
        for (const UString& line : m_lines) add(line);
    } else {
        // Row indexes past the end of m_lines are skipped.
        for (size_t row : selectedRows)
            if (row < m_lines.size())
                add(m_lines[row]);
    }
    return text;
}

// Keeps paused time out of m_elapsedMs. With the last tick at 1000, pausing at 1150 adds 150;
// resuming at 9000 only moves m_prevTick, so an update at 9200 adds 200 and the pause itself
// counts nothing.
void ProgressDialogCore::SetPausedAccounting(bool paused) {
    const uint32_t now = m_clock->NowMs();
    if (paused && !m_paused)
        m_elapsedMs += static_cast<uint32_t>(now - m_prevTick);
    m_prevTick = now;
    m_paused = paused;
    m_sync.SetPaused(paused);
}

void ProgressDialogCore::OnPauseClicked() {
    if (!m_view || m_endDone)
        return;
    SetPausedAccounting(!m_paused);
    SetText(ProgressIds::Pause, m_paused ? m_continueText : m_pauseText);
    DrawCaption();
    SetTaskbarState();
}

void ProgressDialogCore::OnBackgroundClicked() {
    if (!m_view || m_endDone)
        return;
    m_background = !m_background;
    // A worker id of 0 means there is no thread to change; the flag, button text and caption still
    // switch.
    if (const pid_t tid = WorkerTid())
        (void)SetThreadBackground(tid, m_background);
    SetText(ProgressIds::Background, m_background ? m_foregroundText : m_backgroundText);
    DrawCaption();
}

void ProgressDialogCore::OnCancelClicked() {
    if (!m_view)
        return;
    // The work has ended and the dialog stayed open only for its messages, so this click closes it
    // without a question.
    if (m_waitCloseByCancel) {
        m_messagesDisplayed = true;
        m_view->CloseDialog(kIdClose);
        return;
    }
    if (m_cancelWasPressed || m_inCancelQuestion)
        return;
    // The worker is held while the question is open. A pause the user had already made is left
    // alone, so answering No does not resume it.
    const bool pausedHere = !m_paused;
    if (pausedHere)
        SetPausedAccounting(true);
    // OnEnded can arrive while the box is open; this flag makes it postpone itself instead of
    // finishing the dialog underneath the question.
    m_inCancelQuestion = true;
    const int answer =
        m_view->Box(Texts().Text(TextId::AskCancel), title, kMbYesNo | kMbIconQuestion);
    m_inCancelQuestion = false;
    if (answer == kIdYes)
        m_cancelWasPressed = true;
    if (pausedHere)
        SetPausedAccounting(false);
    // The view may have been detached while the box was open.
    if (!m_view)
        return;
    // Only the stop request is made here. The dialog closes later, when the worker has seen
    // E_ABORT and its end reaches OnEnded.
    if (m_cancelWasPressed) {
        m_messagesDisplayed = true;
        m_sync.SetStopped();
    }
    // Runs the postponed end now that m_cancelWasPressed holds the answer, which decides whether
    // OnEnded closes despite messages.
    if (m_closeArrivedDuringQuestion) {
        m_closeArrivedDuringQuestion = false;
        OnEnded();
    }
}

// Runs its body once. m_endDone is set before any box opens, so a repeated end message or a pause
// or background click during the box does nothing.
void ProgressDialogCore::OnEnded() {
    if (!m_view || m_endDone)
        return;
    m_view->StopTimer();
    if (m_inCancelQuestion) {
        m_closeArrivedDuringQuestion = true;
        return;
    }
    m_endDone = true;
    m_taskbar->SetState(ITaskbarProgress::State::NoProgress);
    Update(true);
    m_view->ShowFinishedButtons(Texts().Text(TextId::Close));
    OnWorkFinished();

    const bool hasMessages = m_sync.MessageCount() != 0;
    const FinalMessage fin = m_sync.Final();
    // Sent before the boxes, because a box waits for the user and would delay the notice.
    SendNotice(fin);
    // An error text is shown even when messages are listed; the success text appears only without
    // messages.
    if (!fin.errorText.empty()) {
        m_messagesDisplayed = true;
        m_view->Box(fin.errorText, fin.errorTitle.empty() ? U("Tarnel") : fin.errorTitle,
                    kMbIconError);
    } else if (!hasMessages) {
        m_messagesDisplayed = true;
        if (!fin.okText.empty())
            m_view->Box(fin.okText, fin.okTitle.empty() ? U("Tarnel") : fin.okTitle, kMbOk);
    }
    if (!m_view)
        return;
    // Messages keep the dialog open for reading, unless the user cancelled. Otherwise
    // m_waitCloseByCancel turns the next Cancel into a plain close.
    if (!hasMessages || m_cancelWasPressed) {
        m_view->CloseDialog(0);
        return;
    }
    m_waitCloseByCancel = true;
    UpdateMessages();
}

void ProgressDialogCore::SendNotice(const FinalMessage& fin) {
    OperationOutcome outcome;
    outcome.title = title;
    if (!m_titleFileName.empty())
        outcome.title += u" " + ReduceText(m_titleFileName, 60);
    outcome.background = m_background;
    outcome.elapsedMs = m_elapsedMs;
    outcome.windowActive = m_notifier->WindowActive();
    outcome.messageCount = m_sync.MessageCount();
    outcome.errorText = fin.errorText;
    outcome.cancelled = m_cancelWasPressed;
    if (const auto notice = OperationNotice(outcome))
        m_notifier->Notify(*notice);
}

// Takes a quarter of the widest row, or 800 when that is 0 or larger than 800, then drops a tenth
// at a time until it fits the client width or is at most 40. With 400 units and 80 characters:
// 100, 90, 81, 73. Above 40 a tenth is at least 4, so the loop ends.
void ProgressDialogCore::FitPathChars(size_t widestUnits, size_t clientChars) {
    size_t n = widestUnits / 4;
    if (n == 0 || n > 800)
        n = 800;
    while (n > clientChars && n > 40) n -= n / 10;
    m_maxPathChars = n;
}
