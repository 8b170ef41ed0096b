#pragma once
// Dialog 96: asks for a copy or move destination with its history; "..." opens the
// folder picker. It opens wide enough for the proposed path, which is selected.
// exec() returns QDialog::Accepted with Result() set. Window thread.
#include <QDialog>
#include <vector>

#include "base/UString.h"

class QComboBox;
class QLabel;

struct CopyDialogInput {
    UString title;
    UString label;
    UString startPath;
    std::vector<UString> history;
    UString info;
};

class CopyDialog final : public QDialog {
    Q_OBJECT
  public:
    CopyDialog(const CopyDialogInput& input, QWidget* parent);
    UString Result() const { return m_result; }
    /// The "..." button's action: the Browse dialog in folder mode.
    void BrowseForFolder();

  protected:
    /// The proposed destination is selected, so that typing replaces it.
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* m_combo;
    UString m_result;
};
