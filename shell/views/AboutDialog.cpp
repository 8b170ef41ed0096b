/*
 * Builds a small fixed dialog from top to bottom: icon, bold version line, date, then OK and Help.
 * OK closes it through accept(), while Help only emits HelpRequested, so the creator decides what
 * opens and the dialog stays on screen.
 */
#include "shell/views/AboutDialog.h"

#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "integration/ProductVersion.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("d2900"));
    setWindowTitle(QStringLiteral("Velmora"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/tn/icons/velmora.svg")).pixmap(64, 64));
    auto* name = new QLabel(Q(ProductVersionLine(u"x64")), this);
    name->setObjectName(QStringLiteral("c1000"));
    // font() gives read-only access, so a copy is made bold and set back.
    QFont f = name->font();
    f.setBold(true);
    name->setFont(f);
    auto* date = new QLabel(QStringLiteral("2026-09-03"), this);
    date->setObjectName(QStringLiteral("c1001"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(Texts().Text(TextId::Ok)));
    // A button with the Help role triggers neither accepted nor rejected, so its click is
    // connected separately below.
    QPushButton* help =
        buttons->addButton(Q(Texts().Text(TextId::Help)), QDialogButtonBox::HelpRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, &AboutDialog::HelpRequested);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(date, 0, Qt::AlignHCenter);
    layout->addWidget(buttons);
}
