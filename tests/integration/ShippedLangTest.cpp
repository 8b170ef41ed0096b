// The language files that ship in Lang/: complete against the built-in table, with the
// placeholders, accelerators, line breaks and shortcuts of the English texts kept, and
// picked from the session's locale.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "integration/BuiltinStrings.h"
#include "integration/Lang.h"
#include "integration/LangFile.h"

namespace {

// One shipped language: code is the file's name without ".txt", and the two names must match the
// file's own texts 1 and 2 exactly.
struct Shipped {
    const char* code;
    const char16_t* englishName;  // text 1
    const char16_t* ownName;      // text 2
};
constexpr Shipped kShipped[] = {
    {"de", u"German", u"Deutsch"},
    {"fr", u"French", u"Français"},
    {"es", u"Spanish", u"Español"},
    {"ru", u"Russian", u"Русский"},
    {"zh-cn", u"Chinese Simplified", u"简体中文"},
};

// Gives an empty string when the variable is unset, on which the tests that need the shipped files
// skip themselves.
std::string BinFolder() {
    const char* bin = std::getenv("TN_TEST_BIN");
    return bin ? bin : "";
}

// "{0}"-style and printf-style placeholders, sorted: the same multiset must survive.
std::vector<UString> Placeholders(UStringView text) {
    std::vector<UString> out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == u'{') {
            size_t j = i + 1;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') j++;
            // At least one digit is needed, so "{}" and "{name}" are plain text. For "{12}" at i =
            // 0, j stops at 3 and the piece has 3 - 0 + 1 = 4 characters.
            if (j > i + 1 && j < text.size() && text[j] == u'}')
                out.emplace_back(text.substr(i, j - i + 1));
        } else if (text[i] == u'%' && i + 1 < text.size()) {
            // Digits between the sign and the letter are allowed: "%5d" is taken whole. A percent
            // sign followed by a space, as in "50 % of", is ordinary text.
            size_t j = i + 1;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') j++;
            if (j < text.size() && (text[j] == u's' || text[j] == u'd' || text[j] == u'u' ||
                                    text[j] == u'%' || j > i + 1))
                out.emplace_back(text.substr(i, j - i + 1));
        }
    }
    // Sorting lets a translation change the order, so "{1} {0}" equals "{0} {1}", but a
    // placeholder used twice must still appear twice.
    std::sort(out.begin(), out.end());
    return out;
}

