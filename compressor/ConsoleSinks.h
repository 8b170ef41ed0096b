#pragma once
// The terminal side of the tool's jobs: a one-line progress on stderr (when it is a
// terminal), the questions answered from the switches or asked on the terminal, and the
// counts of what failed.
//
// Thread contract: the sinks are called on the thread that runs the job (the tool's main
// thread); one sink per job.
#include <cstdio>

#include "agent/ArchiveSinks.h"
#include "base/IArchive.h"
#include "compressor/ToolArgs.h"
#include "compressor/ToolReporter.h"

/// The counts and the answers every job shares.
struct ConsoleState {
    const ToolArgs* args = nullptr;
    uint64_t errors = 0;
    uint64_t warnings = 0;
    uint64_t failedItems = 0;
    uint64_t items = 0;
    uint64_t total = 0, done = 0;
    int shownPercent = -1;
    bool progressShown = false;
    bool yesToAll = false, noToAll = false;

    void Total(uint64_t t) { total = t; }
    void Done(uint64_t d);
    /// Ends the progress line before other output.
    void ClearProgress();
    void Error(const UString& text);
    void Warning(const UString& text);
};

/// A password from -p, else asked on the terminal (without echo); empty when neither.
bool ConsolePassword(ConsoleState& state, UString& password);

class ConsoleExtractSink final
    : public ComObject<ArchiveExtractSink, ArchiveExtractSink2, PasswordSource> {
  public:
    explicit ConsoleExtractSink(ConsoleState& state) : m_state(state) {}
    HRESULT ReportTotal(uint64_t total) override;
    HRESULT ReportDone(const uint64_t* done) override;
    HRESULT AskReplace(const char16_t* existPath, const FILETIME* existTime,
                       const uint64_t* existSize, const char16_t* newPath, const FILETIME* newTime,
                       const uint64_t* newSize, int32_t* answer) override;
    HRESULT BeginItem(const char16_t* path, int32_t isFolder, int32_t askMode,
                      const uint64_t* position) override;
    HRESULT ReportError(const char16_t* text) override;
    HRESULT EndItem(int32_t opResult, int32_t encrypted) override;
    HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) override;
    HRESULT GetPassword(BSTR* password) override;

  private:
    ConsoleState& m_state;
    UString m_current;
};

class ConsoleUpdateSink final
    : public ComObject<ArchiveUpdateSink, ArchiveUpdateSink2, ScanProgressSink, PasswordSource2,
                       PasswordSource> {
  public:
    explicit ConsoleUpdateSink(ConsoleState& state) : m_state(state) {}
    HRESULT ReportTotal(uint64_t total) override;
    HRESULT ReportDone(const uint64_t* done) override;
    HRESULT BeginCompress(const char16_t* name) override;
    HRESULT BeginDelete(const char16_t* name) override;
    HRESULT EndItem(int32_t opResult) override;
    HRESULT ReportError(const char16_t* text) override;
    HRESULT ReportFileCount(uint64_t count) override;
    HRESULT OpenFileError(const char16_t* path, HRESULT code) override;
    HRESULT ReadFileError(const char16_t* path, HRESULT code) override;
    HRESULT ReportItemResult(int32_t opResult, int32_t encrypted, const char16_t* name) override;
    HRESULT ReportOperation(uint32_t operation, const char16_t* name, int32_t isDir) override;
    HRESULT ScanError(const char16_t* path, HRESULT code) override;
    HRESULT ScanProgress(uint64_t folders, uint64_t files, uint64_t totalSize, const char16_t* path,
                         int32_t isDir) override;
    HRESULT GetPassword2(int32_t* defined, BSTR* password) override;
    HRESULT GetPassword(BSTR* password) override;

  private:
    ConsoleState& m_state;
};

/// The reporter of a job without windows: the sinks above, the job's lines on stdout, its
/// errors on stderr, checksums as "digest  name" lines.
class ConsoleReporter final : public IToolReporter {
  public:
    explicit ConsoleReporter(const ToolArgs& args) { m_state.args = &args; }

    ComPtr<ArchiveExtractSink> ExtractSink(const UString& archive, bool test) override;
    ComPtr<IUnknown> UpdateSink() override;
    void Info(const UString& text) override;
    void Error(const UString& text) override { m_state.Error(text); }
    void Fatal(const UString& text) override;
    int CommandLineError(const UString& text) override;
    void Summary(uint64_t items) override;
    uint64_t Problems() const override { return m_state.errors + m_state.warnings; }
    uint64_t FailedItems() const override { return m_state.failedItems; }
    void SetTotal(uint64_t bytes) override { m_state.Total(bytes); }
    HRESULT SetDone(uint64_t bytes) override;
    HRESULT SetCurrent(const UString&, uint64_t) override { return S_OK; }
    void ArchiveTested(const ArchiveTestInfo&) override {}
    void FileHashed(const UString& name, const HashBundle& bundle) override;
    void HashesDone(const HashBundle&) override { m_state.ClearProgress(); }

  private:
    ConsoleState m_state;
};

/// The text of an item result code (0 ok, 1 unsupported method, 2 data error, 3 CRC error,
/// 4 unavailable, 5 unexpected end, 6 data after end, 7 not an archive, 8 headers error,
/// 9 wrong password).
UString OperationResultText(int32_t opResult, bool encrypted);
