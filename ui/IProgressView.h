#pragma once
// What the progress logic needs from the dialog window (dialog 97). Implemented by the
// Qt ProgressDialog and by test fakes. Every call is made on the window thread except
// PostEnded, which the worker thread makes and which must only queue the end step.
#include <cstdint>
#include <vector>

#include "base/UString.h"

/// One row of the messages list: the message number (first line only) and the line.
struct MessageRow {
    UString number;
    UString line;
};

class IProgressView {
  public:
    virtual void SetCaption(const UString& text) = 0;
    /// Text of a control by number (values, status, path lines, buttons).
    virtual void SetItemText(int id, const UString& text) = 0;
    virtual void ShowItem(int id, bool show) = 0;
    virtual void SetBarRange(int max) = 0;
    virtual void SetBarPos(int pos) = 0;
    /// Shows the error row and the messages list.
    virtual void ShowMessages() = 0;
    virtual void AddMessageRows(const std::vector<MessageRow>& rows) = 0;
    virtual void FitMessageColumns() = 0;
    /// Cancel becomes the default button; Background and Pause disappear.
    virtual void ShowFinishedButtons(const UString& closeText) = 0;
    /// A modal box owned by the dialog; returns the Win32 answer id.
    virtual int Box(const UString& text, const UString& caption, uint32_t flags) = 0;
    virtual void StopTimer() = 0;
    /// Ends the modal loop with the result.
    virtual void CloseDialog(int result) = 0;
    /// Any thread: queue the end step (OnEnded) on the window thread.
    virtual void PostEnded() = 0;
    /// The main window's caption while the operation runs (only with a main window).
    virtual void SetMainCaption(const UString& text) = 0;

  protected:
    ~IProgressView() = default;
};
