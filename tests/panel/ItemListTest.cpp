/*
 * Exercises ItemList, the table behind a panel, over real directories opened through FSFolder and
 * over scripted folders whose columns and values the test sets. A list is given its folder first,
 * then Refresh reads the items and arranges them in rows. A row is a place on screen while an item
 * index is the folder's own number, so the tests go through RowItem to get from one to the other,
 * and the ".." row has a negative item. Column sets pass through the store that the lists of one
 * test share.
 */
#include "panel/ItemList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "folders/FSFolder.h"
#include "folders/TestTree.h"
#include "panel/PanelFakes.h"

namespace {

class ItemListTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this helper, which has to return void for that; the calling test
    // runs on with whatever the list holds.
    void ShowTree(ItemList& list, bool dots = false) {
        ComPtr<FSFolder> f;
        ASSERT_EQ(FSFolder::Create(tree.UPath(), f), S_OK);
        ItemListOptions o;
        o.showDots = dots;
        list.SetOptions(o);
        list.SetFolder(ComPtr<IPanelFolder>(f.Get()));
        ASSERT_EQ(list.Refresh(ListSelectionState(), false), S_OK);
    }
    static std::vector<UString> Names(const ItemList& l) {
        std::vector<UString> v;
        // Walks the rows, not the items, so the result shows the sort order. The ".." row has no
        // item to ask a name for.
        for (size_t r = 0; r < l.RowCount(); r++)
            v.push_back(l.RowItem(r) < 0 ? u".." : l.ItemName(uint32_t(l.RowItem(r))));
        return v;
    }
    // The result is a position among the visible columns, as CellText expects, and not an index
    // into Properties(). A missing column fails the test but still yields 0, so the caller goes on
    // with the first column.
    static size_t ColumnOf(const ItemList& l, PROPID id) {
        const auto cols = l.VisibleColumns();
        for (size_t i = 0; i < cols.size(); i++) {
            if (cols[i].id == id)
                return i;
        }
        ADD_FAILURE() << "column " << id << " not visible";
        return 0;
    }
    // Gives -1 for an absent name. Callers that cast the result to size_t at once rely on the name
    // being there.
    static int32_t RowNamed(const ItemList& l, const UString& name) {
        for (size_t r = 0; r < l.RowCount(); r++) {
            if (l.RowItem(r) >= 0 && l.ItemName(uint32_t(l.RowItem(r))) == name)
                return int32_t(r);
        }
        return -1;
    }
    static PropVariant Text(const char16_t* s) {
        PropVariant v;
        v = s;
        return v;
    }
    TestTree tree;
    ColumnsStoreFake store;
};

TEST_F(ItemListTest, SortsFoldersFirstDotsFirstAndByEachKindOfColumn) {
    tree.File("file10.txt", "1");
    tree.File("file2.txt", "333");
    tree.File("b.doc", "22");
    tree.Folder("zdir");
    tree.SetTime("file10.txt", 3000);
    tree.SetTime("file2.txt", 1000);
    tree.SetTime("b.doc", 2000);
    ItemList list(&store, &TestTexts);
    ShowTree(list, true);
    using V = std::vector<UString>;
    EXPECT_EQ(list.SortId(), PROPID(kpidName));
    // Runs of digits compare as numbers: file2 comes before file10, although the character '1' is
    // less than '2'.
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"b.doc", u"file2.txt", u"file10.txt"}));
    list.SortBy(kpidName);  // same id: descending; ".." and folders stay first
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"file10.txt", u"file2.txt", u"b.doc"}));
    list.SortBy(kpidSize);  // starts descending
    EXPECT_FALSE(list.Ascending());
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"file2.txt", u"b.doc", u"file10.txt"}));
    list.SortBy(kpidSize);
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"file10.txt", u"b.doc", u"file2.txt"}));
    // Times start descending like sizes: 3000, 2000, 1000.
    list.SortBy(kpidMTime);
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"file10.txt", u"b.doc", u"file2.txt"}));
    // Extensions start ascending, doc before txt, and the two txt files come out in name order.
    list.SortBy(kpidExtension);
    EXPECT_EQ(Names(list), (V{u"..", u"zdir", u"b.doc", u"file2.txt", u"file10.txt"}));
    // Without a sort property the files have no order the test could predict, so only the place of
    // ".." is checked.
    list.SortBy(kpidNoProperty);
    EXPECT_EQ(list.RowItem(0), -1);
}

