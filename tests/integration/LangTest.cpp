/*
 * Checks language texts from the parser up to the choice of a file and the translation of dialogs.
 * LangFile turns bytes into numbered texts; LangReload picks a file by name or by locale and makes
 * it the current language for the free functions LangFileText, LangText and TranslateDialogTexts.
 * That current language is shared by the whole process, so a test that reloads it has to put the
 * built-in texts back. LangFileText gives only what the file holds, while LangText falls back to
 * the built-in table.
 */
#include "integration/Lang.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include "TestFolder.h"
#include "integration/BuiltinStrings.h"
#include "integration/LangFile.h"

namespace {

const std::string kHeader = ";!@Lang2@!UTF-8!\n";
const std::string kZero = "0\nTarnel\n";

TEST(LangFileTest, NumberingEscapesAndComments) {
    LangFile file;
    // After 1000 the text "a" gets 1000, the empty line uses up 1001 without storing a text, and
    // "b" gets 1002. The number 1003 may appear twice because no text was read in between, so the
    // count has not moved past it. In the last text \\, \n and \t are decoded, while the unknown
    // \q keeps its backslash. Of the comment lines, the one with nothing after the semicolon is
    // dropped.
    ASSERT_TRUE(file.Parse(kHeader + "; about this file  \n;\n" + kZero +
                           "English\n\n1000\na\n\nb\n1003\n1003\nc\\\\d\\ne\\tf\\qg\n"));
    EXPECT_EQ(UString(file.Find(1)), u"English");
    EXPECT_EQ(file.Find(2), nullptr);
    EXPECT_EQ(UString(file.Find(1000)), u"a");
    EXPECT_EQ(file.Find(1001), nullptr);
    EXPECT_EQ(UString(file.Find(1002)), u"b");
    EXPECT_EQ(UString(file.Find(1003)), u"c\\d\ne\tf\\qg");
    EXPECT_EQ(file.Comments(), std::vector<UString>{u"; about this file"});
    EXPECT_EQ(file.Ids(), (std::vector<uint32_t>{0, 1, 1000, 1002, 1003}));
}

TEST(LangFileTest, CrLfBomAndZeroByteAreHandled) {
    LangFile lf, crlf;
    const std::string body = kZero + "5\nfive\n";
    ASSERT_TRUE(lf.Parse(kHeader + body));
    std::string withCr;
    for (char c : "\xEF\xBB\xBF" + kHeader + body) {
        if (c == '\n')
            withCr += '\r';
        withCr += c;
    }
    // The length 9 is given because the literal starts with a zero byte, where a plain C string
    // would end. Reading stops at that byte, so text 6 behind it must not show up in the ids.
    ASSERT_TRUE(crlf.Parse(withCr + std::string("\0\n6\nsix\n", 9)));
    EXPECT_EQ(crlf.Ids(), lf.Ids());
    EXPECT_EQ(UString(crlf.Find(5)), u"five");
}

TEST(LangFileTest, RejectedFiles) {
    // Each case breaks one rule of the format. For "number going back", text 10 moves the count to
    // 11, so a following 5 is refused. The size case fills the limit with x alone, so the header
    // and text 0 push it over.
    const std::pair<const char*, std::string> cases[] = {
        {"header without line feed", ";!@Lang2@!UTF-8!"},
        {"wrong header", ";!@Lang1@!UTF-8!\n" + kZero},
        {"no text 0", kHeader + "1\nEnglish\n"},
        {"text 0 not Tarnel", kHeader + "0\nOther\n"},
        {"number going back", kHeader + kZero + "10\nx\n5\ny\n"},
        {"number above 2^30", kHeader + kZero + "1073741825\nx\n"},
        {"huge number", kHeader + kZero + "99999999999999999999\nx\n"},
        {"negative number for a text", kHeader + "text\n" + kZero},
        {"backslash at the end of a line", kHeader + kZero + "a\\\n"},
        {"backslash at the end of the file", kHeader + kZero + "a\\"},
        {"over 1 MiB", kHeader + kZero + std::string(kLangFileMaxSize, 'x')},
    };
    for (const auto& [name, text] : cases) {
        LangFile file;
        EXPECT_FALSE(file.Parse(text)) << name;
        // A refused file must leave no texts behind, not even those read before the bad line.
        EXPECT_EQ(file.Size(), 0u) << name;
    }
    LangFile tarnelAnyCase;
    // 1073741824 is exactly 2^30, the highest number still accepted; one more is refused above.
    EXPECT_TRUE(tarnelAnyCase.Parse(kHeader + "0\nTARNEL\n1073741824\nlast\n"));
    // A number line counts by its value: leading zeros neither reject nor change it.
    LangFile zeros;
    ASSERT_TRUE(zeros.Parse(kHeader + kZero + "000000000000007\nseven\n"));
    EXPECT_EQ(UString(zeros.Find(7)), u"seven");
    EXPECT_FALSE(zeros.Parse(kHeader + kZero + "0000000001073741825\nx\n"));
}

TEST(LangCodesTest, CodeListAndLocales) {
    EXPECT_EQ(LangCodesForPrimary(1), std::vector<UString>{u"ar"});
    EXPECT_EQ(LangCodesForPrimary(4), (std::vector<UString>{u"zh", u"zh-tw", u"zh-cn"}));
    EXPECT_EQ(LangCodesForPrimary(20), (std::vector<UString>{u"no", u"nb", u"nn"}));
    EXPECT_EQ(LangCodesForPrimary(7), std::vector<UString>{u"de"});
    EXPECT_TRUE(LangCodesForPrimary(0).empty());
    EXPECT_TRUE(LangCodesForPrimary(100000).empty());

    // For a locale the most specific code comes first, so a zh-tw file wins over a zh file. The
    // list by number above has a fixed order instead: 20 starts with "no", whereas nb_NO starts
    // with "nb". Encoding and modifier, as in "@latin", play no part.
    EXPECT_EQ(LangCodesForLocale("de_AT.UTF-8"), std::vector<UString>{u"de"});
    EXPECT_EQ(LangCodesForLocale("zh_TW.UTF-8"), (std::vector<UString>{u"zh-tw", u"zh"}));
    EXPECT_EQ(LangCodesForLocale("pt_BR"), (std::vector<UString>{u"pt-br", u"pt"}));
    EXPECT_EQ(LangCodesForLocale("nb_NO.UTF-8"), (std::vector<UString>{u"nb", u"no"}));
    EXPECT_EQ(LangCodesForLocale("sr_RS@latin"), std::vector<UString>{u"sr"});
    EXPECT_TRUE(LangCodesForLocale("C.UTF-8").empty());
    EXPECT_TRUE(LangCodesForLocale("POSIX").empty());
    EXPECT_TRUE(LangCodesForLocale("").empty());
    EXPECT_TRUE(LangCodesForLocale("xx_YY").empty());
}

class LangChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir.Write("Lang/de.txt",
                    kHeader + kZero + "Deutsch\nDeutsch\n401\nJa gut\n3000\nWenig Speicher\n");
        m_dir.Write("Lang/zh.txt", kHeader + kZero + "Chinese\n");
        m_dir.Write("Lang/zh-tw.txt", kHeader + kZero + "Chinese (Taiwan)\n");
        m_dir.Write("Lang/bad.txt", kHeader + "0\nNotTarnel\n");
    }
    // The name "-" selects the built-in texts, so tests that run later in the same process don't
    // see this fixture's files.
    void TearDown() override { LangReload(LangSources{m_dir.Path(), u"-", "", ""}); }
    void Choose(const char16_t* name, const char* user, const char* system) {
        LangReload(LangSources{m_dir.Path(), name, user, system});
    }
    TestFolder m_dir;
};

