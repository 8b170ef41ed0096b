#pragma once
// The folders history list: choose an entry to go there, Delete removes entries.
// Window thread only; modal.
#include <QDialog>
#include <vector>

#include "base/UString.h"

class QListWidget;

/// List dialog titled "Folders History" (text 6601).
class HistoryDialog final : public QDialog {
    Q_OBJECT
  public:
    HistoryDialog(const std::vector<UString>& history, QWidget* parent = nullptr);

    /// The entry chosen with OK (empty when none).
    UString Chosen() const { return m_chosen; }
    /// Entries were removed in the dialog.
    bool Changed() const { return m_changed; }
    /// The remaining entries, most recent first.
    std::vector<UString> Entries() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void accept() override;

  private:
    QListWidget* m_list;
    UString m_chosen;
    bool m_changed = false;
};
