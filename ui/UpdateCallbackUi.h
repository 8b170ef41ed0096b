#pragma once
// The UI side of adding to, deleting from and renaming inside an archive, including the
// move of the new archive into place and the reopen afterwards.
//
// One object per operation, bound to its ProgressWorker; every call comes from the
// worker thread. The worker must outlive it.
#include "agent/ArchiveSinks.h"
#include "base/IArchive.h"
#include "ui/PasswordQuestion.h"
#include "ui/ProgressWorker.h"

class UpdateCallbackUi final
    : public ComObject<ArchiveUpdateSink, ArchiveUpdateSink2, ArchiveMoveSink, ScanProgressSink,
                       PasswordSource2, PasswordSource, OpenCallback, RatioSink> {
  public:
    explicit UpdateCallbackUi(ProgressWorker& worker);
    void SetKnownPassword(const UString& password);
    /// The password known at the start or typed during the operation.
    const PasswordState& Password() const { return m_password; }

    // ArchiveUpdateSink
    HRESULT ReportTotal(uint64_t total) override;
    HRESULT ReportDone(const uint64_t* done) override;
    HRESULT BeginCompress(const char16_t* name) override;
    HRESULT BeginDelete(const char16_t* name) override;
    HRESULT EndItem(int32_t opResult) override;
    HRESULT ReportError(const char16_t* text) override;
    HRESULT ReportFileCount(uint64_t count) override;
    // ArchiveUpdateSink2
    HRESULT OpenFileError(const char16_t* path, HRESULT code) override;
    HRESULT ReadFileError(const char16_t* path, HRESULT code) override;
    HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) override;
    HRESULT ReportOperation(uint32_t operation, const char16_t* name, int32_t isDir) override;
    // ArchiveMoveSink
    HRESULT MoveStart(const char16_t* firstPath, const char16_t* secondPath, uint64_t size,
                      int32_t mode) override;
    HRESULT MoveProgress(uint64_t total, uint64_t current) override;
    HRESULT MoveFinish() override;
    HRESULT BeforeReopen() override;
    // ScanProgressSink
    HRESULT ScanError(const char16_t* path, HRESULT code) override;
    HRESULT ScanProgress(uint64_t folders, uint64_t files, uint64_t totalSize, const char16_t* path,
                         int32_t isDir) override;
    // Passwords, open, ratio
    HRESULT GetPassword2(int32_t* defined, BSTR* password) override;
    HRESULT GetPassword(BSTR* password) override;
    HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) override;
    HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) override;

    uint64_t FilesDone() const { return m_filesDone; }

  private:
    HRESULT ShowMoveStatus();

    ProgressWorker& m_worker;
    ProgressSync& m_sync;
    PasswordState m_password;
    uint64_t m_filesDone = 0;
    UString m_opNames[8];
    UString m_removing, m_moving;
    UString m_moveFirst, m_moveSecond;
    uint64_t m_moveTotal = 0, m_moveCurrent = 0, m_movePercent = 0;
};
