#pragma once
// The editable path box above a panel's list. Its drop-down is rebuilt each time it opens:
// the places, the drives and the components of the current path. Window thread only.
#include <QComboBox>
#include <vector>

#include "base/UString.h"
#include "panel/PathBoxEntries.h"

/// Removes one pair of enclosing double quotes.
UString StripEnclosingQuotes(const UString& text);

class PathBox final : public QComboBox {
    Q_OBJECT
  public:
    explicit PathBox(QWidget* parent = nullptr);

    /// Shows the current path in the edit field. `archivePaths` are the displayed paths of
    /// the archive files on the way (without a trailing "/"): those entries get the icon of
    /// their file type instead of the folder icon.
    void SetCurrentPath(const UString& path, std::vector<UString> archivePaths = {});
    UString CurrentPath() const { return m_path; }
    /// Rebuilds the drop-down for the current path and opens it.
    void showPopup() override;

  signals:
    /// Enter in the edit field or an entry chosen: the panel binds to the path.
    void PathEntered(const UString& path);
    /// Escape: the current path was put back; focus goes back to the list.
    void Cancelled();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QIcon EntryIcon(const UString& entryPath) const;

    UString m_path;
    std::vector<UString> m_archivePaths;
    bool m_rebuilding = false;
};
