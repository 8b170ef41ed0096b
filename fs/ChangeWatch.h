#pragma once
// Change notification for one folder through inotify.
//
// Thread contract: one object is used by one thread at a time; it owns its inotify
// descriptor. PollChanged never blocks.
#include <cstdint>
#include <vector>

#include "base/UString.h"

class ChangeWatch final {
  public:
    ChangeWatch() = default;
    ~ChangeWatch() { Close(); }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    /// Watches `folder` for created, deleted, moved, changed and re-attributed entries and
    /// for the folder itself going away; `subtree` adds one watch per sub-folder (links
    /// are not followed). When the system's watch limit is reached the call still
    /// succeeds and the folder is just not watched (IsWatched false): it can be listed,
    /// only changes are not seen. Other failures (no such folder, not a folder) fail.
    [[nodiscard]] bool Watch(UStringView folder, bool subtree = false);
    /// True when something changed since the last call; drains every pending event.
    bool PollChanged();
    bool IsWatched() const { return m_fd >= 0 && !m_wds.empty(); }
    /// The inotify descriptor for poll(2), or -1.
    int Fd() const { return m_fd; }
    void Close();

  private:
    bool AddTree(const UString& folder, bool top);

    int m_fd = -1;
    bool m_subtree = false;
    std::vector<int> m_wds;
    std::vector<UString> m_wdPaths;  // indexed like m_wds, for sub-folders created later
};
