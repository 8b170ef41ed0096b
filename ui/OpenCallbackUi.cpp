/*
 * Feeds the counts reported while an archive opens into the worker's ProgressSync, hands its stop
 * result back to the opener, and answers password requests from one kept state.
 */
#include "ui/OpenCallbackUi.h"

OpenCallbackUi::OpenCallbackUi(ProgressWorker& worker, IOperationSettings* settings)
    : m_worker(worker), m_settings(settings) {}

HRESULT OpenCallbackUi::SetTotal(const uint64_t* files, const uint64_t* bytes) {
    ProgressSync& sync = m_worker.Sync();
    TN_RINOK(sync.CheckStopAndPause());
    sync.SetTotalFilesAndMode(files ? *files : kUndefined64, files != nullptr);
    if (bytes)
        sync.SetTotalBytes(*bytes);
    return S_OK;
}

HRESULT OpenCallbackUi::SetCompleted(const uint64_t* files, const uint64_t* bytes) {
    ProgressSync& sync = m_worker.Sync();
    if (files)
        sync.SetCurrentFiles(*files);
    if (bytes)
        return sync.SetCompletedBytes(bytes);
    return sync.CheckStopAndPause();
}

HRESULT OpenCallbackUi::GetPassword(BSTR* password) {
    // Tested before the call below, which may fill the state; a password already defined leaves
    // the flag unchanged.
    if (!m_password.defined)
        m_asked = true;
    return GetPasswordOnce(m_worker, m_settings, true, m_password, password);
}
