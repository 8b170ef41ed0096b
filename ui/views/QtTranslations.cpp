#include "ui/views/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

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
    // Owned by the application object, so it goes away with it.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed.data();
    }
    const QString locale = QtLocaleForLang(LangCurrentName());
    if (locale.isEmpty())
        return false;
    auto* translator = new QTranslator(app);
    // load() falls back from "qtbase_zh_CN" to "qtbase_zh" on its own.
    if (!translator->load(QStringLiteral("qtbase_") + locale,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
