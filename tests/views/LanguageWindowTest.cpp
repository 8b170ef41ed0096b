// The window in the language of the session: with nothing saved, LANG decides.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>

#include "WindowSupport.h"
#include "integration/FmSettings.h"
#include "integration/Lang.h"
#include "integration/RegStore.h"
#include "panel/views/QtText.h"
#include "shell/views/MainWindow.h"

namespace {

// Environment variables and the loaded language belong to the whole process, so the fixture notes
// the variables before a test and puts both back afterwards.
class LanguageWindowTest : public ::testing::Test {
  protected:
    // Only variables that are set go into the map; TearDown takes a missing entry as "was unset".
    void SetUp() override {
        ASSERT_TRUE(m_tmp.isValid());
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
            if (const char* v = std::getenv(var))
                m_saved[var] = v;
        m_store = std::make_unique<RegStore>(
            QDir(m_tmp.path()).filePath("config/Tarnel").toStdString(), "/nonexistent/hklm.reg");
        m_settings = std::make_unique<FmSettings>(*m_store);
    }
    void TearDown() override {
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (m_saved.count(var))
                ::setenv(var, m_saved[var].c_str(), 1);
            else
                ::unsetenv(var);
        }
        // Loads the language again from other sources, so the German texts do not carry over into
        // later tests.
        LangReload(LangSources{"", u"-", "", ""});
    }

    QTemporaryDir m_tmp;
    std::map<std::string, std::string> m_saved;
    std::unique_ptr<RegStore> m_store;
    std::unique_ptr<FmSettings> m_settings;
};

// LC_ALL and LC_MESSAGES take precedence over LANG, so both are removed before LANG is set.
TEST_F(LanguageWindowTest, GermanSessionShowsGermanMenus) {
    const char* bin = std::getenv("TN_TEST_BIN");
    if (!bin)
        GTEST_SKIP() << "TN_TEST_BIN is not set";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // The start-up sources, with the shipped files and no language saved.
    LangSources sources = LangProcessSources();
    sources.programFolder = bin;
    // A saved language name would be used ahead of the session's, so it is cleared.
    sources.langName.clear();
    LangReload(sources);

    // The window is opened after the reload, so its menus are built from the German texts.
    auto w = OpenMainWindow(FromQ(m_tmp.path()) + u"/", *m_settings);
    const QList<QAction*> titles = w->menuBar()->actions();
    ASSERT_GE(titles.size(), 2);
    EXPECT_EQ(titles[0]->text(), QStringLiteral("&Datei"));
    EXPECT_EQ(titles[1]->text(), QStringLiteral("&Bearbeiten"));
    QStringList fileItems;
    // An entry's text holds its shortcut after a tab, so the expected string includes "\tF5".
    for (QAction* a : titles[0]->menu()->actions()) fileItems << a->text();
    EXPECT_TRUE(fileItems.contains(QStringLiteral("&Kopieren nach...\tF5")))
        << fileItems.join(u'|').toStdString();
}

}  // namespace
