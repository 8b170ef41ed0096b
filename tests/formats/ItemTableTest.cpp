#include "formats/ItemTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A large listing must not copy what it already holds: growing by copying peaks at two to
// three times the table's size.
TEST(ItemTableTest, GrowingNeverMovesItemsOrTexts) {
    ItemTable t;
    ItemRecord first;
    first.size = 42;
    t.items.push_back(first);
    const ItemRecord* firstAddress = &t.items[0];
    const uint32_t name = t.AddText(u"first/name");
    const char16_t* nameAddress = t.Text(name, 10).data();
    std::vector<std::pair<uint32_t, std::u16string>> texts;
    for (uint32_t i = 1; i < 200000; i++) {
        ItemRecord r;
        r.size = i;
        t.items.push_back(r);
        if (i % 1000 == 0) {
            std::u16string s(size_t(i % 3000) + 1, char16_t(u'a' + i % 26));
            texts.emplace_back(t.AddText(s), s);
        } else {
            t.AddText(u"dir/file.txt");
        }
    }
    t.Compact();
    EXPECT_EQ(&t.items[0], firstAddress);
    EXPECT_EQ(t.Text(name, 10).data(), nameAddress);
    EXPECT_EQ(t.Text(name, 10), u"first/name");
    EXPECT_EQ(t.Text(name, 10).data()[10], u'\0') << "texts are zero-ended";
    ASSERT_EQ(t.items.size(), 200000u);
    uint64_t sum = 0;
    for (const ItemRecord& r : t.items) sum += r.size;
    EXPECT_EQ(sum, 42u + 199999ull * 200000 / 2);
    for (const auto& [offset, s] : texts) EXPECT_EQ(t.Text(offset, uint32_t(s.size())), s);
    // A length beyond the text's chunk is cut, never read past.
    EXPECT_LE(t.Text(name, 0xFFFFFFFFu).size(), size_t(1) << 20);
}

}  // namespace