TEST_F(ItemListTest, GenericComparisonWithoutFolderOrder) {
    auto f = MakeCom<ScriptedFolderFake>();
    f->columns = {{kpidName, u""}, {kpidComment, u""}};
    auto item = [](const char16_t* name, PropVariant comment) {
        std::map<PROPID, PropVariant> m;
        m[kpidName] = Text(name);
        m[kpidComment] = std::move(comment);
        return m;
    };
    // The items come in the reverse of the order expected by name, so a sort that does nothing
    // would fail.
    f->items = {item(u"x10", Text(u"beta")), item(u"x9", Text(u"Alpha")),
                item(u"x1", PropVariant())};
    ItemList list(&store, &TestTexts);
    list.SetFolder(ComPtr<IPanelFolder>(f.Get()));
    ASSERT_EQ(list.Refresh(ListSelectionState(), false), S_OK);
    EXPECT_EQ(list.SortId(), PROPID(0));  // other kinds start in folder order
    list.SortBy(kpidName);
    EXPECT_EQ(Names(list), (std::vector<UString>{u"x1", u"x9", u"x10"}));
    list.SortBy(kpidComment);  // empty type first, then texts ignoring case
    EXPECT_EQ(Names(list), (std::vector<UString>{u"x1", u"x9", u"x10"}));
}

TEST_F(ItemListTest, CellTextsFollowTheirRules) {
    tree.File("big.bin");
    // Sets the size without writing that many bytes; seven digits give two group separators.
    ASSERT_EQ(truncate(tree.Path("big.bin").c_str(), 1234567), 0);
    tree.SetTime("big.bin", 1700000000);  // 2023-11-14 22:13:20 UTC
    tree.File("five     spaces");
    tree.File("trail ");
    tree.File("rtl\xE2\x80\xAEtxt");
    ItemList list(&store, &TestTexts);
    ShowTree(list);
    // This switch is static and so applies to every list in the process; it is turned off again
    // below so that later tests do not inherit it.
    ItemList::SetUtcDisplay(true);
    const int32_t big = RowNamed(list, u"big.bin");
    ASSERT_GE(big, 0);
    EXPECT_EQ(list.CellText(size_t(big), ColumnOf(list, kpidSize)), u"1 234 567");
    const size_t mtime = ColumnOf(list, kpidMTime);
    // Level -3 stops at the day, -1 at the minute and 0 at the second; a positive level is the
    // number of fraction digits, so 7 appends seven zeros.
    const std::pair<int, const char16_t*> levels[] = {
        {-3, u"2023-11-14Z"},
        {-1, u"2023-11-14 22:13Z"},
        {0, u"2023-11-14 22:13:20Z"},
        {7, u"2023-11-14 22:13:20.0000000Z"},
        {9, u"2023-11-14 22:13:20.000000000Z"},
    };
    for (const auto& [level, text] : levels) {
        list.SetTimestampLevel(level);
        EXPECT_EQ(list.CellText(size_t(big), mtime), text);
    }
    ItemList::SetUtcDisplay(false);
    const size_t name = ColumnOf(list, kpidName);
    // Only the cell text is altered in these three checks. RowNamed still finds each row by the
    // unchanged name, so ItemName must keep returning the real one.
    EXPECT_EQ(list.CellText(size_t(RowNamed(list, u"five     spaces")), name), u"five ... spaces");
    EXPECT_EQ(list.CellText(size_t(RowNamed(list, u"trail ")), name), u"trail \u009C");
    EXPECT_EQ(list.CellText(size_t(RowNamed(list, u"rtl\u202Etxt")), name), u"rtl_txt");
    ASSERT_EQ(symlink("some/target", tree.Path("lnk").c_str()), 0);
    ASSERT_EQ(list.Refresh(ListSelectionState(), false), S_OK);
    // The column is hidden, so VisibleColumns() would not contain it and the search has to go
    // through Properties().
    const ColumnProp* link = nullptr;
    for (const ColumnProp& c : list.Properties()) link = c.id == kpidNtReparse ? &c : link;
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->raw);
    EXPECT_FALSE(link->visible);  // starts hidden in file system folders
    // ItemPropText takes an item index and a column description, which gives access to hidden
    // columns that CellText cannot address.
    EXPECT_EQ(list.ItemPropText(list.RowItem(size_t(RowNamed(list, u"lnk"))), *link),
              u"WSL: some/target");
    EXPECT_EQ(list.ItemPropText(list.RowItem(size_t(RowNamed(list, u"big.bin"))), *link), u"");
    // The first separator appears at four digits: 999 stays whole and 1000 is split.
    EXPECT_EQ(GroupedNumber(0), u"0");
    EXPECT_EQ(GroupedNumber(1000), u"1 000");
    EXPECT_EQ(GroupedNumber(999), u"999");
}

