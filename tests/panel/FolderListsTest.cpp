/*
 * Checks that the history keeps the newest folder first, free of repeats and within 100 entries,
 * and that both lists survive Load and Save through a store.
 */
#include "panel/FolderLists.h"

#include <gtest/gtest.h>

namespace {

class ListsStoreFake final : public IFolderListsStore {
  public:
    std::vector<UString> ReadHistory() override { return history; }
    void SaveHistory(const std::vector<UString>& l) override { history = l; }
    std::vector<UString> ReadBookmarks() override { return bookmarks; }
    void SaveBookmarks(const std::vector<UString>& l) override { bookmarks = l; }
    std::vector<UString> history, bookmarks;
};

TEST(FolderListsTest, HistoryIsMostRecentFirstExactAndLimited) {
    FolderLists lists;
    // Leaves /p149/ down to /p50/, so /p120/ is still present and the next call has to move it,
    // not add it twice.
    for (int i = 0; i < 150; i++) lists.AddToHistory(u"/p" + UFromU64(uint64_t(i)) + u"/");
    lists.AddToHistory(u"/p120/");
    lists.AddToHistory(u"/P120/");  // another folder on Linux
    const auto h = lists.History();
    ASSERT_EQ(h.size(), 100u);
    EXPECT_EQ(h[0], u"/P120/");
    EXPECT_EQ(h[1], u"/p120/");
    EXPECT_EQ(std::count(h.begin(), h.end(), u"/p120/"), 1);
    EXPECT_EQ(h[2], u"/p149/");

    ListsStoreFake store;
    store.history.assign(120, u"/x/");
    store.bookmarks = {u"/a/", u"", u"/c/"};
    lists.Load(store);
    EXPECT_EQ(lists.History().size(), 100u);
    EXPECT_EQ(lists.Bookmark(2), u"/c/");
    EXPECT_EQ(lists.Bookmark(9), u"");
    // Only three bookmarks were loaded; setting index 5 makes Save write six, the gap included.
    lists.SetBookmark(5, u"/f/");
    lists.Save(store);
    EXPECT_EQ(store.bookmarks.size(), 6u);
    EXPECT_EQ(store.bookmarks[5], u"/f/");
}

}  // namespace
