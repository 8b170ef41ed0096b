/*
 * Shows the visited folders in a list that doubles as the working copy: Delete removes rows from
 * it, and Entries() reads back what is left. The chosen path is recorded when the dialog is
 * accepted, so after Cancel it stays empty.
 */
#include "shell/views/HistoryDialog.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"

HistoryDialog::HistoryDialog(const std::vector<UString>& history, QWidget* parent)
    : QDialog(parent), m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("d99"));
    setWindowTitle(Q(Texts().Text(TextId::FoldersHistory)));
    m_list->setObjectName(QStringLiteral("c100"));
    for (const UString& path : history) m_list->addItem(Q(path));
    // The first entry is preselected so that Enter works at once; an empty list has no current
    // row.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(Texts().Text(TextId::Ok)));
    buttons->button(QDialogButtonBox::Cancel)->setText(Q(Texts().Text(TextId::Cancel)));
    // accept() is virtual, so this connection also reaches the override below, which stores the
    // choice before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(560, 380);
}

void HistoryDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && m_list->currentItem()) {
        // takeItem() hands ownership of the row to the caller, so it must be deleted here.
        delete m_list->takeItem(m_list->currentRow());
        m_changed = true;
        return;
    }
    QDialog::keyPressEvent(event);
}

void HistoryDialog::accept() {
    // After the last row was deleted there is no current item, and the dialog is accepted with an
    // empty choice.
    if (QListWidgetItem* item = m_list->currentItem())
        m_chosen = FromQ(item->text());
    QDialog::accept();
}

std::vector<UString> HistoryDialog::Entries() const {
    std::vector<UString> out;
    for (int i = 0; i < m_list->count(); i++) out.push_back(FromQ(m_list->item(i)->text()));
    return out;
}
