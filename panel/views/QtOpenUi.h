#pragma once
// The questions of opening an archive as a folder: the password dialog, parented to the
// main window, with "Show password" read from and written back to the shared settings.
// The opening runs on the window thread (the panel shows a wait cursor meanwhile), so no
// progress dialog is shown for it.
//
// Window thread only; the parent window must outlive the object or be gone (then the
// dialog has no owner).
#include <QPointer>
#include <QWidget>

#include "archive/FileOpenCallback.h"
#include "ui/OperationQuestions.h"

class QtOpenUi final : public IOpenUi {
  public:
    /// `settings` may be null (the box starts hidden and nothing is stored).
    QtOpenUi(QWidget* parent, IOperationSettings* settings);

    HRESULT OpenSetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT OpenSetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT AskOpenPassword(UString& password) override;

  private:
    QPointer<QWidget> m_parent;
    IOperationSettings* m_settings;
};
