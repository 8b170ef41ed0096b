/*
 * Shows a given text in a scrollable window that can only be closed, with nothing to hand back to
 * the caller.
 */
#include "ui/views/EditDialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogIds.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

EditDialog::EditDialog(const UString& title, const UString& text, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(ToQ(title));
    auto* top = new QVBoxLayout(this);
    auto* edit = new QPlainTextEdit(this);
    SetTnId(edit, ListIds::List, false);
    // Blocks changes by the user, while the text can still be selected and copied.
    edit->setReadOnly(true);
    // The text may carry CR LF line ends; the editor wants plain line feeds.
    edit->setPlainText(ToQ(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    SetTnId(close, kIdClose);
    // Enter can close the window, as the read-only editor has no use for that key.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    top->addWidget(edit, 1);
    top->addWidget(close, 0, Qt::AlignRight);
    resize(600, 400);
    TranslateDialog(this, 94);
    FitIntoScreen(this);
}
