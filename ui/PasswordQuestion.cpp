/*
 * Hands out the operation's password as a BSTR, asking through the worker at first and answering
 * later calls from the shared PasswordState.
 */
#include "ui/PasswordQuestion.h"

HRESULT GetPasswordOnce(ProgressWorker& worker, IOperationSettings* settings, bool useSetting,
                        PasswordState& state, BSTR* out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!state.defined) {
        PasswordRequest request;
        request.showPassword = useSetting && settings ? settings->ShowPassword() : false;
        const PasswordAnswer answer = worker.AskPassword(request);
        // Cancel leaves the state undefined, so a later call asks again.
        if (!answer.ok)
            return E_ABORT;
        state.defined = true;
        state.password = answer.password;
        if (useSetting && settings && answer.showPassword != request.showPassword)
            settings->SetShowPassword(answer.showPassword);
    }
    *out = SysAllocString(UStringView(state.password));
    // The caller owns the new string and frees it with SysFreeString.
    return *out ? S_OK : E_OUTOFMEMORY;
}
