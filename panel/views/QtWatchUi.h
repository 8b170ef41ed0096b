#pragma once
// The window side of the edit watchers: their questions become non-modal message boxes
// and their update requests run on the window thread; answers go back through promises.
// When the window closes, every pending question answers Cancel and every pending update
// 0, so no watcher is left waiting.
//
// Thread contract: the IWatchUi calls come from watcher threads and only post to the
// window thread; everything else runs on the window thread. Ownership: the boxes are
// owned by `owner`; the update function must stay callable until CloseAll.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "panel/EditWatcher.h"

class QMessageBox;

class QtWatchUi final : public IWatchUi {
  public:
    using UpdateFn = std::function<int(const WatchInfo&)>;
    QtWatchUi(QWidget* owner, UpdateFn update);
    ~QtWatchUi() override;

    std::future<int> AskModified(const WatchInfo& info) override;
    std::future<int> RequestUpdate(const WatchInfo& info) override;
    void ShowCannotUpdate(const WatchInfo& info, bool readOnly) override;
    /// Window thread: answers everything still open and closes the boxes.
    void CloseAll();

  private:
    struct Pending;
    void Post(std::function<void()> fn);
    void Prune();

    QPointer<QWidget> m_owner;
    UpdateFn m_update;
    std::unique_ptr<QObject> m_receiver;  // lives on the window thread
    std::vector<std::shared_ptr<Pending>> m_pending;
    bool m_closed = false;
};
