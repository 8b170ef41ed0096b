#pragma once
// Dialog 93: the program's temporary files and folders ("tn*") in the system temporary
// folder, with Delete. Window thread.
#include <QDialog>

#include "ui/DialogModels.h"

class QTreeWidget;

class BrowseTempDialog final : public QDialog {
    Q_OBJECT
  public:
    /// folder: the temporary folder (empty: the system's).
    explicit BrowseTempDialog(QWidget* parent, const UString& folder = {});
    void Reload();
    /// Deletes the selected items after the question (answered through a box).
    void DeleteSelected();
    const std::vector<BrowseEntry>& Items() const { return m_items; }

  signals:
    /// Help was asked for; the page is relative to the help folder.
    void helpRequested(const QString& page);

  private:
    UString m_folder;
    std::vector<BrowseEntry> m_items;
    QTreeWidget* m_list;
};
