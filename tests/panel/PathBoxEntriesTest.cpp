/*
 * Checks the order, paths and indents of the path box entries: fixed places first, then the
 * drives, with the parts of the current path below the drive that holds it.
 */
#include "panel/PathBoxEntries.h"

#include <gtest/gtest.h>

namespace {

struct LocationTexts final : ITextSource {
    UString Text(uint32_t id) const override {
        return id == 7100 ? u"Computer" : id == 7101 ? u"Network" : id == 7102 ? u"Documents" : u"";
    }
    UString FileText(uint32_t) const override { return {}; }
} Texts;

TEST(PathBoxEntriesTest, ComponentsHangBelowTheDriveThatHoldsThePath) {
    // Both "/" and "/home" are prefixes, and the longer one wins. The parts u, a.zip and docs
    // follow it from indent 2 to 4, ahead of "/mnt/x": 3 places + 3 drives + 3 parts = 9.
    const auto e = BuildPathBoxEntries(u"/home/u/a.zip/docs/", {u"/", u"/home", u"/mnt/x"},
                                       u"/home/u/Documents/", Texts);
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0].text, u"Computer");
    EXPECT_EQ(e[0].path, u"Computer/");
    EXPECT_EQ(e[1].path, u"/home/u/Documents/");
    EXPECT_EQ(e[2].text, u"Network");
    EXPECT_EQ(e[3].path, u"/");
    EXPECT_EQ(e[4].text, u"/home");
    EXPECT_EQ(e[4].indent, 1);
    EXPECT_EQ(e[5].text, u"u");
    EXPECT_EQ(e[5].path, u"/home/u/");
    EXPECT_EQ(e[5].indent, 2);
    EXPECT_EQ(e[6].text, u"a.zip");
    EXPECT_EQ(e[7].path, u"/home/u/a.zip/docs/");
    EXPECT_EQ(e[7].indent, 4);
    EXPECT_EQ(e[8].text, u"/mnt/x");
    EXPECT_EQ(e[8].indent, 1);

    const auto none = BuildPathBoxEntries(u"Computer/", {u"/"}, u"", Texts);
    ASSERT_EQ(none.size(), 3u);  // no documents folder, no components
}

}  // namespace
