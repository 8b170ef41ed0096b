#pragma once
// Dialog 98: one text with a history of items. Window thread.
#include <QDialog>
#include <vector>

#include "base/UString.h"

class QComboBox;

class ComboDialog final : public QDialog {
    Q_OBJECT
  public:
    ComboDialog(const UString& title, const UString& label, const UString& start,
                const std::vector<UString>& items, QWidget* parent);
    UString Result() const;

  private:
    QComboBox* m_combo;
};
