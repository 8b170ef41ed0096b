#pragma once
// The open callback of the read-back that checks a newly written archive: a password
// question is answered with the password the update was given (PasswordSource2 of the
// operation's progress object), else with its PasswordSource (which asks at most once per
// operation), so that an archive whose names are encrypted reads back. Nothing else is
// asked or reported.
//
// Thread contract: used on the thread of the update.
#include "base/IArchive.h"

class ReadBackPassword final : public ComObject<OpenCallback, PasswordSource> {
  public:
    explicit ReadBackPassword(IUnknown* progress)
        : m_source(QueryAs<PasswordSource2>(progress)), m_ask(QueryAs<PasswordSource>(progress)) {}
    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT GetPassword(BSTR* password) override {
        *password = nullptr;
        int32_t defined = 0;
        const HRESULT r = m_source ? m_source->GetPassword2(&defined, password) : E_NOTIMPL;
        if (r == S_OK && defined && *password)
            return S_OK;
        SysFreeString(*password);
        *password = nullptr;
        if (r != S_OK && r != E_NOTIMPL)
            return r;
        return m_ask ? m_ask->GetPassword(password) : E_NOTIMPL;
    }

  private:
    ComPtr<PasswordSource2> m_source;
    ComPtr<PasswordSource> m_ask;
};
