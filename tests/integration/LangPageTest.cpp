/*
 * Writes small language files into a temporary folder, builds the language page's data from them
 * and compares list rows and info text with exact strings. BuildLangPageData takes the folder, the
 * current language name and the system's codes; LangPageInfoText then works from that result and
 * the index of an entry. Entry 0 stands for the reference language, even where the folder has no
 * en.ttt.
 */
#include "integration/LangPage.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "TestFolder.h"

namespace {

const std::string kHeader = ";!@Lang2@!UTF-8!\n";

TEST(LangPageTest, EntriesCountsAndInformationText) {
    TestFolder dir;
    dir.Write("Lang/en.ttt", kHeader + "0\nTarnel\nEnglish\nEnglish\n10\nten\neleven\n");
    dir.Write(
        "Lang/de.txt",
        kHeader + ";  Translated by someone  \n0\nTarnel\nGerman\nDeutsch\n10\nzehn\n12\nzwoelf\n");
    dir.Write("Lang/de-AT.TXT", kHeader + "0\nTarnel\nAustrian\n");
    dir.Write("Lang/Bad.txt", kHeader + "0\nNope\n");
    dir.Write("Lang/readme.md", "not a language");
    std::filesystem::create_directories(dir / "Lang/folder.txt");

    const LangPageData data =
        BuildLangPageData(dir / "Lang/", u"de", SystemCodesForLocale("de_DE.UTF-8"));
    // A number line sets the id and the lines after it count up from there, so en.ttt holds the
    // texts 0, 1, 2, 10 and 11.
    ASSERT_EQ(data.referenceCount, 5u);
    EXPECT_EQ(data.failedFiles, std::vector<UString>{u"Bad.txt"});
    ASSERT_EQ(data.entries.size(), 3u);
    EXPECT_EQ(data.entries[0].ListText(), u"English : English  ---");
    EXPECT_EQ(data.entries[0].count, 5u);
    EXPECT_EQ(data.entries[1].name, u"de");
    EXPECT_EQ(data.entries[1].ListText(), u"German : Deutsch  ***");
    EXPECT_EQ(data.entries[2].name, u"de-AT");
    EXPECT_EQ(data.entries[2].ListText(), u"Austrian  +++");
    EXPECT_EQ(data.selected, 1u);

    // The German file also holds 5 texts, so it shows 100% although 11 is missing and 12 is extra:
    // the percentage compares counts, not ids.
    EXPECT_EQ(LangPageInfoText(data, 1),
              u"German : Deutsch : 5 / 5 = 100%\n"
              u"Translated by someone\n"
              u"\n------ Missing lines: 1 :\n11 : eleven\n"
              u"\n------ Extra lines: 1 :\n12 : zwoelf\n");
    EXPECT_EQ(LangPageInfoText(data, 2).substr(0, 27), u"Austrian : 2 / 5 = 40%\n\n---");
}

TEST(LangPageTest, WithoutReferenceFileAndWithOtherSystemLanguage) {
    TestFolder dir;
    dir.Write("Lang/zh-tw.txt", kHeader + "0\nTarnel\nChinese\n");
    dir.Write("Lang/.txt", kHeader + "0\nTarnel\n");  // a name that is only the extension
    LangPageData data =
        BuildLangPageData(dir / "Lang/", u"xx", SystemCodesForLocale("zh_CN.UTF-8"));
    EXPECT_FALSE(data.referenceCount);
    ASSERT_EQ(data.entries.size(), 3u);
    EXPECT_EQ(data.entries[1].name, u"");
    EXPECT_EQ(data.entries[1].count, 1u);
    // Dropping the nameless entry moves zh-tw from index 2 to 1, which the checks below rely on.
    data.entries.erase(data.entries.begin() + 1);
    EXPECT_EQ(data.entries[0].count, kLangFallbackReferenceCount);
    EXPECT_EQ(data.entries[1].count, 2u);
    EXPECT_EQ(data.entries[1].mark, u"+++");
    EXPECT_EQ(data.selected, 0u);
    // Without a reference count there is no total, percentage or list of missing lines to show.
    EXPECT_EQ(LangPageInfoText(data, 1), u"Chinese : 2\n");
    EXPECT_EQ(SystemCodesForLocale("nb_NO").codes, (std::vector<UString>{u"no", u"nb", u"nn"}));
    EXPECT_EQ(SystemCodesForLocale("nb_NO").preferred, u"nb");
}

}  // namespace
