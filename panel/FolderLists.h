#pragma once
// The folder history and the bookmarks, shared by both panels and the settings code.
// Thread contract: each list has its own lock, held only while the list is read or
// changed; any thread may call. Persistence goes through IFolderListsStore (the saved
// settings in the program, a fake in tests): Load at start, Save at shutdown.
#include <mutex>
#include <vector>

#include "base/UString.h"

class FmSettings;

class IFolderListsStore {
  public:
    virtual ~IFolderListsStore() = default;
    virtual std::vector<UString> ReadHistory() = 0;
    virtual void SaveHistory(const std::vector<UString>& list) = 0;
    virtual std::vector<UString> ReadBookmarks() = 0;
    virtual void SaveBookmarks(const std::vector<UString>& list) = 0;
};

/// "FolderHistory" and "FolderShortcuts" of the saved settings.
class FmFolderListsStore final : public IFolderListsStore {
  public:
    explicit FmFolderListsStore(FmSettings& settings) : m_settings(settings) {}
    std::vector<UString> ReadHistory() override;
    void SaveHistory(const std::vector<UString>& list) override;
    std::vector<UString> ReadBookmarks() override;
    void SaveBookmarks(const std::vector<UString>& list) override;

  private:
    FmSettings& m_settings;
};

class FolderLists final {
  public:
    static constexpr size_t kHistoryLimit = 100;

    /// Moves a path to the front of the history (an equal entry is removed; paths that
    /// differ in letter case are different folders) and cuts it to 100 entries.
    void AddToHistory(UStringView path);
    std::vector<UString> History() const;
    void SetHistory(std::vector<UString> list);

    /// Stores a path at position n, growing the list with empty entries.
    void SetBookmark(size_t n, UStringView path);
    /// Entry n, empty when missing.
    UString Bookmark(size_t n) const;
    std::vector<UString> Bookmarks() const;
    void SetBookmarks(std::vector<UString> list);

    void Load(IFolderListsStore& store);
    void Save(IFolderListsStore& store) const;

  private:
    mutable std::mutex m_historyLock;
    std::vector<UString> m_history;
    mutable std::mutex m_bookmarkLock;
    std::vector<UString> m_bookmarks;
};
