#pragma once
// Dialog 3500 "Confirm File Replace". exec() returns the id of the pressed button
// (6, 440, 7, 441, 3505, 2). Window thread.
#include <QDialog>

#include "ui/OperationQuestions.h"

class ReplaceDialog final : public QDialog {
    Q_OBJECT
  public:
    ReplaceDialog(const ReplaceRequest& request, QWidget* parent);

  public slots:
    void reject() override { done(kReplaceCancel); }
};
