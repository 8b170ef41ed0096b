#pragma once
// The Link dialog: "Link from", "Link to" (each with "..."), the information line and the
// five link types. The Link button hands the fields to the caller's apply function; an
// error text keeps the dialog open under a box, none closes it. Window thread.
#include <QDialog>
#include <functional>

#include "base/UString.h"

class QComboBox;
class QRadioButton;

struct LinkDialogInput {
    UString from, to, info;
    int type = 1;  ///< 0..4 (hard, file symlink, folder symlink, junction, WSL); -1 none
    /// Returns the text of the box to show, or empty; `done` tells that a link was made.
    std::function<UString(const UString& from, const UString& to, int type, bool& done)> apply;
};

namespace LinkIds {
constexpr int From = 100;
constexpr int To = 101;
constexpr int Info = 102;
constexpr int BrowseFrom = 103;
constexpr int BrowseTo = 104;
constexpr int Link = 7701;
constexpr int FromLabel = 7702;
constexpr int ToLabel = 7703;
constexpr int TypeGroup = 7710;
constexpr int FirstType = 7711;  ///< 7711..7715
}  // namespace LinkIds

class LinkDialog final : public QDialog {
    Q_OBJECT
  public:
    LinkDialog(const LinkDialogInput& input, QWidget* parent);
    /// Something changed on disk.
    bool Done() const { return m_done; }

  private:
    void OnLink();
    int Type() const;

    LinkDialogInput m_input;
    QComboBox* m_from;
    QComboBox* m_to;
    QRadioButton* m_types[5];
    bool m_done = false;
};
