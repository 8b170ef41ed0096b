/*
 * Runs a job on a worker thread under a progress dialog and shows its results once it has ended.
 * RunToolWithWindows lets the add or extract dialog change its own copy of the arguments, then
 * RunToolJobInWindow starts a worker whose DoWork calls RunToolJob with a WindowReporter. The
 * reporter passes progress and messages to the worker's ProgressSync and keeps finished result
 * rows behind a mutex. The window thread reads those rows after Start has returned and shows each
 * set in a list dialog. The job's exit code comes back through the worker.
 */
#include "compressor/views/ToolWindows.h"

#include <functional>
#include <memory>
#include <mutex>

#include "base/PropIds.h"
#include "compressor/ToolHistory.h"
#include "compressor/ToolJobs.h"
#include "compressor/ToolTextIds.h"
#include "compressor/views/ToolDialogs.h"
#include "fs/PosixPath.h"
#include "integration/TextIds.h"
#include "panel/PanelHash.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/SharedOperationSettings.h"
#include "ui/UpdateCallbackUi.h"
#include "ui/views/ListDialog.h"
#include "ui/views/QtProgressHost.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

// Texts of the file manager that the results share with its checksum command.
constexpr uint32_t kTxtCalculating = 7000;
constexpr uint32_t kTxtInformation = 7001;
constexpr uint32_t kTxtNoErrors = 7006;
constexpr uint32_t kTxtAdding = 3320;

UString Text(uint32_t id) {
    return Texts().Text(id);
}

using ResultRows = std::vector<HashResultPair>;

// One t result window's rows: the archive, its errors (or that there are none), the counts
// and the sizes.
ResultRows TestRows(const ArchiveTestInfo& info, std::vector<UString> messages) {
    // The progress dialog heads an archive's first error with the archive's path; here the
    // path has its own row.
    std::erase(messages, info.path);
    ResultRows rows;
    rows.emplace_back(Text(TextId::PropName(kpidPath)), info.path);
    // The count is of messages, not of rows: a message with line breaks below takes several rows.
    if (!messages.empty()) {
        rows.emplace_back(Text(TextId::PropName(kpidNumErrors)), UFromU64(messages.size()));
        for (const UString& m : messages) {
            size_t from = 0;
            // Splits a message at its line feeds, one row each. For "a\nb" the loop adds "a" and
            // moves `from` to 2; the line after it adds the rest, "b". A message without a line
            // feed goes there whole.
            for (size_t lf; (lf = m.find(u'\n', from)) != UString::npos; from = lf + 1)
                rows.emplace_back(UString(), m.substr(from, lf - from));
            rows.emplace_back(UString(), m.substr(from));
        }
    } else {
        rows.emplace_back(UString(), Text(kTxtNoErrors));
    }
    // A failed archive for which nothing was counted gets no count or size rows, as zeros would
    // look like a result. An archive that passed but is empty still shows 0 files.
    if (!info.failed || info.files || info.folders) {
        if (info.folders)
            rows.emplace_back(Text(TextId::PropFoldersText), UFromU64(info.folders));
        rows.emplace_back(Text(TextId::PropFilesText), UFromU64(info.files));
        rows.emplace_back(Text(TextId::PropSizeText), HashSizeText(info.size));
    }
    rows.emplace_back(Text(TextId::PropName(kpidPackSize)), HashSizeText(info.packedSize));
    return rows;
}

// The reporter of a job under the progress dialog: the file manager's callback objects
// bound to the worker, the job's own messages into its record, and the results kept for
// the window thread, which reads them after the worker has ended.
class WindowReporter final : public IToolReporter {
  public:
    // Keeps references only, so the worker and the arguments must live as long as the job uses the
    // reporter.
    WindowReporter(ProgressWorker& worker, const ToolArgs& args)
        : m_worker(worker), m_sync(worker.Sync()), m_args(args) {}

