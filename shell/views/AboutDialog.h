#pragma once
// The About box: program name, version and date, and a button for the help start page.
// Window thread only; modal.
#include <QDialog>

/// Dialog 2900.
class AboutDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);

  signals:
    void HelpRequested();
};