TEST_F(LangChoiceTest, NamedFilesAndTheBuiltInTexts) {
    Choose(u"de", "", "");
    EXPECT_EQ(LangFileText(1), u"Deutsch");
    EXPECT_EQ(LangText(3000), u"Wenig Speicher");
    EXPECT_EQ(LangCurrentName(), u"de");
    Choose(u"de.txt", "", "");
    EXPECT_EQ(LangFileText(1), u"Deutsch");

    const struct {
        const char16_t* name;
    } builtIn[] = {{u"-"}, {u"bad"}, {u"missing"}, {u"../Lang/de"}};
    // The German locales are passed on purpose: a name that can't be loaded must not fall back to
    // the automatic pick, which would find de.txt. "../Lang/de" does lead to an existing file, but
    // a name with a path in it is refused.
    for (const auto& c : builtIn) {
        Choose(c.name, "de_DE.UTF-8", "de_DE.UTF-8");
        EXPECT_EQ(LangFileText(1), u"") << UToUtf8(c.name);
        EXPECT_EQ(LangText(1), u"English") << UToUtf8(c.name);
        EXPECT_EQ(LangText(0), u"Tarnel");
    }
}

TEST_F(LangChoiceTest, AutomaticPick) {
    struct Case {
        const char* user;
        const char* system;
        const char16_t* text1;
        const char16_t* current;
    };
    // An empty name asks for the automatic pick. A German user on an English system gets the
    // built-in texts, but with no system locale the user's locale decides alone. Regions may
    // differ: zh_TW on a zh_CN system takes zh-tw, and zh_HK, which has no file of its own, ends
    // at zh.
    const Case cases[] = {
        {"de_CH.UTF-8", "de_DE.UTF-8", u"Deutsch", u"de"},
        {"de_DE.UTF-8", "en_US.UTF-8", u"", u""},
        {"de_DE.UTF-8", "", u"Deutsch", u"de"},
        {"zh_TW.UTF-8", "zh_CN.UTF-8", u"Chinese (Taiwan)", u"zh-tw"},
        {"zh_HK.UTF-8", "zh_CN.UTF-8", u"Chinese", u"zh"},
        {"fr_FR.UTF-8", "fr_FR.UTF-8", u"", u""},
        {"C", "C", u"", u""},
    };
    for (const Case& c : cases) {
        Choose(u"", c.user, c.system);
        EXPECT_EQ(LangFileText(1), c.text1) << c.user << " / " << c.system;
        EXPECT_EQ(LangCurrentName(), c.current) << c.user << " / " << c.system;
    }
}

