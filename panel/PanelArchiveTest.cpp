// Test inside an archive: the archive folder decodes the items without writing them, and
// the user learns how it went either way.
#include "agent/ArchiveFolderExtract.h"
#include "base/PropIds.h"
#include "hash/HashBundle.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/LevelPassword.h"
#include "panel/PanelHash.h"
#include "panel/PanelOperations.h"
#include "ui/ExtractCallbackUi.h"
#include "ui/UiSeams.h"

namespace {

const char16_t kCaption[] = u"Velmora";
// The extraction modes of a test: nothing is written, so they only shape the item names.
constexpr int32_t kPathsBelowFolder = 1;
constexpr int32_t kOverwriteAsk = 0;

// The unpacked size of the items (a folder's size is everything below it).
uint64_t SizeOf(IPanelFolder* folder, const std::vector<uint32_t>& items) {
    uint64_t total = 0;
    for (uint32_t i : items) {
        PropVariant v;
        if (folder->ItemProp(i, kpidSize, &v) == S_OK && v.vt == VT_UI8)
            total += v.uhVal;
    }
    return total;
}

class TestWorker final : public ProgressWorker {
  public:
    explicit TestWorker(std::function<HRESULT(ProgressWorker&)> task) : m_task(std::move(task)) {}

  protected:
    HRESULT DoWork() override { return m_task(*this); }

  private:
    std::function<HRESULT(ProgressWorker&)> m_task;
};

}  // namespace

HRESULT PanelOperations::TestArchive(Panel& panel) {
    ComPtr<IPanelFolder> folder(panel.Folder());
    auto extract = QueryAs<IArchiveFolderExtract>(folder.Get());
    if (!extract) {
        m_ui.Box(Texts().Text(TextId::NotSupported), kCaption, kMbIconError);
        return E_NOTIMPL;
    }
    const std::vector<uint32_t> items = panel.List().AllOrOperatedIndices();
    if (items.empty())
        return S_OK;
    const uint64_t size = SizeOf(folder.Get(), items);
    const UString single = items.size() == 1 ? panel.List().ItemRelativeName(items[0]) : UString();
    const UString title = Texts().Text(TextId::TestingState);
    LevelPassword password(panel);
    Panel::OperationScope scope(panel);
    TestWorker worker([&](ProgressWorker& w) -> HRESULT {
        auto callback = MakeCom<ExtractCallbackUi>(w, m_questions);
        callback->testMode = true;
        password.Give(*callback);
        const HRESULT hr =
            extract->Extract(items.data(), uint32_t(items.size()), 1, 0, kPathsBelowFolder,
                             kOverwriteAsk, u"", 1, callback.Get());
        password.Keep(callback->Password());
        // Faults are in the dialog's list already; a clean run says so in its own box.
        if (hr == S_OK && callback->FailedItems() == 0 && !callback->MessagesWereAdded()) {
            HashBundle counts;
            counts.numFiles = callback->FilesDone();
            counts.numDirs = callback->FoldersDone();
            counts.filesSize = size;
            counts.mainName = single;
            w.WorkerFinal.okTitle = title;
            w.WorkerFinal.okText = HashResultText(counts);
        }
        return hr;
    });
    worker.MainTitle = kCaption;
    worker.WorkerFinal.errorTitle = title;
    HRESULT hr = worker.Start(title, m_ui.ProgressHost());
    if (hr != S_OK) {
        ShowError(hr, title);
        return hr;
    }
    hr = worker.result;
    if (hr == S_OK)
        password.Commit();
    return hr;
}
