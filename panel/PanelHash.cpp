/*
 * Computes checksums of a panel's operated items and shows them as a list of labels and values.
 * RunPanelHash picks one of two tasks: a disk walk that reports through DiskProgress, or an
 * archive copy-out whose data BundleTarget feeds to the hashers. HashWorker runs the chosen task
 * under the progress dialog. Both tasks fill the same HashBundle, which HashResultPairs turns into
 * rows once the worker has ended.
 */
#include "panel/PanelHash.h"

#include <memory>

#include "archive/FormatRegistry.h"
#include "base/PropIds.h"
#include "folders/IPanelFolder.h"
#include "fs/PosixPath.h"
#include "hash/DiskHash.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/UiSeams.h"

namespace {

enum : uint32_t {
    kTxtCalculating = 7000,
    kTxtInformation = 7001,
    kTxtForData = 7002,
    kTxtForDataNames = 7003,
    kTxtForStreamsNames = 7004,
    kTxtScanning = 7005,
    kTxtNoErrors = 7006,
    kTxtSpecialFile = 7007,
};

const char16_t kCaption[] = u"Velmora";

UString Text(uint32_t id) {
    return Texts().Text(id);
}

// "CRC checksum for data:" with the method's name for "CRC" and without the colon.
UString MethodLabel(uint32_t id, const std::string& method) {
    // "CRC checksum for data:" with SHA256 becomes "SHA256 checksum for data". The colon goes
    // because HashResultText adds its own; a text without "CRC" keeps its wording.
    UString label = Text(id);
    const size_t crc = label.find(u"CRC");
    if (crc != UString::npos)
        label.replace(crc, 3, Utf8ToU(method));
    if (!label.empty() && label.back() == u':')
        label.pop_back();
    return label;
}

// Progress of the disk run into the worker's shared record.
class DiskProgress final : public IHashProgress {
  public:
    explicit DiskProgress(ProgressWorker& worker) : m_sync(worker.Sync()) {}
    HRESULT ScanProgress(uint64_t files, uint64_t bytes, const UString& path) override {
        return m_sync.SetScanTotals(files, bytes, path.c_str(), false);
    }
    HRESULT SetTotal(uint64_t files, uint64_t bytes) override {
        // Clears the scanning status that the task in RunPanelHash set before the walk.
        m_sync.SetStatus(u"");
        m_sync.SetTotalBytes(bytes);
        return m_sync.SetTotalFiles(files);
    }
    HRESULT SetCurrent(const UString& path, uint64_t filesDone) override {
        m_sync.SetFilePath(path.c_str(), false);
        m_sync.SetCurrentFiles(filesDone);
        // The returned code carries a stop by the user back to the hashing run.
        return m_sync.CheckStopAndPause();
    }
    HRESULT SetCompleted(uint64_t bytes) override { return m_sync.SetCompletedBytes(bytes); }
    void AddError(const UString& relPath, HRESULT error) override {
        // kHashSpecialFile is a marker with a message of its own; other codes are reported as
        // error codes.
        if (error == kHashSpecialFile)
            m_sync.AddMessageWithName(Text(kTxtSpecialFile), relPath);
        else
            m_sync.AddErrorCodeWithName(error, relPath);
    }

  private:
    ProgressSync& m_sync;
};

class HashWorker final : public ProgressWorker {
  public:
    explicit HashWorker(std::function<HRESULT(ProgressWorker&)> task) : m_task(std::move(task)) {}
    HRESULT TaskResult() const { return m_taskResult; }

  protected:
    HRESULT DoWork() override {
        m_taskResult = m_task(*this);
        return m_taskResult;
    }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
    // Stays E_FAIL until the task has returned, so a worker that never ran its task does not
    // report success.
    HRESULT m_taskResult = E_FAIL;
};

// Decoded archive items go into the bundle instead of to disk.
class BundleStream final : public ComObject<ISequentialOutStream> {
  public:
    explicit BundleStream(HashBundle& bundle) : m_bundle(bundle) {}
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        m_bundle.Update(data, size);
        // Reports the whole block as taken, since a smaller count would mean a partial write to
        // the decoder.
        if (processed)
            *processed = size;
        return S_OK;
    }

  private:
    HashBundle& m_bundle;
};

