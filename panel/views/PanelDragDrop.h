#pragma once
// Drag and drop for one panel view: a drag of the operated items out of the list (a
// text/uri-list of file:// URLs; items of an archive are extracted into a private "tnE"
// folder only when the target asks for the list, and the folder goes when the drag
// ends), and drops of files from any program onto the list (text/uri-list, or text/plain
// lines of paths): onto the folder shown, a folder item under the cursor, or the archive
// shown; files dropped onto an archive file item go to the compression tool, which adds
// them to that archive. A right-button drop offers the drop menu; Ctrl copies, Shift
// moves, and without keys a drop on the same file system moves. While a drag is over the
// list, the folder or archive item under the cursor is drawn as the drop target, and the
// list scrolls while the cursor rests near its top or bottom edge.
//
// A drag of archive items also carries a private record naming this process and the
// drag; a window of this program in another process that takes the drop into a disk
// folder asks this one, through the local channel, to copy the items straight there. The
// temporary copies made for other targets stay after the drag until no process reads
// them (a target may copy, or even ask for the list, only after the drop), and go with
// the window at the latest.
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
#include "panel/PanelDropTransfer.h"

class PanelWidget;
class QAbstractItemView;
class QDrag;
class QDragMoveEvent;
class QDropEvent;
class QTimer;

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
    /// The list was asked for and could not be made.
    bool Failed() const { return m_failed; }
    /// The messages of extracting the items (on request or straight into a target's
    /// folder); the panel that started the drag lists them when it ends.
    void KeepMessages(std::vector<UString> messages) const {
        for (UString& m : messages) m_messages->push_back(std::move(m));
    }
    std::vector<UString> Messages() const { return *m_messages; }
    /// The record that tells a target of this program in another process where the items
    /// come from (the private type application/x-tarnel-gettransfer).
    void SetSourceRecord(const DragSourceRecord& record) { m_record = record; }
    const DragSourceRecord& SourceRecord() const { return m_record; }
    bool HasSourceRecord() const { return m_record.info.version != 0; }
    /// A target had the source copy the items straight into its folder.
    void SetCopiedDirectly() const { m_copiedDirectly = true; }
    bool CopiedDirectly() const { return m_copiedDirectly; }
    void ShareMessages(std::shared_ptr<std::vector<UString>> messages) {
        m_messages = std::move(messages);
    }

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    void Produce() const;

    Extract m_extract;
    bool m_right;
    QPointer<PanelWidget> m_sourceView;
    std::vector<uint32_t> m_items;
    mutable bool m_requested = false;
    mutable bool m_failed = false;
    std::shared_ptr<std::vector<UString>> m_messages = std::make_shared<std::vector<UString>>();
    mutable QList<QUrl> m_urls;
    DragSourceRecord m_record;
    mutable bool m_copiedDirectly = false;
};

/// The private type of the source record in the drag data.
extern const QString kGetTransferType;

class PanelDragDrop final : public QObject {
    Q_OBJECT
  public:
    PanelDragDrop(PanelWidget* view, PanelDrop& drop);

    /// The data a drag of the operated items carries; for archive items `temp` receives the
    /// folder the extraction on request will use (removed when it goes). Null when nothing
    /// can be dragged.
    std::unique_ptr<DragMimeData> MakeDragData(bool rightButton, std::shared_ptr<TempFolder>& temp);

    /// A drag started from this panel is running.
    bool Dragging() const { return m_dragging; }
    /// Drags over the window but not over the list (`overPanel`: over the rest of this
    /// panel, which then takes the files into its folder; otherwise the window outside
    /// every panel, and this is the focused panel: the files go to the compression tool,
    /// which makes a new archive in this panel's folder).
    bool WindowDragOver(QDragMoveEvent* e);
    void WindowDragLeave();
    void WindowDrop(QDropEvent* e, bool overPanel);

    /// The temporary copies of finished drags that a target may still be reading; each
    /// goes once no process uses it (checked every `checkMs`, not before `lingerMs` after
    /// its drag ended), and all go when the window closes.
    size_t LingeringTemps() const { return m_lingering.size(); }
    void SetTempTimes(int lingerMs, int checkMs);
    void RemoveTemps();

    /// The item drawn as the drop target, or -1.
    int32_t HighlightedItem() const { return m_highlight; }

    /// Runs a started drag and returns the action the target took. The default runs
    /// QDrag::exec, which needs a real pointer; tests deliver the drop themselves.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;
    void SetDragRunner(DragRunner run) { m_runDrag = std::move(run); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StartDrag(bool rightButton);
    bool Acceptable(const QDropEvent* e) const;
    void NoteButtons(QDragMoveEvent* e, bool entering);
    void Drop(QDropEvent* e, QAbstractItemView* view);
    void Compress(QDropEvent* e);
    /// A drop of archive items dragged from another process of this program: asks the
    /// source to copy them into `target`. False when it could not (stale record, no
    /// source): the file list is used then; true with `hr` the result of its copy.
    bool AskRemoteSource(const QMimeData* mime, const UString& target, HRESULT& hr);
    /// The answer to a target of another process that asks for the items of this drag.
    DropTransferReply CopyForTarget(const DragMimeData* mime, const DropTransferRequest& request);
    bool ReadPaths(const QMimeData* mime, std::vector<UString>& paths);
    /// The folder or archive item under `pos` that a drop would go into, or -1.
    int32_t TargetItemAt(QAbstractItemView* view, const QPoint& pos, int* row = nullptr) const;
    void Highlight(QAbstractItemView* view, const QPoint& pos);
    void ClearHighlight();
    void AutoScroll(QAbstractItemView* view, const QPoint& pos);
    void StopAutoScroll();
    void ScrollStep();

    QPointer<PanelWidget> m_view;
    PanelDrop& m_drop;
    QPoint m_pressPos;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    bool m_dragging = false;
    DragRunner m_runDrag;
    /// The drag over this panel uses the right (or middle) button.
    bool m_rightDrag = false;
    int32_t m_highlight = -1;
    QPointer<QWidget> m_highlightFrame;
    QTimer* m_scrollTimer = nullptr;
    QPointer<QAbstractItemView> m_scrollView;
    QPoint m_dragPos;
    int m_scrollDirection = 0;
    void CheckTemps();
    struct Lingering {
        std::shared_ptr<TempFolder> folder;
        qint64 since;
        int idleChecks = 0;
        /// The drag's data while it exists: a target may still ask for the list.
        QPointer<DragMimeData> data;
    };
    std::vector<Lingering> m_lingering;
    QTimer* m_tempTimer = nullptr;
    int m_lingerMs = 5000;
    /// The names of the archive items of the drag being made, to know them again.
    std::vector<UString> m_dragNames;
};
