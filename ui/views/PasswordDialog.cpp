/*
 * Asks for a password with a line edit and a check box that hides or reveals the typed text. The
 * caller runs the dialog, compares the result with 1, then reads the password and the box's last
 * state.
 */
#include "ui/views/PasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/DialogIds.h"
#include "ui/views/TranslateDialog.h"

PasswordDialog::PasswordDialog(bool showPassword, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Enter password"));
    auto* top = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("&Enter password:"), this);
    SetTnId(label, PasswordIds::Label);
    m_edit = new QLineEdit(this);
    SetTnId(m_edit, PasswordIds::Edit, false);
    label->setBuddy(m_edit);
    m_show = new QCheckBox(QStringLiteral("&Show password"), this);
    SetTnId(m_show, PasswordIds::Show);
    m_show->setChecked(showPassword);
    // Set by hand because setChecked() above runs before toggled is connected, so the handler has
    // not seen the starting state.
    m_edit->setEchoMode(showPassword ? QLineEdit::Normal : QLineEdit::Password);
    // Switching the echo mode keeps the typed text.
    connect(m_show, &QCheckBox::toggled, this,
            [this](bool on) { m_edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetTnId(box->button(QDialogButtonBox::Ok), kIdOk);
    SetTnId(box->button(QDialogButtonBox::Cancel), kIdCancel);
    connect(box, &QDialogButtonBox::accepted, this, [this] { done(1); });
    // Cancel gives 2, not Qt's usual 0, so a caller must not treat a non-zero result as OK.
    connect(box, &QDialogButtonBox::rejected, this, [this] { done(2); });
    top->addWidget(label);
    top->addWidget(m_edit);
    top->addWidget(m_show);
    top->addWidget(box);
    TranslateDialog(this, 3800);
    FitIntoScreen(this);
}

// Returns the typed text after Cancel too; the result of exec() tells whether to use it.
QString PasswordDialog::Password() const {
    return m_edit->text();
}

bool PasswordDialog::ShowPassword() const {
    return m_show->isChecked();
}
