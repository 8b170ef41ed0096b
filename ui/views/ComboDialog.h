#pragma once
// Dialog 98: one text with a history of items. It opens wide enough for the proposed
// text, which is selected. Window thread.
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

  protected:
    /// The proposed text is selected, so that typing replaces it.
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* m_combo;
};