TEST_F(ItemListTest, RawColumnsTitlesAndFolderFlags) {
    auto f = MakeCom<ScriptedFolderFake>();
    // The three titles checked below come from different sources: the text table for Name, the
    // folder's own column name for Kind, and the bare id when both are lacking.
    f->columns = {{kpidName, u""}, {kpidTimeType, u"Kind"}, {kpidIsDir, u""}, {kpidCRC, u""}};
    std::map<PROPID, PropVariant> a, b;
    a[kpidName] = Text(u"a");
    b[kpidName] = Text(u"");
    f->items = {a, b};
    // Two sizes of raw value: the 70 bytes are shown only as a count, "data:70", while the two
    // bytes are written out as lower-case hex digits.
    f->raw89[0] = std::vector<uint8_t>(70, 0xAB);
    f->raw89[1] = {0x01, 0xFE};
    ItemList list(&store, &TestTexts);
    list.SetFolder(ComPtr<IPanelFolder>(f.Get()));
    ASSERT_EQ(list.Refresh(ListSelectionState(), false), S_OK);
    const auto cols = list.VisibleColumns();
    ASSERT_EQ(cols.size(), 4u);  // id 6 is never a column; the raw one comes last
    EXPECT_EQ(cols[0].title, u"Name");
    EXPECT_EQ(cols[1].title, u"Kind");
    EXPECT_EQ(cols[2].title, u"19");  // no text in this table, no name: the id
    EXPECT_TRUE(cols[3].raw);
    // Nothing has been sorted, so rows 0 and 1 are items 0 and 1.
    EXPECT_EQ(list.CellText(0, 3), u"data:70");
    EXPECT_EQ(list.CellText(1, 3), u"01fe");
    EXPECT_EQ(list.CellText(1, 0), u"");  // no fast names: the text as it comes
    EXPECT_EQ(ItemList::AlignOf(cols[2]), CellAlign::Right);
    EXPECT_EQ(ItemList::AlignOf(cols[0]), CellAlign::Left);

    // The folder flag must not be a number: a value of the wrong type makes the whole Refresh
    // fail, and the list ends up with no rows instead of a part of them.
    f->items[0][kpidIsDir] = PropVariant();
    f->items[0][kpidIsDir] = uint32_t(1);
    EXPECT_EQ(list.Refresh(ListSelectionState(), false), E_FAIL);
    EXPECT_EQ(list.RowCount(), 0u);
}

