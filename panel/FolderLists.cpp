/*
 * Keeps the history and the bookmarks behind two separate locks and hands out copies, so a caller
 * can walk a list while another thread changes it. Load replaces both lists with what a store
 * reads, and Save passes copies of them to a store.
 */
#include "panel/FolderLists.h"

#include "integration/FmSettings.h"

std::vector<UString> FmFolderListsStore::ReadHistory() {
    return m_settings.ReadFolderHistory();
}
void FmFolderListsStore::SaveHistory(const std::vector<UString>& list) {
    (void)m_settings.SaveFolderHistory(list);
}
std::vector<UString> FmFolderListsStore::ReadBookmarks() {
    return m_settings.ReadFolderShortcuts();
}
void FmFolderListsStore::SaveBookmarks(const std::vector<UString>& list) {
    (void)m_settings.SaveFolderShortcuts(list);
}

void FolderLists::AddToHistory(UStringView path) {
    std::lock_guard lock(m_historyLock);
    ::AddToHistory(m_history, path, kHistoryLimit);
}

std::vector<UString> FolderLists::History() const {
    std::lock_guard lock(m_historyLock);
    return m_history;
}

void FolderLists::SetHistory(std::vector<UString> list) {
    // Cut from the back, since the newest entries are at the front.
    if (list.size() > kHistoryLimit)
        list.resize(kHistoryLimit);
    std::lock_guard lock(m_historyLock);
    m_history = std::move(list);
}

void FolderLists::SetBookmark(size_t n, UStringView path) {
    std::lock_guard lock(m_bookmarkLock);
    // Setting position 3 of an empty list makes four entries, the first three empty.
    if (m_bookmarks.size() <= n)
        m_bookmarks.resize(n + 1);
    m_bookmarks[n] = UString(path);
}

UString FolderLists::Bookmark(size_t n) const {
    std::lock_guard lock(m_bookmarkLock);
    return n < m_bookmarks.size() ? m_bookmarks[n] : UString();
}

std::vector<UString> FolderLists::Bookmarks() const {
    std::lock_guard lock(m_bookmarkLock);
    return m_bookmarks;
}

void FolderLists::SetBookmarks(std::vector<UString> list) {
    std::lock_guard lock(m_bookmarkLock);
    m_bookmarks = std::move(list);
}

void FolderLists::Load(IFolderListsStore& store) {
    SetHistory(store.ReadHistory());
    SetBookmarks(store.ReadBookmarks());
}

void FolderLists::Save(IFolderListsStore& store) const {
    // The store gets copies after each lock is released, so slow writing blocks no other thread.
    store.SaveHistory(History());
    store.SaveBookmarks(Bookmarks());
}
