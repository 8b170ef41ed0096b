#include "folders/NameCompare.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char16_t* a;
    const char16_t* b;
    int natural;
    int noCase;
};

TEST(NameCompareTest, NaturalAndNoCaseOrders) {
    const Case cases[] = {
        {u"file2", u"file10", -1, 1},  // digit runs compare as numbers
        {u"A1", u"a01", 0, 1},         // leading zeros and letter case do not count
        {u"a007b", u"a7c", -1, -1},    // equal runs go on after the digits
        {u"abc", u"ABD", -1, -1},
        {u"ab", u"abc", -1, -1},  // a prefix sorts first
        {u"x9", u"x10y", -1, 1},
        {u"\u00e4x", u"\u00c4X", 0, 0},  // upper-casing beyond ASCII
        {u"a_", u"aa", 1, 1},            // "_" (0x5F) is above the upper-cased "A" (0x41)
        {u"", u"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UToUtf8(c.a) + " vs " + UToUtf8(c.b));
        EXPECT_EQ(CompareNamesNatural(c.a, c.b), c.natural);
        EXPECT_EQ(CompareNamesNatural(c.b, c.a), -c.natural);
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.noCase);
    }
}

}  // namespace
