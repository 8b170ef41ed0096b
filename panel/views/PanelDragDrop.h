#pragma once
// Drag and drop for one panel view: a drag of the operated items out of the list (a
// text/uri-list of file:// URLs; items of an archive are extracted into a private "tnE"
// folder only when the target asks for the list, and the folder goes when the drag
// ends), and drops of files from any program onto the list (text/uri-list, or text/plain
// lines of paths): onto the folder shown, a folder item under the cursor, or the archive
// shown. A right-button drop offers the drop menu; Ctrl copies, Shift moves, and without
// keys a drop on the same file system moves.
//
// Thread contract: window thread only. Ownership: made as a child of the panel view; the
// drop service must outlive it.
#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "fs/TempFiles.h"
#include "panel/PanelDrop.h"

class PanelWidget;
class QAbstractItemView;
class QDropEvent;

/// The data of a drag out of a panel. With an extraction function the file list is made
/// on the first request for it.
class DragMimeData final : public QMimeData {
    Q_OBJECT
  public:
    using Extract = std::function<bool(QList<QUrl>& urls)>;
    DragMimeData(Extract extract, bool rightButton);
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    bool RightButton() const { return m_right; }
    /// Items of an archive panel: a target in this program extracts them straight into its
    /// folder, without the temporary copy.
    void SetArchiveSource(PanelWidget* view, std::vector<uint32_t> items) {
        m_sourceView = view;
        m_items = std::move(items);
    }
    PanelWidget* ArchiveSourceView() const { return m_sourceView; }
    const std::vector<uint32_t>& ArchiveItems() const { return m_items; }
    /// Whether the list was asked for (and so the extraction ran).
    bool Requested() const { return m_requested; }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    void Produce() const;

    Extract m_extract;
    bool m_right;
    QPointer<PanelWidget> m_sourceView;
    std::vector<uint32_t> m_items;
    mutable bool m_requested = false;
    mutable QList<QUrl> m_urls;
};

class PanelDragDrop final : public QObject {
    Q_OBJECT
  public:
    PanelDragDrop(PanelWidget* view, PanelDrop& drop);

    /// The data a drag of the operated items carries; for archive items `temp` receives the
    /// folder the extraction on request will use (removed when it goes). Null when nothing
    /// can be dragged.
    std::unique_ptr<DragMimeData> MakeDragData(bool rightButton, std::shared_ptr<TempFolder>& temp);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StartDrag(bool rightButton);
    bool Enter(QDropEvent* e, QAbstractItemView* view);
    void Drop(QDropEvent* e, QAbstractItemView* view);
    int32_t FolderItemAt(QAbstractItemView* view, const QPoint& pos) const;

    QPointer<PanelWidget> m_view;
    PanelDrop& m_drop;
    QPoint m_pressPos;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    bool m_dragging = false;
};
