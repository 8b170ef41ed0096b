/*
 * Translates the callbacks of an update operation into writes to the worker's ProgressSync. Where
 * the sync returns an HRESULT it goes straight back to the operation, which is how a stop arrives
 * there as E_ABORT. Error reports add a message and return S_OK. The move callbacks keep their own
 * paths and percent, from which ShowMoveStatus builds the status line.
 */
#include "ui/UpdateCallbackUi.h"

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/OperationTexts.h"

// The texts are fetched once here, so later callbacks need no lookup. The loop relies on the eight
// operation ids following each other from FirstUpdateOp.
UpdateCallbackUi::UpdateCallbackUi(ProgressWorker& worker)
    : m_worker(worker), m_sync(worker.Sync()) {
    for (uint32_t i = 0; i < 8; i++) m_opNames[i] = Texts().Text(TextId::FirstUpdateOp + i);
    m_removing = Texts().Text(TextId::Removing);
    m_moving = Texts().Text(TextId::Moving);
}

// The defined flag is what GetPassword2 reports, so it has to be set along with the text.
void UpdateCallbackUi::SetKnownPassword(const UString& password) {
    m_password.defined = true;
    m_password.password = password;
}

// Only stores the total; a stop or pause takes effect at the next callback that checks for it.
HRESULT UpdateCallbackUi::ReportTotal(uint64_t total) {
    m_sync.SetTotalBytes(total);
    return S_OK;
}

HRESULT UpdateCallbackUi::ReportDone(const uint64_t* done) {
    return m_sync.SetCompletedBytes(done);
}

HRESULT UpdateCallbackUi::BeginCompress(const char16_t* name) {
    return m_sync.SetStatusAndPath(m_opNames[0], name, false);
}

// Index 6 gives the same status text as ReportOperation shows for operation 6.
HRESULT UpdateCallbackUi::BeginDelete(const char16_t* name) {
    return m_sync.SetStatusAndPath(m_opNames[6], name, false);
}

HRESULT UpdateCallbackUi::EndItem(int32_t) {
    // SetCurrentFiles takes an absolute count, so the running number is kept here. The item's
    // result code does not affect it.
    m_filesDone++;
    m_sync.SetCurrentFiles(m_filesDone);
    return S_OK;
}

HRESULT UpdateCallbackUi::ReportError(const char16_t* text) {
    m_sync.AddMessage(text ? text : u"");
    return S_OK;
}

HRESULT UpdateCallbackUi::ReportFileCount(uint64_t count) {
    return m_sync.SetTotalFiles(count);
}

HRESULT UpdateCallbackUi::OpenFileError(const char16_t* path, HRESULT code) {
    m_sync.AddErrorCodeWithName(code, path ? path : u"");
    return S_OK;
}

HRESULT UpdateCallbackUi::ReadFileError(const char16_t* path, HRESULT code) {
    return OpenFileError(path, code);
}

HRESULT UpdateCallbackUi::ReportItemResult(int32_t opResult, int32_t encrypted,
                                           const char16_t* name) {
    // Result 0 means there is nothing to report, so no message is added.
    if (opResult != 0)
        m_sync.AddMessage(ItemErrorText(opResult, encrypted != 0, name ? name : u""));
    return S_OK;
}

HRESULT UpdateCallbackUi::ReportOperation(uint32_t operation, const char16_t* name, int32_t isDir) {
    // An operation number of 8 or more gives an empty status instead of reading past the array.
    const UString status = operation < 8 ? m_opNames[operation] : UString();
    return m_sync.SetStatusAndPath(status, name, isDir != 0);
}

// The first path is part of the status text, while the second takes the place of the current file
// path.
HRESULT UpdateCallbackUi::ShowMoveStatus() {
    return m_sync.SetStatusAndPath(
        MoveStatusText(m_movePercent, m_moveTotal, m_moveCurrent, m_moveFirst),
        m_moveSecond.c_str(), false);
}

HRESULT UpdateCallbackUi::MoveStart(const char16_t* firstPath, const char16_t* secondPath,
                                    uint64_t size, int32_t) {
    m_moveFirst = firstPath ? firstPath : u"";
    m_moveSecond = secondPath ? secondPath : u"";
    m_moveTotal = size;
    m_moveCurrent = 0;
    m_movePercent = 0;
    return ShowMoveStatus();
}

HRESULT UpdateCallbackUi::MoveProgress(uint64_t total, uint64_t current) {
    m_moveTotal = total;
    m_moveCurrent = current;
    const uint64_t percent = MovePercent(total, current);
    // The status text is rebuilt only when the percent changes. Calls with the same percent must
    // still check for stop and pause, or a long move could not be interrupted between two steps.
    if (percent == m_movePercent)
        return m_sync.CheckStopAndPause();
    m_movePercent = percent;
    return ShowMoveStatus();
}

HRESULT UpdateCallbackUi::MoveFinish() {
    // Clears both texts so the finished move does not stay on display.
    return m_sync.SetStatusAndPath(u"", u"", false);
}

HRESULT UpdateCallbackUi::BeforeReopen() {
    // Without this, an earlier stop would make the next checking callback return E_ABORT at once.
    m_sync.ClearStopped();
    return S_OK;
}

HRESULT UpdateCallbackUi::ScanError(const char16_t* path, HRESULT code) {
    return OpenFileError(path, code);
}

HRESULT UpdateCallbackUi::ScanProgress(uint64_t, uint64_t files, uint64_t totalSize,
                                       const char16_t* path, int32_t) {
    // The counts found so far are stored as totals, so the totals follow the scan as it proceeds.
    return m_sync.SetScanTotals(files, totalSize, path, false);
}

HRESULT UpdateCallbackUi::GetPassword2(int32_t* defined, BSTR* password) {
    // Both outputs are required. A string is allocated even when no password is defined, so the
    // caller must look at the defined value to tell the cases apart.
    if (!defined || !password)
        return E_INVALIDARG;
    *defined = m_password.defined ? 1 : 0;
    *password = SysAllocString(UStringView(m_password.password));
    return *password ? S_OK : E_OUTOFMEMORY;
}

HRESULT UpdateCallbackUi::GetPassword(BSTR* password) {
    return GetPasswordOnce(m_worker, nullptr, false, m_password, password);
}

HRESULT UpdateCallbackUi::SetTotal(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT UpdateCallbackUi::SetCompleted(const uint64_t*, const uint64_t*) {
    // The values are ignored; the call serves only as a point where a pause or stop takes effect.
    return m_sync.CheckStopAndPause();
}

HRESULT UpdateCallbackUi::SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) {
    // A null size keeps the earlier one, and this call does not wait during a pause.
    m_sync.SetRatio(inSize, outSize);
    return S_OK;
}