TEST_F(LangChoiceTest, DialogTranslation) {
    Choose(u"de", "", "");
    // The caption is the text with the dialog's own number, 3000. Control 1 takes text 401, not
    // text 1, which would be "Deutsch". Controls 2 and 1000 have no translation in de.txt and are
    // left out of the result, while a repeated control id gets one item per occurrence.
    const auto texts = TranslateDialogTexts(
        3000, {{1, u"OK"}, {2, u"Cancel"}, {1, u"x"}, {1000, u"Name"}, {3000, u"Wenig Speicher:"}},
        true);
    ASSERT_TRUE(texts.caption);
    EXPECT_EQ(*texts.caption, u"Wenig Speicher");
    ASSERT_EQ(texts.items.size(), 2u);
    EXPECT_EQ(texts.items[0].controlId, 1u);
    EXPECT_EQ(texts.items[0].text, u"Ja gut");
    EXPECT_EQ(texts.items[1].controlId, 1u);
    // Control 3000 already shows its translated text with the colon: nothing to change.

    Choose(u"-", "", "");
    const auto none = TranslateDialogTexts(3000, {{1, u"OK"}});
    EXPECT_FALSE(none.caption);
    EXPECT_TRUE(none.items.empty());
}

TEST(BuiltinStringsTest, TableIsSortedAndMatchesTheReferenceFile) {
    // Strictly ascending ids also rule out duplicates.
    for (size_t i = 1; i < kBuiltinStringCount; i++)
        ASSERT_LT(kBuiltinStrings[i - 1].id, kBuiltinStrings[i].id);
    EXPECT_EQ(LangBuiltinText(0), u"Tarnel");
    EXPECT_EQ(LangBuiltinText(1), u"English");
    EXPECT_EQ(LangBuiltinText(2), u"English");
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    LangFile reference;
    ASSERT_TRUE(reference.Load(std::string(bin) + "/Lang/en.ttt"));
    // Equal sizes are required before the loop, which uses the same index for the file and for the
    // table.
    ASSERT_EQ(reference.Size(), kBuiltinStringCount);
    for (size_t i = 0; i < kBuiltinStringCount; i++)
        EXPECT_EQ(reference.TextAt(i), UStringView(kBuiltinStrings[i].text))
            << kBuiltinStrings[i].id;
}

}  // namespace
