#pragma once
// Dialog 99: a list of names (and values) to pick from, copy or delete. Window thread.
#include <QDialog>
#include <vector>

#include "base/UString.h"

class QTreeWidget;
class QTreeWidgetItem;

struct ListDialogInput {
    UString title;
    std::vector<UString> names;
    std::vector<UString> values;  // empty: one column
    bool selectFirst = false;
    bool deleteAllowed = false;
    bool singleClick = false;
};

class ListDialog final : public QDialog {
    Q_OBJECT
  public:
    ListDialog(const ListDialogInput& input, QWidget* parent);
    /// The focused row on OK (-1 none).
    int FocusedIndex() const { return m_focused; }
    bool Deleted() const { return m_deleted; }
    /// The remaining names and values after deletions.
    const std::vector<UString>& Names() const { return m_names; }
    const std::vector<UString>& Values() const { return m_values; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Activate(QTreeWidgetItem* item);
    std::vector<size_t> SelectedRows() const;

    QTreeWidget* m_list;
    std::vector<UString> m_names, m_values;
    bool m_twoColumns;
    bool m_deleteAllowed;
    bool m_deleted = false;
    int m_focused = -1;
    UString m_title;
};
