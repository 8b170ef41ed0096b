#pragma once
// Watching items that were opened in other programs from a temporary copy (an item taken
// out of an archive): when the program is done and the copy changed, the user is asked
// whether the archive item is to be replaced, the window thread writes it back, and the
// temporary copy is removed.
//
// Many programs hand the file to an instance that already runs and exit at once (xdg-open
// always does). So the watcher follows the launched process and its children through
// pidfds, and also the copy itself through inotify (close-write and moved-to): a process
// tree that ended within 2000 ms with the copy unchanged means the file went elsewhere,
// and every later change of the copy is offered for writing back until the window closes.
//
// Thread contract: each watch runs on its own thread and owns its record. Questions and
// update requests go through IWatchUi, which hands them to the window thread and answers
// through a future; a watcher never waits for an answer without also watching the
// registry's closing event, so StopAll (window thread) returns once every thread saw it.
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/FileTime.h"
#include "fs/TempFiles.h"
#include "integration/Launcher.h"

/// Size and last write time of a file (links not followed).
struct WatchedFileState {
    bool exists = false;
    uint64_t size = 0;
    FileTime mTime;
    bool SameAs(const WatchedFileState& o) const {
        return exists == o.exists && size == o.size && mTime == o.mTime;
    }
};
WatchedFileState ReadWatchedFileState(UStringView path);

/// The copyable part of a watch: what the window thread needs to find the item again.
struct WatchInfo {
    uint32_t itemIndex = 0;
    /// The item's relative path in the panel's folder.
    UString itemPath;
    UString tempFile;
    /// The panel's path at launch: the update is refused once the panel is elsewhere.
    UString panelPathAtLaunch;
    bool passwordKnown = false;
    UString password;
    /// The panel's folder chain cannot be changed.
    bool readOnly = false;
    int panelIndex = 0;
};

/// One item opened outside from a temporary copy.
struct OpenedFileWatch {
    WatchInfo info;
    /// The folder made for the item; removed at clean-up unless a changed copy stays.
    std::unique_ptr<TempFolder> tempFolder;
    WatchedFileState launchState;
    bool mustDelete = true;
    /// The launched process (pid -1 when the start gave none).
    LaunchedProcess process;
};

/// The window side of the watchers. Called on watcher threads; each call returns at once
/// and copies what it needs from `info` (the record may be gone before the answer).
class IWatchUi {
  public:
    virtual ~IWatchUi() = default;
    /// "File '{0}' was modified.\nDo you want to update it in the archive?" with Yes, No
    /// and Cancel; the future gives kIdYes, kIdNo or kIdCancel.
    virtual std::future<int> AskModified(const WatchInfo& info) = 0;
    /// Replaces the item by the temporary file on the window thread; the future gives 1
    /// when the archive holds the new data, 0 otherwise.
    virtual std::future<int> RequestUpdate(const WatchInfo& info) = 0;
    /// "Cannot update file\n'{0}'" (with "Read-only" and the panel path when `readOnly`).
    virtual void ShowCannotUpdate(const WatchInfo& info, bool readOnly) = 0;
};

/// The process tree ended this soon after the start with the file unchanged: the file was
/// handed to another instance.
constexpr int kHandOffMs = 2000;

/// All watchers of the program.
class WatcherRegistry final {
  public:
    WatcherRegistry();
    ~WatcherRegistry();
    WatcherRegistry(const WatcherRegistry&) = delete;
    WatcherRegistry& operator=(const WatcherRegistry&) = delete;

    /// Starts a watcher thread that owns `watch`. False when the thread could not start
    /// (the record, with its temporary folder, is then dropped).
    bool Start(std::unique_ptr<OpenedFileWatch> watch, IWatchUi& ui);
    /// The window closes: every watcher stops at once (copies of running programs and
    /// unanswered questions stay on disk) and this waits for all threads.
    void StopAll();
    /// Watchers that have not ended yet.
    size_t Active() const;

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinEnded();

    int m_closingFd = -1;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
