#include "ui/views/CopyDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "ui/DialogIds.h"
#include "ui/DialogModels.h"
#include "ui/views/BrowseDialog.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

CopyDialog::CopyDialog(const CopyDialogInput& input, QWidget* parent) : QDialog(parent) {
    setWindowTitle(ToQ(input.title));
    auto* top = new QVBoxLayout(this);
    auto* label = new QLabel(ToQ(input.label), this);
    SetTnId(label, CopyIds::Label, false);
    top->addWidget(label);
    auto* row = new QHBoxLayout;
    m_combo = new QComboBox(this);
    SetTnId(m_combo, CopyIds::Combo, false);
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    for (const UString& h : input.history) m_combo->addItem(ToQ(h));
    m_combo->setEditText(ToQ(input.startPath));
    label->setBuddy(m_combo);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    SetTnId(browse, CopyIds::Browse, false);
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CopyDialog::BrowseForFolder);
    row->addWidget(m_combo, 1);
    row->addWidget(browse);
    top->addLayout(row);
    // The drop-down and the button keep their height; the info text takes the rest.
    auto* info = new QLabel(ToQ(input.info), this);
    SetTnId(info, CopyIds::Info, false);
    info->setTextFormat(Qt::PlainText);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    top->addWidget(info, 1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, [this] {
        m_result = FromQ(m_combo->currentText());
        accept();
    });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(box);
    TranslateDialog(this, 96);
    WidenForText(this, m_combo, ToQ(input.startPath));
    FitIntoScreen(this);
}

void CopyDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SelectProposedText(m_combo);
}

// The picker starts at whatever the field holds now, including unfinished typing. Cancelling it
// leaves the field untouched; a chosen folder replaces the whole text but does not close this
// dialog.
void CopyDialog::BrowseForFolder() {
    BrowseDialogInput in;
    in.title = Texts().Text(TextId::SpecifyOutputFolder);
    in.startPath = FromQ(m_combo->currentText());
    in.folderMode = true;
    BrowseDialog dlg(in, this);
    if (dlg.exec() == QDialog::Accepted)
        m_combo->setEditText(ToQ(FolderWithSeparator(dlg.Result())));
}
