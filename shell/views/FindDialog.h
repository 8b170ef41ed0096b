#pragma once
// The Find dialog: start folder, name masks, text in contents, size and time ranges,
// kinds, depth, links, archives, and the earlier searches to start from. It edits a
// FindRequest and decides nothing itself. Window thread only; modal.
#include <QDialog>
#include <vector>

#include "shell/FindSession.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

class FindDialog final : public QDialog {
    Q_OBJECT
  public:
    FindDialog(const FindRequest& request, std::vector<FindRequest> history,
               QWidget* parent = nullptr);
    FindRequest Request() const;

  private:
    void Fill(const FindRequest& r);

    std::vector<FindRequest> m_history;
    QComboBox* m_historyBox;
    QLineEdit *m_start, *m_masks, *m_exclude, *m_text, *m_minSize, *m_maxSize, *m_from, *m_until;
    QCheckBox *m_namesCase, *m_namesRegex, *m_textRegex, *m_textCase, *m_wholeWords, *m_skipBinary;
    QCheckBox *m_files, *m_folders, *m_links, *m_oneFs, *m_follow;
    QSpinBox *m_depth, *m_archiveDepth;
    QComboBox* m_archives;
};
