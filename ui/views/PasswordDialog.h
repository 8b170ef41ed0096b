#pragma once
// Dialog 3800 "Enter password". exec() returns 1 (OK) or 2 (Cancel). Window thread.
#include <QDialog>

class QCheckBox;
class QLineEdit;

class PasswordDialog final : public QDialog {
    Q_OBJECT
  public:
    PasswordDialog(bool showPassword, QWidget* parent);
    QString Password() const;
    bool ShowPassword() const;

  public slots:
    void reject() override { done(2); }

  private:
    QLineEdit* m_edit;
    QCheckBox* m_show;
};
