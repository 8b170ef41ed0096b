/*
 * Finds icons through one cache keyed by number. A request by name is turned into a key, the key
 * into an index, and the index is looked up in the cache; a miss goes to Lookup, which asks the
 * desktop theme and the MIME database. The folder and file icons loaded in the constructor are the
 * last fallback of these lookups.
 */
#include "panel/views/IconSource.h"

#include <QDir>
#include <QMimeDatabase>

#include "folders/IconKeys.h"
#include "panel/views/QtText.h"

namespace {

// At most this many keys are cached; beyond it icons are looked up each time.
constexpr int kMaxCachedIcons = 65536;

}  // namespace

IconSource& IconSource::Instance() {
    static IconSource source;
    return source;
}

IconSource::IconSource() {
    // Without a desktop session no theme is set; use the one the system ships.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) {
        for (const QString& dir : QIcon::themeSearchPaths())
            if (QDir(dir + QStringLiteral("/Adwaita")).exists()) {
                // The first search path that holds the theme's folder is enough, since the theme
                // is set by name.
                QIcon::setThemeName(QStringLiteral("Adwaita"));
                break;
            }
    }
    // Fetched after the theme choice above, so that they are looked up in the chosen theme. The
    // built-in pictures stand in when it has no such icon.
    m_folder =
        QIcon::fromTheme(QStringLiteral("folder"), QIcon(QStringLiteral(":/tn/icons/folder.svg")));
    m_file = QIcon::fromTheme(QStringLiteral("text-x-generic"),
                              QIcon(QStringLiteral(":/tn/icons/file.svg")));
}

QIcon IconSource::FolderIcon() {
    return m_folder;
}
QIcon IconSource::FileIcon() {
    return m_file;
}

QIcon IconSource::Lookup(const UString& key) {
    if (key == u"__DIR__")
        return m_folder;
    // The places of the root folder and the drives.
    struct Place {
        const char16_t* key;
        const char* theme;
        const char* second;
    };
    static const Place kPlaces[] = {
        {u"__COMPUTER__", "computer", "drive-harddisk"},
        {u"__DOCUMENTS__", "folder-documents", "folder"},
        {u"__NETWORK__", "network-workgroup", "network-server"},
        {u"__DRIVE__", "drive-harddisk", "drive-removable-media"},
    };
    // The fallbacks are nested: the first theme name, then the second, then the folder icon.
    for (const Place& p : kPlaces)
        if (key == p.key)
            return QIcon::fromTheme(QString::fromLatin1(p.theme),
                                    QIcon::fromTheme(QString::fromLatin1(p.second), m_folder));
    // Numbered parts all show the icon of the first part's extension.
    const UString ext = key == u"__FILE__.001" ? UString(u".001") : key;
    if (ext.empty() || ext[0] != u'.')
        return m_file;
    static QMimeDatabase db;
    // The database matches by file name, so ".txt" is looked up as "x.txt". Matching by extension
    // never opens a file, and none of that name needs to exist.
    const QMimeType type =
        db.mimeTypeForFile(QStringLiteral("x") + Q(ext), QMimeDatabase::MatchExtension);
    // The default type means that the extension is unknown.
    if (!type.isValid() || type.isDefault())
        return m_file;
    // The exact icon of the type is tried before the one of its broader family.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon.isNull() ? m_file : icon;
}

QIcon IconSource::IconForIndex(int32_t index) {
    if (auto it = m_cache.constFind(index); it != m_cache.constEnd())
        return *it;
    QIcon icon = Lookup(IconKeyForIndex(index));
    if (m_cache.size() < kMaxCachedIcons)
        m_cache.insert(index, icon);
    return icon;
}

QIcon IconSource::IconForKey(const UString& key) {
    return IconForIndex(IconIndexForKey(key));
}

QIcon IconSource::IconForItem(UStringView name, bool isFolder) {
    return IconForKey(IconKeyForItem(name, isFolder));
}
