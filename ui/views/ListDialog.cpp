#include "ui/views/ListDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/DialogIds.h"
#include "ui/DialogModels.h"
#include "ui/views/EditDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

ListDialog::ListDialog(const ListDialogInput& input, QWidget* parent)
    : QDialog(parent),
      m_names(input.names),
      m_values(input.values),
      m_twoColumns(!input.values.empty()),
      m_deleteAllowed(input.deleteAllowed),
      m_title(input.title) {
    setWindowTitle(ToQ(input.title));
    auto* top = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    SetTnId(m_list, ListIds::List, false);
    m_list->setRootIsDecorated(false);
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(m_twoColumns ? 2 : 1);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (input.singleClick)
        m_list->setMouseTracking(true);
    for (size_t i = 0; i < m_names.size(); i++) {
        QStringList cols{ToQ(m_names[i])};
        if (m_twoColumns)
            cols << ToQ(ListValueForRow(i < m_values.size() ? m_values[i] : UString()));
        m_list->addTopLevelItem(new QTreeWidgetItem(cols));
    }
    if (m_twoColumns) {
        m_list->setColumnWidth(0, 100);
        m_list->setColumnWidth(1, 300);
    } else {
        m_list->setColumnWidth(0, 400);
    }
    for (int c = 0; c < m_list->columnCount(); c++) m_list->resizeColumnToContents(c);
    if (input.selectFirst && m_list->topLevelItemCount() > 0) {
        m_list->setCurrentItem(m_list->topLevelItem(0));
        m_list->topLevelItem(0)->setSelected(true);
    }
    m_list->installEventFilter(this);
    connect(m_list, input.singleClick ? &QTreeWidget::itemClicked : &QTreeWidget::itemDoubleClicked,
            this, [this](QTreeWidgetItem* item) { Activate(item); });
    top->addWidget(m_list, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        m_focused = m_list->currentItem() ? m_list->indexOfTopLevelItem(m_list->currentItem()) : -1;
        accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    // Wide enough for every column at its content's width, so that values such as long
    // checksums show in full; FitIntoScreen caps it at the screen.
    int listWidth = 2 * m_list->frameWidth() + m_list->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < m_list->columnCount(); c++) listWidth += m_list->columnWidth(c);
    const QMargins margins = top->contentsMargins();
    resize(std::max(520, listWidth + margins.left() + margins.right()), 360);
    TranslateDialog(this, 99);
    FitIntoScreen(this);
}

// Walks from the top, so the result is ascending whatever the click order; the delete branch
// relies on this.
std::vector<size_t> ListDialog::SelectedRows() const {
    std::vector<size_t> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); i++)
        if (m_list->topLevelItem(i)->isSelected())
            rows.push_back(static_cast<size_t>(i));
    return rows;
}

// A one-column list stores the row and accepts. With two columns, or with Alt held, the text opens
// in an EditDialog and the list stays open; nothing is read back from that dialog.
void ListDialog::Activate(QTreeWidgetItem* item) {
    if (!item)
        return;
    const int row = m_list->indexOfTopLevelItem(item);
    const bool alt = QGuiApplication::keyboardModifiers() & Qt::AltModifier;
    if (m_twoColumns || alt) {
        if (SelectedRows().size() > 1)
            return;
        const UString text = m_twoColumns && row < int(m_values.size())
                                 ? EditTextForValue(m_values[static_cast<size_t>(row)])
                                 : m_names[static_cast<size_t>(row)];
        EditDialog dlg(m_title, text, this);
        dlg.exec();
        return;
    }
    m_focused = row;
    accept();
}

bool ListDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    if (ctrl && key->key() == Qt::Key_A) {
        m_list->selectAll();
        return true;
    }
    if (ctrl && (key->key() == Qt::Key_C || key->key() == Qt::Key_Insert)) {
        QGuiApplication::clipboard()->setText(
            ToQ(ListCopyText(m_names, m_twoColumns ? &m_values : nullptr, SelectedRows())));
        return true;
    }
    if (key->key() == Qt::Key_Delete && m_deleteAllowed) {
        const std::vector<size_t> rows = SelectedRows();
        if (rows.empty())
            return true;
        // Goes from the highest row down, since erasing shifts the rows after it: with rows 1 and
        // 3, erasing 1 first would turn 3 into 2. takeTopLevelItem only detaches the item, so it
        // is deleted here.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            delete m_list->takeTopLevelItem(static_cast<int>(*it));
            m_names.erase(m_names.begin() + static_cast<ptrdiff_t>(*it));
            if (*it < m_values.size())
                m_values.erase(m_values.begin() + static_cast<ptrdiff_t>(*it));
        }
        m_deleted = true;
        // The row that moves into the first gap becomes current, or the last row if the end was
        // cut: deleting 3 and 4 of five rows gives min(3, 2) = 2. An emptied list gives -1.
        const int next =
            std::min<int>(static_cast<int>(rows.front()), m_list->topLevelItemCount() - 1);
        if (next >= 0)
            m_list->setCurrentItem(m_list->topLevelItem(next));
        return true;
    }
    // Consumed here, so Enter does not reach the default button and a two-column list can open its
    // row instead of closing.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        Activate(m_list->currentItem());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
