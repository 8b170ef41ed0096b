#pragma once
// Dialog 94: a read-only text with "&Close". Window thread.
#include <QDialog>

#include "base/UString.h"

class EditDialog final : public QDialog {
    Q_OBJECT
  public:
    EditDialog(const UString& title, const UString& text, QWidget* parent);
};
