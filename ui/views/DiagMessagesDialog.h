#pragma once
// Dialog 6602: diagnostic messages, one row per line. Window thread.
#include <QDialog>
#include <vector>

#include "base/UString.h"

class DiagMessagesDialog final : public QDialog {
    Q_OBJECT
  public:
    DiagMessagesDialog(const std::vector<UString>& messages, QWidget* parent);
};