// The calls for a file come in the order OpenItem, writes to its stream, EndItem. One bundle holds
// the state of the current item, so items must not overlap.
class BundleTarget final : public IItemStreamTarget {
  public:
    explicit BundleTarget(HashBundle& bundle) : m_bundle(bundle) {}
    HRESULT OpenItem(const UString& path, bool isAltStream, std::optional<uint64_t>,
                     ItemPropertySource*, ISequentialOutStream** stream) override {
        // EndItem receives neither the path nor the stream flag, so both are kept here for it.
        m_path = path;
        m_isAlt = isAltStream;
        m_bundle.InitForNewFile();
        *stream = MakeCom<BundleStream>(m_bundle).Detach();
        return S_OK;
    }
    void FolderItem(const UString& path) override {
        // A folder has no data: it is started and finished at once, so only its name can add to
        // the sums.
        m_bundle.InitForNewFile();
        m_bundle.Final(true, false, path);
    }
    void EndItem(int32_t opResult, bool, uint64_t) override {
        // A failed item is only counted. Final is not called for it, and its name cannot become
        // firstFileName.
        if (opResult != kOpOk) {
            m_bundle.numErrors++;
            return;
        }
        // Keeps the first good item that is not an alternate stream; HashResultPairs shows this
        // name when the run covered a single file.
        if (m_bundle.firstFileName.empty() && !m_isAlt)
            m_bundle.firstFileName = m_path;
        m_bundle.Final(false, m_isAlt, m_path);
    }

  private:
    HashBundle& m_bundle;
    UString m_path;
    bool m_isAlt = false;
};

HRESULT HashersOf(const PanelHashOptions& options, ComPtr<HasherList>& out) {
    if (options.hashers) {
        out = options.hashers;
        return S_OK;
    }
    ComPtr<FormatRegistry> reg;
    TN_RINOK(StartFormatRegistry(reg));
    out = reg;
    return S_OK;
}

}  // namespace

UString HashSizeText(uint64_t size) {
    UString text = Text(TextId::BytesCount);
    const size_t arg = text.find(u"{0}");
    if (arg != UString::npos)
        text.replace(arg, 3, UFromU64(size));
    if (size >= 1024) {
        uint64_t value;
        char16_t unit;
        // The unit changes at 10 MiB (0xA00000) and 10 GiB (0x280000000), not at 1 MiB and 1 GiB,
        // so small values keep more digits. The shift rounds down: 1536 gives "1 KiB", 5 MiB gives
        // "5120 KiB" and 10 MiB gives "10 MiB".
        if (size < 0xA00000) {
            value = size >> 10;
            unit = u'K';
        } else if (size < 0x280000000) {
            value = size >> 20;
            unit = u'M';
        } else {
            value = size >> 30;
            unit = u'G';
        }
        text += u" : " + UFromU64(value) + u" " + unit + u"iB";
    }
    return text;
}

std::vector<HashResultPair> HashResultPairs(const HashBundle& b) {
    std::vector<HashResultPair> out;
    auto add = [&](uint32_t id, UString value) { out.emplace_back(Text(id), std::move(value)); };
    if (b.numErrors != 0)
        add(TextId::PropName(kpidNumErrors), UFromU64(b.numErrors));
    // One file without folders gets its name and one plain sum per method. Anything else gets
    // counts, and per method a sum over the data and one that includes the names.
    const bool oneFile = b.numFiles == 1 && b.numDirs == 0;
    if (oneFile && !b.firstFileName.empty()) {
        add(TextId::PropNameText, b.firstFileName);
    } else {
        if (!b.mainName.empty())
            add(TextId::PropNameText, b.mainName);
        if (b.numDirs != 0)
            add(TextId::PropFoldersText, UFromU64(b.numDirs));
        add(TextId::PropFilesText, UFromU64(b.numFiles));
    }
    add(TextId::PropSizeText, HashSizeText(b.filesSize));
    if (b.numAltStreams != 0) {
        add(TextId::PropName(kpidNumAltStreams), UFromU64(b.numAltStreams));
        add(TextId::PropName(kpidAltStreamsSize), HashSizeText(b.altStreamsSize));
    }
    for (const HasherState& h : b.Hashers()) {
        if (oneFile) {
            out.emplace_back(Utf8ToU(h.name), Utf8ToU(h.Text(kHashData)));
            continue;
        }
        out.emplace_back(MethodLabel(kTxtForData, h.name), Utf8ToU(h.Text(kHashData)));
        out.emplace_back(MethodLabel(kTxtForDataNames, h.name), Utf8ToU(h.Text(kHashNames)));
        // The streams sum has a row only when streams were counted, and the single-file form above
        // never gets here.
        if (b.numAltStreams != 0)
            out.emplace_back(MethodLabel(kTxtForStreamsNames, h.name),
                             Utf8ToU(h.Text(kHashStreams)));
    }
    return out;
}

UString HashResultText(const HashBundle& bundle) {
    UString text;
    for (const auto& [label, value] : HashResultPairs(bundle))
        text += label + u": " + value + u"\n";
    // Without hashers there are no sum rows, so this line tells the reader that the run went well.
    if (bundle.numErrors == 0 && bundle.Hashers().empty())
        text += u"\n" + Text(kTxtNoErrors) + u"\n";
    return text;
}

UString HashMethodForCommand(int id) {
    switch (id) {
        case 101:
            return u"*";
        case 102:
            return u"CRC32";
        case 103:
            return u"CRC64";
        case 104:
            return u"SHA1";
        case 105:
            return u"SHA256";
        case 106:
            return u"SHA384";
        case 107:
            return u"SHA512";
        case 108:
            return u"SHA3-256";
        case 120:
            return u"XXH64";
        case 121:
            return u"BLAKE2sp";
        case 122:
            return u"MD5";
        default:
            return UString();
    }
}

