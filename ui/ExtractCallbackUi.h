#pragma once
// The UI side of extraction out of an archive, of copying and moving on disk, and of
// extraction into memory streams: progress into the worker's ProgressSync, messages in
// the program's words, and the replace, password and memory questions.
//
// One object per operation, bound to the ProgressWorker that runs it; every call comes
// from that worker's thread. The worker (and the settings object) must outlive it.
#include <optional>

#include "agent/ArchiveSinks.h"
#include "base/IArchive.h"
#include "ui/PasswordQuestion.h"
#include "ui/ProgressWorker.h"

/// Where the items of a stream-mode extraction go (an in-memory copy, hashing).
class IItemStreamTarget {
  public:
    virtual HRESULT OpenItem(const UString& path, bool isAltStream, std::optional<uint64_t> size,
                             ItemPropertySource* props, ISequentialOutStream** stream) = 0;
    virtual void EndItem(int32_t opResult, bool encrypted, uint64_t size) = 0;
    /// A folder item of the extraction (it has no data); checksums count it.
    virtual void FolderItem(const UString& path) { (void)path; }

  protected:
    ~IItemStreamTarget() = default;
};

class ExtractCallbackUi final
    : public ComObject<ArchiveExtractSink, ArchiveExtractSink2, ICopyOutSink, ExtractToStreamSink,
                       RatioSink, MemoryUseCallback, PasswordSource> {
  public:
    ExtractCallbackUi(ProgressWorker& worker, IOperationSettings* settings);

    // Set by the caller before the operation.
    OverwriteMode overwriteMode = OverwriteMode::Ask;
    bool newItemIsOnDisk = false;
    bool testMode = false;
    UString memoryArchiveName;
    void SetKnownPassword(const UString& password);
    /// The password known at the start or typed during the operation.
    const PasswordState& Password() const { return m_password; }
    /// Stream mode with its target (nullptr switches it off).
    void SetStreamTarget(IItemStreamTarget* target, bool includeAltStreams);

    // IProgressSink / ArchiveExtractSink
    HRESULT ReportTotal(uint64_t total) override;
    HRESULT ReportDone(const uint64_t* done) override;
    HRESULT AskReplace(const char16_t* existPath, const FILETIME* existTime,
                       const uint64_t* existSize, const char16_t* newPath, const FILETIME* newTime,
                       const uint64_t* newSize, int32_t* answer) override;
    HRESULT BeginItem(const char16_t* path, int32_t isFolder, int32_t askMode,
                      const uint64_t* position) override;
    HRESULT ReportError(const char16_t* text) override;
    HRESULT EndItem(int32_t opResult, int32_t encrypted) override;
    // ArchiveExtractSink2
    HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) override;
    // ICopyOutSink
    HRESULT AskOverwrite(const char16_t* srcPath, int32_t srcIsFolder, const FILETIME* srcTime,
                         const uint64_t* srcSize, const char16_t* destPathRequest,
                         BSTR* destPathResult, int32_t* writeAnswer) override;
    HRESULT ReportMessage(const char16_t* text) override;
    HRESULT ReportCurrentPath(const char16_t* path) override;
    HRESULT ReportFileCount(uint64_t count) override;
    // ExtractToStreamSink
    HRESULT UseStreams(int32_t* answer) override;
    HRESULT GetItemStream(const char16_t* path, int32_t isFolder, ISequentialOutStream** stream,
                          int32_t askMode, ItemPropertySource* props) override;
    HRESULT BeginItemStream(int32_t askMode) override;
    HRESULT EndItemStream(int32_t opResult, int32_t encrypted, uint64_t size) override;
    // RatioSink, MemoryUseCallback, PasswordSource
    HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) override;
    HRESULT RequestMemoryUse(uint32_t flags, uint32_t indexKind, uint32_t index,
                             const char16_t* path, uint64_t requiredSize, uint64_t* allowedSize,
                             uint32_t* answerFlags) override;
    HRESULT GetPassword(BSTR* password) override;

    // Hooks of the extraction driver when it opens archives itself.
    [[nodiscard]] HRESULT BeforeOpen(const UString& archivePath);
    /// A prepared open-result text (empty: the open went well).
    void OpenResult(const UString& text);
    [[nodiscard]] HRESULT ExtractResult(HRESULT result);
    void SetPassword(const UString& text) { SetKnownPassword(text); }
    [[nodiscard]] HRESULT OpenCheckBreak();
    [[nodiscard]] HRESULT OpenSetTotal(const uint64_t* files, const uint64_t* bytes);
    [[nodiscard]] HRESULT OpenSetCompleted(const uint64_t* files, const uint64_t* bytes);

    uint64_t FilesDone() const { return m_filesDone; }
    uint64_t FoldersDone() const { return m_foldersDone; }
    uint64_t ArchiveErrors() const { return m_archiveErrors; }
    bool MessagesWereAdded() const { return m_messagesAdded; }
    /// Items whose result was not "OK" (damaged data, wrong password, ...).
    uint64_t FailedItems() const { return m_failedItems; }

  private:
    void AddMessageAfterArchivePath(const UString& text);
    void AddMessage(const UString& text);
    HRESULT DoGetItemStream(const char16_t* path, int32_t isFolder, ISequentialOutStream** stream,
                            int32_t askMode, ItemPropertySource* props);

    ProgressWorker& m_worker;
    ProgressSync& m_sync;
    IOperationSettings* m_settings;
    PasswordState m_password;

    UString m_archivePath;
    bool m_archivePathPending = false;
    UString m_itemPath;
    bool m_itemIsFolder = false;
    uint64_t m_filesDone = 0;
    uint64_t m_foldersDone = 0;
    uint64_t m_archiveErrors = 0;
    uint64_t m_failedItems = 0;
    bool m_messagesAdded = false;
    UString m_statusTexts[5];

    bool m_memoryRemembered = false;
    bool m_memoryRememberedSkip = false;
    uint64_t m_memoryRememberedAllowed = 0;

    bool m_copyPathSeen = false;
    uint64_t m_copyFilesDone = 0;

    IItemStreamTarget* m_streamTarget = nullptr;
    bool m_includeAltStreams = false;
    bool m_streamItemHasTarget = false;
    bool m_openFilesGiven = false;
};
