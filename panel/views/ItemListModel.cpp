/*
 * Answers the views' questions about rows, columns and cells from an ItemList, which keeps the
 * rows, the order and the selection flags. The visible columns are copied here on Reset, so column
 * numbers keep their meaning until the next Reset. The other notifications tell the views what to
 * fetch again after the list has changed. While the model is frozen, data returns empty values
 * before it touches the list.
 */
#include "panel/views/ItemListModel.h"

#include <QBrush>
#include <QColor>

#include "panel/views/IconSource.h"
#include "panel/views/QtText.h"

ItemListModel::ItemListModel(ItemList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list) {}

void ItemListModel::Reset() {
    // The columns change between the begin and end calls, so the views drop their old indexes and
    // ask again with the new layout.
    beginResetModel();
    m_columns = m_list.VisibleColumns();
    m_nameColumn = 0;
    for (size_t i = 0; i < m_columns.size(); i++)
        if (m_columns[i].id == kpidName)
            m_nameColumn = static_cast<int>(i);
    endResetModel();
}

// The row count must be unchanged. Persistent indexes are not moved, so a view's selection stays
// on row numbers until the caller copies the list's flags back, as PanelWidget::Resorted does.
void ItemListModel::Resorted() {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ItemListModel::MarksChanged() {
    // An empty table has no last cell to name in the signal.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

PROPID ItemListModel::ColumnId(int column) const {
    return column >= 0 && column < static_cast<int>(m_columns.size()) ? m_columns[column].id : 0;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_list.RowCount());
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

void ItemListModel::SetFrozen(bool frozen) {
    if (m_frozen == frozen)
        return;
    m_frozen = frozen;
    // The counts do not depend on the flag; the signal makes the views fetch the cells again,
    // empty or filled.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    // The frozen test must come first, because the row check already asks the list.
    if (m_frozen || !index.isValid() || static_cast<size_t>(index.row()) >= m_list.RowCount())
        return {};
    const size_t row = static_cast<size_t>(index.row());
    const int32_t item = m_list.RowItem(row);
    switch (role) {
        case Qt::DisplayRole:
            return Q(m_list.CellText(row, static_cast<size_t>(index.column())));
        case Qt::DecorationRole: {
            if (index.column() != m_nameColumn)
                return {};
            // A negative number marks a row with no item behind it, so it must not reach the calls
            // that take an unsigned item.
            if (item < 0)
                return IconSource::Instance().FolderIcon();
            const int32_t icon = m_list.IconIndex(item);
            if (icon >= 0)
                return IconSource::Instance().IconForIndex(icon);
            // Without an icon index from the list, the name and the folder flag decide.
            return IconSource::Instance().IconForItem(
                m_list.ItemName(static_cast<uint32_t>(item)),
                m_list.IsFolderItem(static_cast<uint32_t>(item)));
        }
        case Qt::TextAlignmentRole: {
            if (index.column() >= static_cast<int>(m_columns.size()))
                return {};
            switch (ItemList::AlignOf(m_columns[index.column()])) {
                case CellAlign::Right:
                    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
                case CellAlign::Center:
                    return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
                default:
                    return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
            }
        }
        case Qt::BackgroundRole:
            // Marks are coloured only in alternative mode; in the normal mode the views show the
            // selection themselves.
            if (m_list.Options().alternativeSelection && item >= 0 &&
                m_list.IsSelected(static_cast<uint32_t>(item)))
                return QBrush(QColor(255, 192, 192));
            return {};
        case Qt::ForegroundRole:
            if (item >= 0 && m_list.IsDeletedItem(static_cast<uint32_t>(item)))
                return QBrush(Qt::red);
            return {};
        default:
            return {};
    }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return Q(m_columns[section].title);
    if (role == Qt::TextAlignmentRole) {
        // Uses the same rule as the cells, so a title lines up with its column.
        switch (ItemList::AlignOf(m_columns[section])) {
            case CellAlign::Right:
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            case CellAlign::Center:
                return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
            default:
                return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    return {};
}
