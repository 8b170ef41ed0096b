#include "ui/views/ComboDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogIds.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

ComboDialog::ComboDialog(const UString& title, const UString& label, const UString& start,
                         const std::vector<UString>& items, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(ToQ(title));
    auto* top = new QVBoxLayout(this);
    auto* l = new QLabel(ToQ(label), this);
    SetTnId(l, ComboIds::Label, false);
    m_combo = new QComboBox(this);
    SetTnId(m_combo, ComboIds::Combo, false);
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    for (const UString& i : items) m_combo->addItem(ToQ(i));
    m_combo->setEditText(ToQ(start));
    l->setBuddy(m_combo);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(l);
    top->addWidget(m_combo);
    top->addWidget(box);
    TranslateDialog(this, 98);
    WidenForText(this, m_combo, ToQ(start));
    FitIntoScreen(this);
}

void ComboDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    SelectProposedText(m_combo);
}

UString ComboDialog::Result() const {
    return FromQ(m_combo->currentText());
}