// File fN holds N * 1000 bytes, so each expected sum can be read from the names: f11 and f2 give
// 11000 + 2000 = 13000. The focused f5 is not selected; its 5000 bytes appear in t[2] and stay out
// of the sum in t[1].
TEST_F(ItemListTest, StatusTextsCountSumAndDescribeTheFocus) {
    for (int i = 0; i < 12; i++)
        tree.File("f" + std::to_string(i), std::string(size_t(i) * 1000, 'x'));
    ItemList list(&store, &TestTexts);
    ShowTree(list);
    auto t = list.StatusTexts();
    EXPECT_EQ(t[0], u"0 / 12 object(s) selected");
    EXPECT_EQ(t[1], u"");
    EXPECT_EQ(t[3], u"");
    list.SetSelected(uint32_t(list.RowItem(size_t(RowNamed(list, u"f11")))), true);
    list.SetSelected(uint32_t(list.RowItem(size_t(RowNamed(list, u"f2")))), true);
    list.SetFocusedRow(RowNamed(list, u"f5"));
    t = list.StatusTexts();
    EXPECT_EQ(t[0], u"2 / 12 object(s) selected");
    EXPECT_EQ(t[1], u"13 000");
    EXPECT_EQ(t[2], u"5 000");
    EXPECT_FALSE(t[3].empty());
}

TEST_F(ItemListTest, RefreshKeepsSelectionByNameWhenPositionsMove) {
    tree.File("b.txt");
    tree.File("c.txt");
    ItemList list(&store, &TestTexts);
    ShowTree(list);
    list.SetSelected(uint32_t(list.RowItem(size_t(RowNamed(list, u"c.txt")))), true);
    list.SetFocusedRow(RowNamed(list, u"c.txt"));
    const ListSelectionState saved = list.SaveState();
    // The new file sorts first and pushes c.txt from row 1 to row 2. A selection restored by
    // position would now land on b.txt.
    tree.File("a.txt");
    ASSERT_EQ(list.Refresh(saved, false), S_OK);
    const int32_t c = RowNamed(list, u"c.txt");
    EXPECT_EQ(c, 2);
    EXPECT_TRUE(list.IsSelected(uint32_t(list.RowItem(size_t(c)))));
    EXPECT_EQ(list.FocusedRow(), c);
    // Exactly one selected item proves that b.txt, now in the old row of c.txt, was not picked up
    // as well.
    EXPECT_EQ(list.SelectedIndices().size(), 1u);

    // The saved name matches no item, so the saved row number decides the focus.
    ListSelectionState gone;
    gone.focusedName = u"zzz";
    gone.focusedRow = 99;
    ASSERT_EQ(list.Refresh(gone, false), S_OK);
    EXPECT_EQ(list.FocusedRow(), 2);  // limited to the last row
}

TEST_F(ItemListTest, AlternativeSelectionOperatesOnTheFocusedItem) {
    tree.File("a");
    tree.File("b");
    tree.File("c");
    ItemList list(&store, &TestTexts);
    ShowTree(list, true);
    // SetOptions takes the whole structure, so the change starts from the current options; a new
    // one would lose showDots and shift the row numbers used below.
    ItemListOptions o = list.Options();
    o.alternativeSelection = true;
    list.SetOptions(o);
    list.SetFocusedRow(0);  // ".." is never operated on
    EXPECT_TRUE(list.OperatedIndices().empty());
    // With nothing to operate on, the result widens to all three files, still without "..".
    EXPECT_EQ(list.AllOrOperatedIndices().size(), 3u);
    // On ".." the toggle selects nothing but the focus still moves on. The second call selects row
    // 1, which is why one item is selected after two calls.
    list.ToggleFocusedAndAdvance();
    EXPECT_EQ(list.FocusedRow(), 1);
    list.ToggleFocusedAndAdvance();
    EXPECT_EQ(list.SelectedIndices().size(), 1u);
    // Both ends belong to the range: rows 1 to 3 are the three files, and row 1 stays selected
    // because the state is set, not toggled.
    list.SetRangeState(1, 3, true);
    EXPECT_EQ(list.SelectedIndices().size(), 3u);
    list.SelectAll(false);
    // With the selection empty, the focused row alone is operated on. The result holds item
    // indices, hence the RowItem in the comparison.
    list.SetFocusedRow(2);
    ASSERT_EQ(list.OperatedIndices().size(), 1u);
    EXPECT_EQ(list.OperatedIndices()[0], uint32_t(list.RowItem(2)));
}

