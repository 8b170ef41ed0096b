/*
 * Answers the callbacks of opening an archive: progress totals are accepted and ignored, and a
 * password request runs a modal dialog. Cancelling returns E_ABORT and leaves both the password
 * and the settings untouched.
 */
#include "panel/views/QtOpenUi.h"

#include <QApplication>

#include "panel/views/QtText.h"
#include "ui/views/PasswordDialog.h"

QtOpenUi::QtOpenUi(QWidget* parent, IOperationSettings* settings)
    : m_parent(parent), m_settings(settings) {}

HRESULT QtOpenUi::OpenSetTotal(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT QtOpenUi::OpenSetCompleted(const uint64_t*, const uint64_t*) {
    return S_OK;
}

HRESULT QtOpenUi::AskOpenPassword(UString& password) {
    const bool show = m_settings && m_settings->ShowPassword();
    PasswordDialog dlg(show, m_parent);
    dlg.setObjectName(QStringLiteral("passwordDialog"));
    // An override cursor set by a caller would also cover the dialog, so an arrow is stacked on
    // top and popped afterwards.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = dlg.exec();
    QApplication::restoreOverrideCursor();
    if (answer != 1)
        return E_ABORT;
    if (m_settings && dlg.ShowPassword() != show)
        m_settings->SetShowPassword(dlg.ShowPassword());
    password = FromQ(dlg.Password());
    return S_OK;
}
