#include "ui/views/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "integration/Lang.h"
#include "ui/views/QtText.h"

QString QtLocaleForLang(UStringView langName) {
    QString name = ToQ(langName).toLower();
    if (name.endsWith(QStringLiteral(".txt")))
        name.chop(4);
    if (name.isEmpty() || name == QStringLiteral("-"))
        return {};
    const qsizetype dash = name.indexOf(u'-');
    QString language = dash < 0 ? name : name.left(dash);
    if (language == QStringLiteral("en"))
        return {};
    if (dash < 0)
        return language;
    const QString region = name.mid(dash + 1);
    // "sr-spl"-style suffixes name a script, not a region; Qt's files only know regions.
    return region.size() == 2 ? language + u'_' + region.toUpper() : language;
}

bool InstallQtTranslations() {
    static std::unique_ptr<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QString locale = QtLocaleForLang(LangCurrentName());
    if (locale.isEmpty())
        return false;
    auto translator = std::make_unique<QTranslator>();
    // load() falls back from "qtbase_zh_CN" to "qtbase_zh" on its own.
    if (!translator->load(QStringLiteral("qtbase_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    installed = std::move(translator);
    return true;
}
