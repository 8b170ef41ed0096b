#pragma once
// Icons of items by icon key ("__DIR__", ".ext", "__FILE__"): the desktop's MIME
// database and icon theme, with the program's own pictures as fallback. Window thread
// only; the cache lives for the process.
#include <QHash>
#include <QIcon>

#include "base/UString.h"

/// Looks up and caches icons by key.
class IconSource final {
  public:
    /// The process-wide instance.
    static IconSource& Instance();

    /// Icon of a key (see IconKeyForItem).
    QIcon IconForKey(const UString& key);
    /// Icon of an item by its name and folder flag.
    QIcon IconForItem(UStringView name, bool isFolder);
    /// Icon of an index handed out by a folder.
    QIcon IconForIndex(int32_t index);

    QIcon FolderIcon();
    QIcon FileIcon();

  private:
    IconSource();
    QIcon Lookup(const UString& key);

    QIcon m_folder;
    QIcon m_file;
    QHash<int32_t, QIcon> m_cache;  // by key index
};
