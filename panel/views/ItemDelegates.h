#pragma once
// The item delegates of the panel views. Window thread only.
//
// The current item shows its focus frame whenever its view is the one that takes the keys
// in its window, also while the window itself is not active: the item the keys act on stays
// visible without a marked row. The other panel's view shows no frame.
//
// Names under and beside icons: a long name takes two lines before it is cut, and the cut
// is in the middle of the second line, so names that share a long beginning still differ
// on screen.
#include <QStringList>
#include <QStyledItemDelegate>

class QFontMetrics;

/// The lines that show `name` in `width` pixels: the name alone when it fits; else a first
/// line that ends after the last space, ".", "-" or "_" that keeps it within the width (cut
/// at the widest prefix when there is none) and the rest on a second line, elided in the
/// middle when it is still too wide.
QStringList IconNameLines(const QString& name, const QFontMetrics& metrics, int width);

/// Item delegate of the panel views: marks the current item focused in the active view.
class PanelItemDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    /// Public so that what a cell shows can be read without painting.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

/// Item delegate of the icon modes: shows the name in the lines of IconNameLines.
class IconNameDelegate final : public PanelItemDelegate {
  public:
    using PanelItemDelegate::PanelItemDelegate;

    /// Width in pixels the name lines may take; 0 shows names as the plain delegate does.
    void SetTextWidth(int width) { m_textWidth = width; }
    int TextWidth() const { return m_textWidth; }

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    /// Room for two full lines, the same for every item of a width.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    int m_textWidth = 0;
};