size_t Count(UStringView text, char16_t c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// The part after the first tab: the key shortcut, which stays as Qt spells it.
UStringView Shortcut(UStringView text) {
    // Returns a view into the given text, valid only as long as that text: "&Refresh\tCtrl+R"
    // gives "Ctrl+R", and a text without a tab gives an empty view.
    const size_t tab = text.find(u'\t');
    return tab == UStringView::npos ? UStringView() : text.substr(tab + 1);
}

// Every difference of one file against the built-in table, one line each.
std::string Problems(const LangFile& file) {
    // Findings go into three groups, so the report can tell a translator which ids to add, which
    // to repair and which to delete.
    std::ostringstream missing, broken, extra;
    for (size_t i = 0; i < kBuiltinStringCount; i++) {
        const BuiltinString& en = kBuiltinStrings[i];
        const char16_t* found = file.Find(en.id);
        if (!found) {
            missing << " " << en.id;
            // With no translation there is nothing to compare, and the form checks below would
            // read a null text.
            continue;
        }
        const UStringView e(en.text), t(found);
        std::string why;
        if (Placeholders(e) != Placeholders(t))
            why += " placeholders";
        // The counts must agree, and a translation with two or more marks is reported even if the
        // English has as many.
        if (Count(e, u'&') != Count(t, u'&') || Count(t, u'&') > 1)
            why += " accelerator";
        if (Count(e, u'\n') != Count(t, u'\n'))
            why += " line breaks";
        // The tab count catches an added or lost second tab, and the comparison catches a
        // translated key name such as "Strg+R".
        if (Count(e, u'\t') != Count(t, u'\t') || Shortcut(e) != Shortcut(t))
            why += " shortcut";
        if (t.empty() && !e.empty())
            why += " empty";
        if (!why.empty())
            broken << "  " << en.id << ":" << why << " (English \"" << EscapeLangText(e)
                   << "\", translated \"" << EscapeLangText(t) << "\")\n";
    }
    // The other direction: ids in the file that the table does not know, which the loop over the
    // table cannot see.
    for (const uint32_t id : file.Ids())
        if (!FindBuiltinString(id))
            extra << " " << id;
    std::string report;
    if (!missing.str().empty())
        report += "texts without a translation (translate these ids):" + missing.str() + "\n";
    if (!broken.str().empty())
        report += "translations that do not keep the English form:\n" + broken.str();
    if (!extra.str().empty())
        report += "ids that the built-in table no longer has:" + extra.str() + "\n";
    // An empty report means no differences, which is what the test of the shipped files expects.
    return report;
}

TEST(ShippedLangTest, EveryFileIsCompleteAndKeepsTheForm) {
    const std::string bin = BinFolder();
    if (bin.empty())
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    for (const Shipped& lang : kShipped) {
        // The loop stops at a file that does not load, since the lookups after it need its texts,
        // but goes on after a wrong text so that one run reports several languages.
        const std::string path = LangFolder(bin) + lang.code + ".txt";
        LangFile file;
        ASSERT_TRUE(file.Load(path)) << path << " does not load";
        EXPECT_EQ(UString(file.Find(1)), lang.englishName) << lang.code;
        EXPECT_EQ(UString(file.Find(2)), lang.ownName) << lang.code;
        EXPECT_EQ(Problems(file), "") << lang.code << ".txt";
    }
}

TEST(ShippedLangTest, FormChecksCatchBrokenTranslations) {
    // One text per fault the check must see, against ids of the built-in table.
    const std::string header = ";!@Lang2@!UTF-8!\n0\nTarnel\n";
    // These pin the English texts the faults are built on. If the table changes, the test fails
    // here and not with a puzzling report below.
    ASSERT_EQ(UString(FindBuiltinString(3002)), u"{0} object(s) selected");
    ASSERT_EQ(UString(FindBuiltinString(406)), u"&Yes");
    ASSERT_EQ(UString(FindBuiltinString(737)), u"&Refresh\tCtrl+R");
    ASSERT_EQ(UString(FindBuiltinString(3009)).find(u'\n') != UString::npos, true);
    LangFile file;
    // An id stands on its own line before its text. 406 gets two accelerators for one, 737 a
    // translated shortcut, 3002 the placeholder {1} for {0}, and 3009 loses its line break.
    ASSERT_TRUE(file.Parse(header + "406\n&J&a\n737\n&Aktualisieren\tStrg+R\n3002\n{1} Objekte\n"
                                    "3009\nDatei {0} geändert, ohne Zeilenumbruch\n"));
    const std::string report = Problems(file);
    // The file has only four texts, so the rest of the table must be listed as missing.
    EXPECT_NE(report.find("texts without a translation"), std::string::npos) << report;
    for (const char* line :
         {"406: accelerator", "737: shortcut", "3002: placeholders", "3009: line breaks"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
}

// The locale of the session picks the shipped file; the system default is not consulted
// while the environment names a locale.
TEST(ShippedLangTest, SessionLocalePicksTheShippedFile) {
    const std::string bin = BinFolder();
    if (bin.empty())
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    // LC_ALL goes before LC_MESSAGES and that before LANG, and an empty variable counts as unset.
    // A full match such as zh_CN picks zh-cn, while es_MX falls back to its language, es.
    // "C.UTF-8" in LC_ALL asks for English, so the German LANG behind it must not be tried.
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char16_t* current;
        const char16_t* ownName;
    } cases[] = {
        {"", "", "de_DE.UTF-8", u"de", u"Deutsch"},
        {"", "", "zh_CN.UTF-8", u"zh-cn", u"简体中文"},
        {"", "", "zh_CN", u"zh-cn", u"简体中文"},
        {"", "ru_RU.UTF-8", "de_DE.UTF-8", u"ru", u"Русский"},
        {"fr_CA.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8", u"fr", u"Français"},
        {"", "", "es_MX", u"es", u"Español"},
        {"", "", "C", u"", u"English"},
        {"", "", "POSIX", u"", u"English"},
        {"C.UTF-8", "", "de_DE.UTF-8", u"", u"English"},
        {"", "", "it_IT.UTF-8", u"", u"English"},  // no Italian file ships
    };
    // Holds only the variables that were set, so that the others can be unset again at the end
    // instead of being left empty.
    std::map<std::string, std::string> saved;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var))
            saved[var] = v;
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LC_MESSAGES", c.lcMessages, 1);
        ::setenv("LANG", c.lang, 1);
        LangSources sources = LangProcessSources();
        // The environment names a locale in all of these cases, so the system default must stay
        // empty.
        EXPECT_TRUE(sources.systemLocale.empty());
        sources.programFolder = bin;
        // A saved language name would take the place of the locale under test.
        sources.langName.clear();  // nothing saved yet
        LangReload(sources);
        const std::string label = std::string(c.lcAll) + "/" + c.lcMessages + "/" + c.lang;
        EXPECT_EQ(LangCurrentName(), c.current) << label;
        EXPECT_EQ(LangText(2), c.ownName) << label;
    }
    // Restores the environment for the tests that run later in the same process.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (saved.count(var))
            ::setenv(var, saved[var].c_str(), 1);
        else
            ::unsetenv(var);
    }
    // The loaded language is shared by the process too, so it is loaded once more with a fixed
    // choice that does not depend on a locale.
    LangReload(LangSources{bin, u"-", "", ""});
}

}  // namespace
