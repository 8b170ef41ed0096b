#pragma once
// Dialog 7800 "Memory usage request". exec() returns 11 (Continue) or 2 (Cancel); the
// limit edit is checked by ParseMemoryLimit before Continue is accepted. Window thread.
#include <QDialog>

#include "ui/OperationQuestions.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

class MemoryDialog final : public QDialog {
    Q_OBJECT
  public:
    MemoryDialog(const MemoryRequest& request, QWidget* parent);
    MemoryAnswer Answer() const { return m_answer; }

  public slots:
    void reject() override { done(2); }

  private:
    void OnContinue();
    void Step(int delta);

    MemoryRequest m_request;
    MemoryAnswer m_answer;
    QCheckBox* m_change;
    QLineEdit* m_edit;
    QWidget* m_up;
    QWidget* m_down;
    QRadioButton* m_allow;
    QRadioButton* m_skip;
    QCheckBox* m_repeat;
};
