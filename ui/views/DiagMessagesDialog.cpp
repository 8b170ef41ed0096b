/*
 * Shows diagnostic messages in a two-column list of number and text, built once in the
 * constructor. DiagnosticRows decides how messages are split into rows, so one message need not
 * match one row.
 */
#include "ui/views/DiagMessagesDialog.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/DialogIds.h"
#include "ui/DialogModels.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

DiagMessagesDialog::DiagMessagesDialog(const std::vector<UString>& messages, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tarnel: Diagnostic messages"));
    auto* top = new QVBoxLayout(this);
    auto* list = new QTreeWidget(this);
    SetTnId(list, ListIds::List, false);
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setHeaderLabels({QString(), ToQ(Texts().Text(TextId::MessageColumn))});
    list->setColumnWidth(0, 30);
    list->setColumnWidth(1, 600);
    for (const DiagRow& r : DiagnosticRows(messages))
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{ToQ(r.number), ToQ(r.line)}));
    // Has to run after the rows are added, since it measures their contents; the widths set
    // earlier are only starting values.
    list->resizeColumnToContents(0);
    list->resizeColumnToContents(1);
    // Control 1 here reads "&Close" (text 408), not the usual OK text.
    auto* close = new QPushButton(ToQ(Texts().Text(TextId::Close)), this);
    close->setObjectName(QStringLiteral("c1"));
    // Enter closes the window through this button.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The stretch of 1 gives extra height to the list when the window grows, while the button
    // keeps its own.
    top->addWidget(list, 1);
    top->addWidget(close, 0, Qt::AlignRight);
    resize(700, 400);
    TranslateDialog(this, 6602);
    FitIntoScreen(this);
}
