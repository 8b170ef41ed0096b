// Qt's own translations follow the language in force: standard buttons change with it.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <cstdlib>

#include "integration/Lang.h"
#include "ui/views/QtTranslations.h"

namespace {

// A region turns to upper case after an underscore (zh-cn gives zh_CN), a ".txt" ending is dropped
// in either letter case, and sr-spl loses its second part. "-", an empty name and English with or
// without a region all give an empty locale.
TEST(QtTranslationsTest, LocaleNamesForLanguageNames) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"de", "de"},     {u"zh-cn", "zh_CN"}, {u"zh-tw", "zh_TW"}, {u"pt-br.txt", "pt_BR"},
        {u"FR.TXT", "fr"}, {u"sr-spl", "sr"},   {u"-", ""},          {u"", ""},
        {u"en", ""},       {u"en-gb", ""},
    };
    for (const auto& [name, locale] : cases)
        EXPECT_EQ(QtLocaleForLang(name), QString::fromLatin1(locale))
            << QString::fromUtf16(name).toStdString();
}

TEST(QtTranslationsTest, StandardButtonsFollowTheLanguage) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFileInfo::exists(folder + QStringLiteral("/qtbase_de.qm")))
        GTEST_SKIP() << "Qt's German translation is not installed in " << folder.toStdString();
    // The box is built anew on each call, so its button text comes from the translator in force at
    // that moment.
    auto cancelText = [] {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text();
    };
    LangReload(LangSources{bin, u"de", "", ""});
    // Stops here if the German texts were not loaded, since the checks below would then say
    // nothing about Qt's own part.
    ASSERT_EQ(LangCurrentName(), u"de");
    EXPECT_TRUE(InstallQtTranslations());
    EXPECT_EQ(cancelText().remove(u'&'), QStringLiteral("Abbrechen"));

    // Going back to English takes the translator away again.
    LangReload(LangSources{bin, u"-", "", ""});
    EXPECT_FALSE(InstallQtTranslations());
    EXPECT_EQ(cancelText().remove(u'&'), QStringLiteral("Cancel"));
}

}  // namespace
