#pragma once
// The UI side of opening an archive as a folder under a progress dialog: counts into
// the ProgressSync (files mode when the format reports a file count) and the password
// question, asked once. Calls come from the worker thread; the worker outlives it.
#include "base/IArchive.h"
#include "ui/PasswordQuestion.h"
#include "ui/ProgressWorker.h"

class OpenCallbackUi final : public ComObject<OpenCallback, PasswordSource> {
  public:
    OpenCallbackUi(ProgressWorker& worker, IOperationSettings* settings);

    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT GetPassword(BSTR* password) override;

    bool PasswordWasAsked() const { return m_asked; }
    const PasswordState& Password() const { return m_password; }

  private:
    ProgressWorker& m_worker;
    IOperationSettings* m_settings;
    PasswordState m_password;
    bool m_asked = false;
};
