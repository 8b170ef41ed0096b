/*
 * Serves an ItemList to the Qt views as a table, either live or from a copy of its cells made
 * while an operation holds the folder. data() chooses between the two: LiveData asks the list at
 * each call, FrozenData answers from the cells that TakeSnapshot stored. SetFrozen counts nested
 * calls, so the outermost pair makes and drops the copy. The columns are cached and re-read by
 * Reset alone; a Reset during a freeze is only noted, and the final SetFrozen(false) reports it to
 * the caller.
 */
#include "panel/views/ItemListModel.h"

#include <QBrush>
#include <QColor>

#include "panel/views/IconSource.h"
#include "panel/views/QtText.h"

ItemListModel::ItemListModel(ItemList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list) {}

void ItemListModel::Reset() {
    if (Frozen()) {
        m_resetPending = true;  // the snapshot stays until the operation ends
        return;
    }
    m_resetPending = false;
    // The columns change between begin and end, so the views do not meet a new column count
    // outside a reset.
    beginResetModel();
    m_columns = m_list.VisibleColumns();
    m_nameColumn = 0;
    for (size_t i = 0; i < m_columns.size(); i++)
        if (m_columns[i].id == kpidName)
            m_nameColumn = static_cast<int>(i);
    endResetModel();
}

// No persistent index is remapped: each keeps its row number, whatever item the new order puts in
// that row.
void ItemListModel::Resorted() {
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void ItemListModel::MarksChanged() {
    // An empty table has no bottom right cell: index(-1, -1) would be invalid.
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

PROPID ItemListModel::ColumnId(int column) const {
    return column >= 0 && column < static_cast<int>(m_columns.size()) ? m_columns[column].id : 0;
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return Frozen() ? m_frozenRows : static_cast<int>(m_list.RowCount());
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

bool ItemListModel::SetFrozen(bool frozen) {
    // Two nested freezes count 1, 2 and then 1, 0: the first call takes the snapshot and the last
    // end drops it. An end without a begin is ignored.
    if (frozen) {
        // Taken while the folder still belongs to the window thread; the rows stay the
        // same, so the views keep their focus and scroll position.
        if (m_frozenDepth++ == 0)
            TakeSnapshot();
        return false;
    }
    if (m_frozenDepth == 0 || --m_frozenDepth > 0)
        return false;
    // Kept aside because rowCount() turns to the live list from here on, while the views still
    // count these rows.
    const int rows = m_frozenRows;
    m_snapshot.clear();
    m_snapshot.shrink_to_fit();
    m_frozenRows = 0;
    if (m_resetPending || rows != static_cast<int>(m_list.RowCount())) {
        // The views still hold the snapshot's rows: they are told before anything else.
        beginResetModel();
        endResetModel();
        return true;
    }
    // With an equal row count a repaint of all cells is enough, and the views keep focus and
    // scroll position.
    if (rows > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1));
    return false;
}

void ItemListModel::TakeSnapshot() {
    // Set before the loop: the model already counts as frozen here, so rowCount() returns this
    // field and index() gives invalid indexes for rows beyond it.
    m_frozenRows = static_cast<int>(m_list.RowCount());
    const int columns = columnCount();
    // Row by row: with 3 rows and 4 columns there are 12 cells, and row 2, column 1 is cell 2 * 4
    // + 1 = 9.
    m_snapshot.assign(static_cast<size_t>(m_frozenRows) * static_cast<size_t>(columns), {});
    for (int r = 0; r < m_frozenRows; r++)
        for (int c = 0; c < columns; c++) {
            const QModelIndex at = index(r, c);
            FrozenCell& cell = m_snapshot[static_cast<size_t>(r) * columns + c];
            cell.display = LiveData(at, Qt::DisplayRole);
            cell.decoration = LiveData(at, Qt::DecorationRole);
            cell.background = LiveData(at, Qt::BackgroundRole);
            cell.foreground = LiveData(at, Qt::ForegroundRole);
        }
}

QVariant ItemListModel::FrozenData(const QModelIndex& index, int role) const {
    if (index.row() >= m_frozenRows || index.column() >= columnCount())
        return {};
    const FrozenCell& cell =
        m_snapshot[static_cast<size_t>(index.row()) * columnCount() + index.column()];
    switch (role) {
        case Qt::DisplayRole:
            return cell.display;
        case Qt::DecorationRole:
            return cell.decoration;
        case Qt::BackgroundRole:
            return cell.background;
        case Qt::ForegroundRole:
            return cell.foreground;
        case Qt::TextAlignmentRole:
            return LiveData(index, role);  // from the columns alone
        default:
            return {};
    }
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    return Frozen() ? FrozenData(index, role) : LiveData(index, role);
}

QVariant ItemListModel::LiveData(const QModelIndex& index, int role) const {
    // The list may have shrunk before the views heard of it; such rows read as empty.
    if (static_cast<size_t>(index.row()) >= m_list.RowCount())
        return {};
    const size_t row = static_cast<size_t>(index.row());
    const int32_t item = m_list.RowItem(row);
    switch (role) {
        case Qt::DisplayRole:
            return Q(m_list.CellText(row, static_cast<size_t>(index.column())));
        case Qt::DecorationRole: {
            if (index.column() != m_nameColumn)
                return {};
            // A row with a negative number has no item to ask about, so it must not reach the
            // unsigned casts below.
            if (item < 0)
                return IconSource::Instance().FolderIcon();
            const int32_t icon = m_list.IconIndex(item);
            // An icon index from the list wins; a negative one falls back to an icon chosen by
            // name and kind.
            if (icon >= 0)
                return IconSource::Instance().IconForIndex(icon);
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
            // The sign is tested before the cast, which would turn -1 into 4294967295.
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
    // Answered from the cached columns, so headers stay available during a freeze without reading
    // the list.
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return Q(m_columns[section].title);
    if (role == Qt::TextAlignmentRole) {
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
