/*
 * Checks what happens to a search between the dialog and the engine. ToSearchOptions turns the
 * typed texts of a FindRequest into numeric limits or gives an error that quotes the bad input,
 * and the encode and decode pair keeps a request as one string for the history. Each case starts
 * from a fresh request, so fields left unset keep their defaults.
 */
#include "shell/FindSession.h"

#include <gtest/gtest.h>

#include "integration/Texts.h"

namespace {

TEST(FindSessionTest, TypedNumbersAndDatesBecomeRanges) {
    struct Case {
        const char16_t *minSize, *maxSize, *from, *until;
        bool ok;
        const char* error;
    };
    // Empty fields set no error, and blanks around a number are accepted. Units, negative numbers,
    // a month 13 and other date orders are refused.
    const Case cases[] = {
        {u"", u"", u"", u"", true, ""},
        {u" 10 ", u"2000", u"2020-02-29", u"2020-03-01", true, ""},
        {u"10k", u"", u"", u"", false, "The number is not valid: 10k"},
        {u"", u"-1", u"", u"", false, "The number is not valid: -1"},
        {u"", u"", u"2020-13-01", u"", false, "The date is not in the form YYYY-MM-DD: 2020-13-01"},
        {u"", u"", u"", u"1.1.2020", false, "The date is not in the form YYYY-MM-DD: 1.1.2020"},
    };
    for (const Case& c : cases) {
        FindRequest r;
        r.minSize = c.minSize;
        r.maxSize = c.maxSize;
        r.fromDate = c.from;
        r.untilDate = c.until;
        SearchOptions o;
        UString error;
        EXPECT_EQ(ToSearchOptions(r, Texts(), o, error), c.ok) << UToUtf8(error);
        EXPECT_EQ(UToUtf8(error), c.error);
    }
    FindRequest r;
    r.minSize = u"10";
    r.fromDate = u"2020-02-29";
    r.untilDate = u"2020-02-29";
    r.archives = 2;
    SearchOptions o;
    UString error;
    ASSERT_TRUE(ToSearchOptions(r, Texts(), o, error));
    EXPECT_EQ(o.minSize, 10u);
    // 2020-02-29 begins at 1582934400, which is 18321 days of 86400 seconds in UTC. With the same
    // day as the end, 86399 is added to reach 23:59:59.
    EXPECT_EQ(o.minTime, 1582934400);
    EXPECT_EQ(o.maxTime, 1582934400 + 86399) << "the whole last day counts";
    EXPECT_EQ(o.archives, SearchArchives::Nested);
}

TEST(FindSessionTest, HistoryKeepsEveryOptionButTheStartFolder) {
    FindRequest r;
    r.startFolder = u"/home/u/";
    r.masks = u"*.c;*.h";
    r.exclude = u"build";
    r.text = u"TODO \u00e9";
    r.namesCase = r.textRegex = r.wholeWords = r.followLinks = true;
    r.skipBinary = r.links = false;
    r.minSize = u"1";
    r.untilDate = u"2024-01-31";
    r.maxDepth = 3;
    r.archives = 2;
    r.archiveDepth = 4;
    FindRequest back;
    // Decoding must leave this folder alone. It is then set to the original one, so that the
    // comparison covers all the other fields.
    back.startFolder = u"/other/";
    ASSERT_TRUE(DecodeFindRequest(EncodeFindRequest(r), back));
    EXPECT_EQ(back.startFolder, u"/other/");
    back.startFolder = r.startFolder;
    EXPECT_EQ(back, r);
    // The last string is cut into pieces because a hex escape takes every hex digit after it:
    // "\x1F111" in one literal would be a single escape, not a separator and three digits.
    for (const char16_t* bad : {u"", u"find1", u"other\x1F*",
                                u"find1\x1F*\x1F\x1F\x1F\x1F\x1F\x1F\x1F"
                                u"111\x1F-1\x1F"
                                u"0\x1F"
                                u"1"})
        EXPECT_FALSE(DecodeFindRequest(bad, back)) << UToUtf8(bad);

    FindRequest other;
    other.masks = u"*.txt";
    auto history = AddToFindHistory({}, r);
    // The history is r, then other before r, then r again at the front with its older entry gone,
    // which leaves two.
    history = AddToFindHistory(history, other);
    history = AddToFindHistory(history, r);
    ASSERT_EQ(history.size(), 2u) << "a repeated search moves to the front";
    EXPECT_EQ(history[0], EncodeFindRequest(r));
    // The last argument limits the length, so only one entry remains.
    EXPECT_EQ(AddToFindHistory(history, other, 1).size(), 1u);
}

}  // namespace