HRESULT RunPanelHash(Panel& panel, const UString& method, IOperationUi& ui,
                     IOperationSettings* questions, const PanelHashOptions& options) {
    IPanelFolder* folder = panel.Folder();
    if (!folder)
        return E_FAIL;
    // Judging by its name and use, the list falls back to all items when none is singled out; an
    // empty folder ends the command quietly with S_OK.
    const std::vector<uint32_t> items = panel.List().AllOrOperatedIndices();
    if (items.empty())
        return S_OK;
    // Shows the box and hands the code back, so callers can return it directly. E_ABORT gets no
    // box because the user cancelled; an empty text is replaced by the code's own message.
    auto fail = [&](HRESULT hr, const UString& text = UString()) {
        if (hr != S_OK && hr != E_ABORT)
            ui.Box(text.empty() ? ErrorTextForResult(hr) : text, kCaption, kMbIconError);
        return hr;
    };
    ComPtr<HasherList> hashers;
    HRESULT hr = HashersOf(options, hashers);
    if (hr != S_OK)
        return fail(hr);
    auto bundle = std::make_unique<HashBundle>();
    // Done before the worker starts, so an unknown method is reported in a box without opening the
    // progress dialog.
    hr = bundle->SetMethods(hashers.Get(), {method});
    if (hr != S_OK)
        return fail(hr, Utf8ToU(bundle->ErrorMessage()));

    const FolderKind kind = panel.List().Kind();
    // Alternate streams of a disk file are read from disk too; other kinds need the folder's
    // copy-out.
    const bool onDisk = kind == FolderKind::FS || kind == FolderKind::AltStreams;
    std::vector<UString> names;
    // The names serve the disk walk, while the archive branch passes the indices in items.
    for (uint32_t i : items) names.push_back(panel.List().ItemRelativeName(i));
    if (names.size() == 1)
        bundle->mainName = names[0];

    UString title = Text(kTxtCalculating);
    std::function<HRESULT(ProgressWorker&)> task;
    // The target, the bundle, the names and ops are declared outside the branches because the
    // tasks hold references to them while the worker runs.
    BundleTarget target(*bundle);
    ComPtr<IPanelFolderOps> ops;
    if (onDisk) {
        const UString lookupBase = FolderPathOf(folder);
        UString readBase = lookupBase;
        // A path ending in ':' names the streams of a file and is no folder to read from. Reading
        // starts at its folder part, while the walk still looks items up under the full path.
        if (!readBase.empty() && readBase.back() == u':') {
            readBase = PosixPath::FolderPart(readBase);
        }
        // Both paths are captured by value: they are local to this branch and gone before
        // worker.Start runs the task.
        task = [&, lookupBase, readBase](ProgressWorker& worker) -> HRESULT {
            worker.Sync().SetStatus(Text(kTxtScanning));
            DiskHashWalk walk(lookupBase, names, !panel.FlatView());
            DiskProgress progress(worker);
            DiskHashOptions o;
            o.threads = options.threads;
            return RunDiskHash(walk, readBase, *bundle, hashers.Get(), progress, o);
        };
    } else {
        ops = QueryAs<IPanelFolderOps>(folder);
        if (!ops)
            return fail(E_NOTIMPL, Text(TextId::NotSupported));
        // A single method's name becomes the dialog title; "*" keeps the general text.
        if (method != u"*")
            title = method;
        task = [&](ProgressWorker& worker) -> HRESULT {
            auto callback = MakeCom<ExtractCallbackUi>(worker, questions);
            // The stream target must be set before CopyOut, which sees the bundle only through
            // this callback.
            callback->SetStreamTarget(&target, true);
            return ops->CopyOut(0, items.data(), uint32_t(items.size()), 1, 0, u"/",
                                callback.Get());
        };
    }

    // Lives until the function returns, so it covers the result list as well as the run.
    Panel::OperationScope scope(panel);
    HashWorker worker(task);
    worker.MainTitle = kCaption;
    worker.WorkerFinal.errorTitle = Text(kTxtInformation);
    worker.WorkerFinal.okTitle = Text(kTxtInformation);
    hr = worker.Start(title, ui.ProgressHost());
    if (hr != S_OK)
        return fail(hr);
    // The task's own result counts only when the worker finished normally; otherwise the worker's
    // result is used.
    hr = worker.finishedNormally ? worker.TaskResult() : worker.result;
    // The bundle is read only once the worker has ended, as the task writes to it without a lock
    // here.
    if (hr == S_OK && worker.WorkerEnded()) {
        std::vector<UString> labels, values;
        for (auto& [label, value] : HashResultPairs(*bundle)) {
            labels.push_back(std::move(label));
            values.push_back(std::move(value));
        }
        ui.ShowList(Text(kTxtInformation), labels, values);
    }
    return hr;
}