    ComPtr<ArchiveExtractSink> ExtractSink(const UString& archive, bool test) override {
        auto sink = MakeCom<ExtractCallbackUi>(m_worker, DefaultOperationSettings());
        sink->testMode = test;
        // The callback gets its mode, archive name and any known password before BeforeOpen, and
        // only then goes to the job.
        sink->memoryArchiveName = archive;
        if (m_args.passwordGiven)
            sink->SetKnownPassword(m_args.password);
        (void)sink->BeforeOpen(archive);
        // A second reference stays here so that FailedItems can still ask the sink after the job
        // has let go of it.
        m_extractSinks.push_back(sink);
        return ComPtr<ArchiveExtractSink>(sink);
    }
    // Unlike the extract sinks, this one is not remembered: FailedItems sums extraction failures
    // only.
    ComPtr<IUnknown> UpdateSink() override {
        auto sink = MakeCom<UpdateCallbackUi>(m_worker);
        if (m_args.passwordGiven)
            sink->SetKnownPassword(m_args.password);
        return ComPtr<IUnknown>(static_cast<ArchiveUpdateSink*>(sink.Get()));
    }
    // Goes to the status, not into the messages, so it does not count in Problems.
    void Info(const UString& text) override { m_sync.SetStatus(text); }
    void Error(const UString& text) override { m_sync.AddMessage(text); }
    void Fatal(const UString& text) override { m_sync.AddMessage(text); }
    // The exit code is returned for the caller to pass on; the text itself waits in the messages
    // for the progress dialog.
    int CommandLineError(const UString& text) override {
        m_sync.AddMessage(ToolText(ToolTextId::CommandLineError) + u"\n" + text);
        return kExitBadCommand;
    }
    void Summary(uint64_t) override {}
    uint64_t Problems() const override { return m_sync.MessageCount(); }
    /// Counted by the sinks, as without windows: a damaged item is more than a message.
    uint64_t FailedItems() const override {
        uint64_t failed = 0;
        for (const ComPtr<ExtractCallbackUi>& sink : m_extractSinks) failed += sink->FailedItems();
        return failed;
    }
    // The done bytes go back to zero with a new total, otherwise progress of an earlier total
    // would be measured against this one.
    void SetTotal(uint64_t bytes) override {
        m_sync.SetTotalBytes(bytes);
        (void)m_sync.SetCompletedBytes(uint64_t{0});
    }
    HRESULT SetDone(uint64_t bytes) override { return m_sync.SetCompletedBytes(bytes); }
    // The stop and pause check comes last and its result is returned, so the display already names
    // this item and the job learns of a stop.
    HRESULT SetCurrent(const UString& path, uint64_t itemsDone) override {
        m_sync.SetCurrentFiles(itemsDone);
        m_sync.SetFilePath(path.c_str(), false);
        return m_sync.CheckStopAndPause();
    }
    void ArchiveTested(const ArchiveTestInfo& info) override {
        // Gives each archive only the messages added since the previous one. With 2 seen and 5
        // recorded, this archive gets those from index 2 on, and the next starts at 5.
        const size_t count = m_sync.MessageCount();
        std::vector<UString> messages = m_sync.MessagesFrom(m_messagesSeen);
        m_messagesSeen = count;
        std::lock_guard lock(m_mutex);
        m_tests.push_back(TestRows(info, messages));
    }
    void FileHashed(const UString&, const HashBundle&) override {}
    void HashesDone(const HashBundle& bundle) override {
        std::lock_guard lock(m_mutex);
        m_hashRows = HashResultPairs(bundle);
        m_hashed = true;
    }

    std::vector<ResultRows> Tests() {
        std::lock_guard lock(m_mutex);
        return m_tests;
    }
    // Fills `rows` in either case; the return value tells whether the hashing got to its end.
    bool Hashed(ResultRows& rows) {
        std::lock_guard lock(m_mutex);
        rows = m_hashRows;
        return m_hashed;
    }

  private:
    ProgressWorker& m_worker;
    ProgressSync& m_sync;
    const ToolArgs& m_args;
    size_t m_messagesSeen = 0;
    std::vector<ComPtr<ExtractCallbackUi>> m_extractSinks;  // the job's thread only
    std::mutex m_mutex;  // the results, read by the window thread after the end
    std::vector<ResultRows> m_tests;
    ResultRows m_hashRows;
    bool m_hashed = false;
};

// Carries the job's exit code past the worker's HRESULT, which can only tell a cancel from the
// rest. ExitCode is meant to be read after the work has ended.
class ToolJobWorker final : public ProgressWorker {
  public:
    explicit ToolJobWorker(std::function<int()> job) : m_job(std::move(job)) {}
    int ExitCode() const { return m_exitCode; }

  protected:
    HRESULT DoWork() override {
        m_exitCode = m_job();
        // A cancel ends without a message; everything else is in the messages already.
        return m_exitCode == kExitCancelled ? E_ABORT : S_OK;
    }

