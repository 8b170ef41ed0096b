#pragma once
// The item list as a Qt table model: every view mode shows the same model. Cell texts
// are made by ItemList only when a cell is drawn. Window thread only; the ItemList must
// outlive the model.
#include <QAbstractTableModel>
#include <vector>

#include "panel/ItemList.h"

/// QAbstractTableModel over an ItemList (rows = list rows, columns = visible columns).
class ItemListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ItemListModel(ItemList& list, QObject* parent = nullptr);

    /// Call after the list changed its rows or columns (refresh, new folder).
    void Reset();
    /// Call after the list re-sorted its rows (the same items in another order).
    void Resorted();
    /// Call after selection flags changed outside the view (marks in alternative mode).
    void MarksChanged();

    /// While an operation owns the folder the model reads nothing from it: it shows the
    /// rows as they were when the operation took the folder. Calls nest. The last end goes
    /// back to the live list and returns true when the list was rebuilt meanwhile: the
    /// caller then resets the model and puts the view's focus and selection back.
    bool SetFrozen(bool frozen);
    bool Frozen() const { return m_frozenDepth > 0; }

    /// Model column of the name (the column the icon and list modes show), 0 when none.
    int NameColumn() const { return m_nameColumn; }
    /// Property id of a model column.
    PROPID ColumnId(int column) const;
    const std::vector<ColumnProp>& Columns() const { return m_columns; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    /// The roles a view asks for, per cell, as they were at the freeze.
    struct FrozenCell {
        QVariant display, decoration, background, foreground;
    };
    QVariant LiveData(const QModelIndex& index, int role) const;
    QVariant FrozenData(const QModelIndex& index, int role) const;
    void TakeSnapshot();

    ItemList& m_list;
    std::vector<ColumnProp> m_columns;
    int m_nameColumn = 0;
    int m_frozenDepth = 0;
    int m_frozenRows = 0;
    bool m_resetPending = false;
    std::vector<FrozenCell> m_snapshot;  // row-major, m_frozenRows x m_columns.size()
};
