/*
 * Checks the BSTR functions, the PropVariant that holds such strings, numbers and times, and the
 * table that gives each property id its declared type.
 */
#include "base/PropIds.h"
#include "base/PropVariant.h"

#include <gtest/gtest.h>

TEST(PropVariantTest, BstrKeepsLengthAndEmbeddedNul) {
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    // The terminator lies behind the counted length, so s[3] may be read although the length is 3.
    EXPECT_EQ(s[3], 0);
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(PropVariantTest, CopyMoveAndTypedReads) {
    PropVariant a;
    a = UString(u"name");
    PropVariant b = a;
    PropVariant c = std::move(a);
    // The move must empty the source, while the copy in b keeps its own text.
    EXPECT_TRUE(a.IsEmpty());
    UString t;
    ASSERT_TRUE(b.GetText(t));
    EXPECT_EQ(t, u"name");
    ASSERT_TRUE(c.GetText(t));
    // A new value replaces the text and its type.
    b = uint32_t(7);
    uint64_t v = 0;
    EXPECT_TRUE(b.GetU64(v));
    EXPECT_EQ(v, 7u);
    bool flag = false;
    // Typed reads are strict: a number is not taken as a bool.
    EXPECT_FALSE(b.GetBool(flag));
    FileTime ft = FileTime::FromUnix(1, 250, kTimePrec1ns);
    c = ft;
    FileTime back;
    ASSERT_TRUE(c.GetTime(back));
    // 250 ns are two ticks and a rest of 50, and all three fields must come through.
    EXPECT_EQ(back.ticks, ft.ticks);
    EXPECT_EQ(back.ns100, 50);
    EXPECT_EQ(back.prec, kTimePrec1ns);
}

TEST(PropVariantTest, DeclaredTypes) {
    EXPECT_EQ(PropIdType(kpidPath), VT_BSTR);
    EXPECT_EQ(PropIdType(kpidIsDir), VT_BOOL);
    EXPECT_EQ(PropIdType(kpidMTime), VT_FILETIME);
    EXPECT_EQ(PropIdType(kpidDevMinor), VT_UI4);
    EXPECT_EQ(PropIdType(105), VT_EMPTY);
}