TEST_F(ItemListTest, ColumnSetsAreSavedAndRestoredPerFolderKind) {
    tree.File("a");
    {
        // This list ends with the block, so the store is examined only after its last chance to
        // save.
        ItemList list(&store, &TestTexts);
        ShowTree(list);
        const auto cols = list.VisibleColumns();
        for (const ColumnProp& c : cols) {
            EXPECT_NE(c.id, PROPID(kpidAttrib));  // hidden at first in file system folders
            EXPECT_EQ(c.width, c.id == kpidName ? 160 : 100);
        }
        // ToggleColumn takes an index into Properties(), hidden columns included, so a position
        // from VisibleColumns() would hit the wrong column.
        size_t nameIndex = 0, sizeIndex = 0, attribIndex = 0;
        for (size_t i = 0; i < list.Properties().size(); i++) {
            const PROPID id = list.Properties()[i].id;
            nameIndex = id == kpidName ? i : nameIndex;
            sizeIndex = id == kpidSize ? i : sizeIndex;
            attribIndex = id == kpidAttrib ? i : attribIndex;
        }
        list.ToggleColumn(nameIndex);  // Name cannot be hidden
        EXPECT_TRUE(list.Properties()[nameIndex].visible);
        list.ToggleColumn(attribIndex);
        EXPECT_EQ(list.VisibleColumns().back().id, PROPID(kpidAttrib));
        list.SortBy(kpidSize);
        list.ToggleColumn(sizeIndex);  // hiding the sort column sorts by Name ascending
        EXPECT_EQ(list.SortId(), PROPID(kpidName));
        EXPECT_TRUE(list.Ascending());
        // A newly chosen time column starts descending, which is the false that saved.ascending
        // must show below.
        list.SortBy(kpidMTime);
        // Gives both order and widths for the columns it names. Attributes are not named here and
        // yet must still be visible in the second list.
        list.SetVisibleLayout({{kpidMTime, 77}, {kpidName, 200}});
    }
    ASSERT_EQ(store.sets.count(u"FSFolder"), 1u);
    const ColumnsInfo& saved = store.sets[u"FSFolder"];
    EXPECT_EQ(saved.sortId, PROPID(kpidMTime));
    EXPECT_FALSE(saved.ascending);
    ASSERT_GE(saved.columns.size(), 2u);
    EXPECT_EQ(saved.columns[0].propId, PROPID(kpidMTime));
    EXPECT_EQ(saved.columns[0].width, 77);

    ItemList again(&store, &TestTexts);
    ShowTree(again);
    const auto cols = again.VisibleColumns();
    EXPECT_EQ(cols[0].id, PROPID(kpidMTime));
    EXPECT_EQ(cols[1].id, PROPID(kpidName));
    EXPECT_EQ(cols[1].width, 200);
    EXPECT_EQ(again.SortId(), PROPID(kpidMTime));
    // Both columns now differ from their first state: size was shown and got hidden, attributes
    // were hidden and got shown. Only a restored set can explain both results.
    bool sizeShown = false, attribShown = false;
    for (const ColumnProp& c : cols) {
        sizeShown = sizeShown || c.id == kpidSize;
        attribShown = attribShown || c.id == kpidAttrib;
    }
    EXPECT_FALSE(sizeShown);
    EXPECT_TRUE(attribShown);
    const int saves = store.saves;
    ASSERT_EQ(again.Refresh(ListSelectionState(), false), S_OK);
    EXPECT_EQ(store.saves, saves);  // unchanged sets are not written again
}

}  // namespace