  private:
    std::function<int()> m_job;
    // Stays fatal if the job throws before it returns a code.
    int m_exitCode = kExitFatal;
};

// Blocks until the user closes the list, so several results appear one after another.
void ShowRows(const UString& title, const ResultRows& rows, QWidget* parent) {
    ListDialogInput input;
    input.title = title;
    for (const auto& [label, value] : rows) {
        input.names.push_back(label);
        input.values.push_back(value);
    }
    ListDialog dialog(input, parent);
    dialog.setObjectName(QStringLiteral("resultDialog"));
    dialog.exec();
}

UString TitleFor(char16_t job) {
    switch (job) {
        case u'a':
            return Text(kTxtAdding);
        case u't':
            return Text(TextId::TestingState);
        case u'h':
            return Text(kTxtCalculating);
        default:
            return Text(TextId::Extracting);
    }
}

}  // namespace

int RunToolJobInWindow(const ToolArgs& args, const std::vector<UString>& files, QWidget* parent) {
    std::unique_ptr<WindowReporter> reporter;
    // The worker needs the job and the reporter needs the worker, so the lambda captures the still
    // empty pointer by reference. It must be filled before Start runs the job.
    ToolJobWorker worker([&] { return RunToolJob(args, files, *reporter); });
    reporter = std::make_unique<WindowReporter>(worker, args);
    worker.CompressingMode = args.job == u'a';
    worker.ShowCompressionInfo = args.job == u'a';
    if (args.job == u'h') {
        worker.WorkerFinal.errorTitle = Text(kTxtInformation);
        worker.WorkerFinal.okTitle = Text(kTxtInformation);
    }
    QtProgressHost host(parent);
    const HRESULT hr = worker.Start(TitleFor(args.job), host);
    if (hr != S_OK) {
        (void)ShowBox(parent, ToQ(ErrorTextForResult(hr)), QStringLiteral("Velmora"), kMbIconError);
        return kExitFatal;
    }
    // The job's own code counts only if the worker finished normally.
    const int code = worker.finishedNormally ? worker.ExitCode() : kExitFatal;
    // A cancel skips the result windows, even for archives already tested.
    if (code == kExitCancelled)
        return code;
    if (args.job == u't') {
        // The title takes the archive's name from the first row's value, so TestRows must keep the
        // path row first.
        for (const ResultRows& rows : reporter->Tests())
            ShowRows(
                ToolText(ToolTextId::TestResultTitle, {PosixPath::NamePart(rows.front().second)}),
                rows, parent);
    }
    ResultRows hashRows;
    if (args.job == u'h' && reporter->Hashed(hashRows))
        ShowRows(Text(kTxtInformation), hashRows, parent);
    return code;
}

int RunToolWithWindows(ToolArgs args, const std::vector<UString>& files, RegStore& store) {
    if (args.showDialog && args.job == u'a') {
        UString archive;
        // The first path is the archive and is taken out, leaving only sources in `paths`; the
        // dialog's Result puts the chosen archive back at the front. {a, x, y} becomes archive a
        // with sources x and y.
        if (!args.noArchiveName && !args.paths.empty()) {
            archive = args.paths.front();
            args.paths.erase(args.paths.begin());
        } else {
            // Without an archive name every path is a source, so the proposal is made from the
            // file list and the paths together.
            std::vector<UString> sources = files;
            sources.insert(sources.end(), args.paths.begin(), args.paths.end());
            archive = ProposedArchivePath(args, sources);
        }
        AddDialog dialog(args, archive);
        if (dialog.exec() != QDialog::Accepted)
            return kExitCancelled;
        args = dialog.Result();
    } else if (args.showDialog && args.job == u'x') {
        // Without -o the dialog proposes where the extraction would go: the archive's folder.
        const std::vector<UString>& archives = files.empty() ? args.paths : files;
        // A file list takes precedence over the paths as the source of archives, and its first
        // entry decides the proposed folder.
        if (args.outputFolder.empty() && !archives.empty())
            args.outputFolder = OutputFolderFor(args, archives.front());
        ExtractDialog dialog(args, ReadExtractHistory(store));
        if (dialog.exec() != QDialog::Accepted)
            return kExitCancelled;
        // The history gets the folder as the dialog left it, and only after OK.
        args = dialog.Result();
        (void)AddToExtractHistory(store, args.outputFolder);
    }
    return RunToolJobInWindow(args, files);
}
