/*
 * Parses list text into pairs of name and comment, and writes pairs set by hand back to bytes.
 * Lookups ignore case, and pairs come out sorted by name whichever way they came in. The round
 * trip feeds serialized bytes to a second list, which ties the two directions together.
 */
#include "folders/CommentList.h"

#include <gtest/gtest.h>

namespace {

UString Comment(const CommentList& l, const char16_t* name) {
    const UString* c = l.Find(name);
    return c ? *c : u"<none>";
}

TEST(CommentListTest, ParsesQuotedNamesNextLineCommentsAndBlankLines) {
    CommentList l;
    ASSERT_TRUE(
        l.Parse("\"my file.txt\" a comment  \r\n"
                "lonely\r\n"
                "taken as comment\r\n"
                "\r\n"
                "b.txt\tsecond\r\n"
                "c.txt\n"));
    EXPECT_EQ(Comment(l, u"my file.txt"), u"a comment");
    EXPECT_EQ(Comment(l, u"LONELY"), u"taken as comment");  // keys ignore case
    EXPECT_EQ(Comment(l, u"b.txt"), u"second");
    EXPECT_EQ(Comment(l, u"c.txt"), u"");  // a name at the end with nothing after it
    ASSERT_EQ(l.Pairs().size(), 4u);
    EXPECT_EQ(l.Pairs()[0].name, u"b.txt");  // sorted by name
}

TEST(CommentListTest, TextEndsAtZeroByteAndInvalidUtf8ReadsAsEmpty) {
    CommentList l;
    // The explicit length carries the zero byte and b.txt into the string; a plain literal would
    // end at the zero.
    ASSERT_TRUE(l.Parse(std::string("a.txt one\r\n\0b.txt two\r\n", 24)));
    EXPECT_EQ(l.Pairs().size(), 1u);
    // \xC3 needs a continuation byte, and \x28 isn't one. The failed parse also drops the pair
    // from the parse before.
    EXPECT_FALSE(l.Parse("a.txt \xC3\x28\r\n"));
    EXPECT_TRUE(l.Pairs().empty());
    EXPECT_FALSE(l.Parse("a.txt \xED\xA0\x80\r\n"));  // an encoded surrogate
}

TEST(CommentListTest, NonAsciiWritesBomAndEmptyLineAndReadsBack) {
    CommentList l;
    l.Set(u"with space.txt", u"caf\u00e9");
    l.Set(u"plain.txt", u"ascii");
    const std::string bytes = l.Serialize();
    EXPECT_EQ(bytes.substr(0, 5), "\xEF\xBB\xBF\r\n");
    EXPECT_EQ(bytes.substr(5), "plain.txt ascii\r\n\"with space.txt\" caf\xC3\xA9\r\n");
    CommentList back;
    ASSERT_TRUE(back.Parse(bytes));
    ASSERT_EQ(back.Pairs().size(), 2u);
    EXPECT_EQ(Comment(back, u"with space.txt"), u"caf\u00e9");

    CommentList ascii;
    ascii.Set(u"a", u"b");
    EXPECT_EQ(ascii.Serialize(), "a b\r\n");
    ascii.Remove(u"A");
    EXPECT_EQ(ascii.Serialize(), "");
}

TEST(CommentListTest, VisibleCommentStopsAtU0004) {
    EXPECT_EQ(VisibleComment(u"note\u0004hidden"), u"note");
    EXPECT_EQ(VisibleComment(u"note"), u"note");
}

}  // namespace
