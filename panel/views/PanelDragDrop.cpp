/*
 * Carries out both ends of drag and drop for a panel. An event filter on the viewports of its two
 * views turns a press and a move into StartDrag, which offers disk paths, or archive items that
 * are extracted only when the target asks for the list. On the receiving side Drop settles target,
 * operation and way of copying, then passes the work to PanelDrop. Between processes the target
 * may send a request over DragChannel, and CopyForTarget at the source then writes straight into
 * the target folder. Folders with extracted copies wait in m_lingering until a timer finds them
 * unused.
 */
#include "panel/views/PanelDragDrop.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QDropEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include "fs/FileNames.h"
#include "integration/Texts.h"
#include "panel/PanelDropTemps.h"
#include "panel/views/PanelDragDropChannel.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "ui/UiSeams.h"
#include "ui/views/DiagMessagesDialog.h"
#include "ui/views/TranslateDialog.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

/// The panel still shows the folder and the items a drag started with: indices taken then
/// name the same items now.
bool SameItems(PanelWidget* view, const UString& folder, const std::vector<uint32_t>& items,
               const std::vector<UString>& names) {
    // The view is null when the panel was closed during the drag.
    if (!view || view->Logic().CurrentPath() != folder)
        return false;
    // Both vectors run in parallel, one name for each index. An index past the end of a list that
    // has shrunk counts as a change, as does another name at the same index.
    const ItemList& list = view->List();
    for (size_t i = 0; i < items.size(); i++)
        if (items[i] >= list.ItemCount() || list.ItemName(items[i]) != names[i])
            return false;
    return true;
}

QList<QUrl> UrlsOf(const std::vector<UString>& paths) {
    QList<QUrl> urls;
    for (const UString& p : paths) urls << QUrl::fromLocalFile(Q(p));
    return urls;
}

UString Text(uint32_t id) {
    return Texts().Text(id);
}

/// The frame drawn around the drop target; the pointer and the drag pass through it.
class DropTargetFrame final : public QWidget {
  public:
    explicit DropTargetFrame(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dropTarget"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlpha(60);
        painter.fillRect(rect(), fill);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The 2 pixel pen is centred on the line, so the rectangle lies 1 pixel inside; on the
        // very edge half the line would be cut off.
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
};

constexpr int kScrollIntervalMs = 100;

}  // namespace

const QString kGetTransferType = QStringLiteral("application/x-tarnel-gettransfer");

DragMimeData::DragMimeData(Extract extract, bool rightButton)
    : m_extract(std::move(extract)), m_right(rightButton) {}

// The formats are named without running the extraction, so a target can look at the offer while
// the pointer moves at no cost.
QStringList DragMimeData::formats() const {
    if (HasSourceRecord())
        return {kUriList, kGetTransferType};
    return {kUriList};
}

bool DragMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriList || (mimeType == kGetTransferType && HasSourceRecord());
}

void DragMimeData::Produce() const {
    if (m_requested)
        return;
    // Set before the extraction runs: a request that comes in meanwhile, or after a failure,
    // returns at once instead of extracting again. After a failure m_urls stays empty.
    m_requested = true;
    QList<QUrl> urls;
    if (m_extract && m_extract(urls))
        m_urls = urls;
    else
        m_failed = true;
}

QVariant DragMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == kGetTransferType && HasSourceRecord()) {
        // Telling where the items come from extracts nothing.
        DragSourceRecord record = m_record;
        // Tells the asking window that the copies exist already; AskRemoteSource then leaves the
        // direct copy alone and reads the list.
        if (m_requested)
            record.info.flags |= kSourceExtracted;
        const std::string bytes = EncodeSourceRecord(record);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }
    if (mimeType != kUriList)
        return QVariant();
    Produce();
    // A byte array gets the encoded list as text; other types get a list of QUrl, the form
    // QMimeData::urls() works with. Both are empty when the extraction failed.
    if (type.id() == QMetaType::QByteArray) {
        std::vector<UString> paths;
        for (const QUrl& u : m_urls) paths.push_back(FromQ(u.toLocalFile()));
        const std::string list = MakeUriList(paths);
        return QByteArray(list.data(), qsizetype(list.size()));
    }
    QVariantList out;
    for (const QUrl& u : m_urls) out << u;
    return out;
}

PanelDragDrop::PanelDragDrop(PanelWidget* view, PanelDrop& drop)
    : QObject(view), m_view(view), m_drop(drop) {
    // Item views get their mouse and drag events through the viewport, so the filter sits there;
    // eventFilter finds the view again as the viewport's parent.
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(view->DetailsView()),
                                 static_cast<QAbstractItemView*>(view->IconsView())}) {
        if (!v)
            continue;
        v->setAcceptDrops(true);
        v->viewport()->setAcceptDrops(true);
        v->viewport()->installEventFilter(this);
    }
    m_scrollTimer = new QTimer(this);
    m_scrollTimer->setInterval(kScrollIntervalMs);
    connect(m_scrollTimer, &QTimer::timeout, this, [this] { ScrollStep(); });
    m_tempTimer = new QTimer(this);
    m_tempTimer->setInterval(1000);
    connect(m_tempTimer, &QTimer::timeout, this, [this] { CheckTemps(); });
}

// lingerMs is the age a folder must reach before it can go, checkMs the time between two looks at
// it.
void PanelDragDrop::SetTempTimes(int lingerMs, int checkMs) {
    m_lingerMs = lingerMs;
    m_tempTimer->setInterval(checkMs);
}

// Gives up the folders at once, without the age and reader tests of CheckTemps.
void PanelDragDrop::RemoveTemps() {
    m_tempTimer->stop();
    m_lingering.clear();
}

void PanelDragDrop::CheckTemps() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Two checks in a row without a reader: a target copying file after file is caught
    // between two files at most once.
    std::erase_if(m_lingering, [&](Lingering& l) {
        // Not while the items are being extracted into it (the extraction holds it too),
        // nor while the target can still ask for the list.
        if (now - l.since < m_lingerMs || l.folder.use_count() > 1 ||
            (l.data && !l.data->Requested()))
            return false;
        // A reader sets the count back. Free, in use, free, free counts 1, 0, 1, 2, and the entry
        // goes at the fourth check.
        l.idleChecks = FolderInUse(l.folder->GetPath()) ? 0 : l.idleChecks + 1;
        return l.idleChecks >= 2;
    });
    if (m_lingering.empty())
        m_tempTimer->stop();
}

// Returns null when no drag can start. For disk items the paths are ready and temp stays empty;
// for archive items temp receives the folder that a later request fills, and the caller must keep
// it alive until then.
std::unique_ptr<DragMimeData> PanelDragDrop::MakeDragData(bool rightButton,
                                                          std::shared_ptr<TempFolder>& temp) {
    Panel& panel = m_view->Logic();
    const std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (items.empty() || !panel.Folder())
        return nullptr;
    if (panel.Levels().empty() && panel.List().Kind() == FolderKind::FS) {
        std::vector<UString> paths;
        // The name is appended without a separator, so the current path has to end with one:
        // "/home/a/" and "b.txt" give "/home/a/b.txt".
        for (uint32_t i : items)
            paths.push_back(panel.CurrentPath() + panel.List().ItemRelativeName(i));
        QList<QUrl> urls = UrlsOf(paths);
        return std::make_unique<DragMimeData>(
            [urls](QList<QUrl>& out) {
                out = urls;
                return true;
            },
            rightButton);
    }
    if (panel.Levels().empty() || rightButton)
        return nullptr;  // a right-button drag of archive items does not start
    // Created before the drag although it is filled later, because the paths offered to the target
    // are built from its name.
    temp = std::make_shared<TempFolder>();
    if (!temp->Create(u"tnE")) {
        temp.reset();
        (void)ShowBox(m_view, QStringLiteral("Can't create temp folder"), QStringLiteral("Velmora"),
                      kMbIconError);
        return nullptr;
    }
    // The paths are worked out before anything is extracted, so the file names made here must
    // match the ones ExtractItems writes.
    std::vector<UString> paths, names;
    for (uint32_t i : items) {
        names.push_back(panel.List().ItemName(i));
        paths.push_back(temp->GetPath() + u"/" + MakeValidFileName(names.back()));
    }
    // The data object can outlive the panel and the drag, so the function holds neither strongly.
    // A shared_ptr in it would keep use_count() at 2, and CheckTemps would not release the folder
    // while the data lives. The plain drop pointer is used only after SameItems has found the view
    // alive.
    QPointer<PanelWidget> view = m_view;
    PanelDrop* drop = &m_drop;
    std::weak_ptr<TempFolder> weak = temp;
    // Shared with the data object, so that StartDrag can show after the drag what the extraction
    // adds here.
    auto messages = std::make_shared<std::vector<UString>>();
    const UString shown = panel.CurrentPath();
    auto data = std::make_unique<DragMimeData>(
        [view, drop, weak, items, names, shown, paths, messages](QList<QUrl>& out) {
            auto folder = weak.lock();
            // The panel went elsewhere during the drag: the indices name other items now.
            if (!folder || !SameItems(view, shown, items, names))
                return false;
            std::vector<UString> found;
            const HRESULT hr =
                drop->ExtractItems(view->Logic(), items, folder->GetPath() + u"/", &found);
            messages->insert(messages->end(), found.begin(), found.end());
            // Anything but S_OK fails the whole request: no partial list is handed out, and
            // StartDrag then keeps neither folder nor success.
            if (hr != S_OK)
                return false;
            out = UrlsOf(paths);
            return true;
        },
        false);
    data->ShareMessages(messages);
    // Lets a drop inside this process find the source panel and take the items from it directly.
    data->SetArchiveSource(m_view, items);
    DragSourceRecord record;
    record.info.version = kTransferFromSource;
    record.info.pid = uint32_t(getpid());
    record.info.flags = kSourceFromArchive | kSourceLeftButton;
    record.info.effects = 1;  // copy: items taken out of an archive stay in it
    record.token = NewDragToken();
    record.folder = shown;
    data->SetSourceRecord(record);
    // Kept for CopyForTarget, which compares the names again before it trusts the indices.
    m_dragNames = names;
    return data;
}

void PanelDragDrop::StartDrag(bool rightButton) {
    std::shared_ptr<TempFolder> temp;
    std::unique_ptr<DragMimeData> data = MakeDragData(rightButton, temp);
    if (!data)
        return;
    QAbstractItemView* v = m_view->CurrentView();
    // setMimeData passes ownership to the QDrag, and both may be gone once the drag has ended. The
    // code after it therefore reads the data only through this guarded pointer.
    QPointer<DragMimeData> mime = data.get();
    auto* drag = new QDrag(v->viewport());
    DragChannel* channel = mime->HasSourceRecord() ? DragChannel::Instance() : nullptr;
    // Copied now, since the data may no longer exist when the token is unregistered.
    const DragToken token = mime->SourceRecord().token;
    if (channel) {
        const DragMimeData* own = mime.data();
        QPointer<PanelDragDrop> self = this;
        channel->Register(token, [self, own, mime](const DropTransferRequest& request) {
            if (!mime || !self) {
                // This reply lacks kSourceCopiesItself, so the asking window goes on with the file
                // list.
                DropTransferReply stale;
                stale.info.version = kTransferFromSource;
                stale.info.pid = uint32_t(getpid());
                stale.result = S_FALSE;
                return stale;
            }
            return self->CopyForTarget(own, request);
        });
    }
    drag->setMimeData(data.release());
    // While this is set the panel refuses its own drag as a drop, and CopyForTarget answers
    // requests; both rely on it being cleared right after the drag.
    m_dragging = true;
    Qt::DropAction result;
    // Qt disposes of the drag object after exec(); when m_runDrag takes its place, that has to be
    // done here.
    if (m_runDrag) {
        result = m_runDrag(*drag);
        drag->deleteLater();
    } else {
        result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    }
    m_dragging = false;
    if (channel)
        channel->Unregister(token);
    const bool failed = mime && mime->Failed();
    const std::vector<UString> messages = mime ? mime->Messages() : std::vector<UString>();
    // A cancelled drag that nobody asked for leaves nothing. After a drop the target may
    // still be reading the copies, or may ask for the list only now (file managers that
    // offer their own drop menu do, once the drag has ended).
    const bool direct = mime && mime->CopiedDirectly() && !mime->Requested();
    // Cancelled and not asked for: the folder goes now. Cancelled but already asked for: it stays,
    // as a reader may be at work. Copied directly without a request: it is empty and goes. A
    // failed extraction also goes.
    if (temp && !failed && !direct && (result != Qt::IgnoreAction || (mime && mime->Requested()))) {
        m_lingering.push_back({std::move(temp), QDateTime::currentMSecsSinceEpoch(), 0, mime});
        m_tempTimer->start();
    }
    temp.reset();
    // The drag ran an event loop, in which the panel may have been closed.
    if (!m_view)
        return;
    if (!messages.empty()) {
        DiagMessagesDialog list(messages, m_view);
        list.exec();
    }
    // A completed drop is done with the marked items.
    if (result != Qt::IgnoreAction && !failed)
        m_view->Logic().SelectAll(false);
    // Done after cancelled drags too, because a target may have moved disk files out of the
    // folder.
    m_view->RefreshKeepingSelection(false);
}

// Gives the item that would receive a drop at pos: a folder or an archive file in a disk folder.
// -1 stands for the shown folder itself, also for a null view, which WindowDrop passes on. row is
// written only when an item is returned.
int32_t PanelDragDrop::TargetItemAt(QAbstractItemView* view, const QPoint& pos, int* row) const {
    if (!view)
        return -1;
    const QModelIndex index = view->indexAt(pos);
    Panel& panel = m_view->Logic();
    const ItemList& list = panel.List();
    // The model can show a frozen copy of the rows, so the row is checked against the live list
    // before it is used.
    if (!index.isValid() || size_t(index.row()) >= list.RowCount())
        return -1;
    const int32_t item = list.RowItem(size_t(index.row()));
    if (item < 0)
        return -1;
    // Only a disk folder takes files into its items.
    if (PanelDrop::TargetFolder(panel, -1).empty())
        return -1;
    if (!list.IsFolderItem(uint32_t(item)) && !PanelDrop::IsArchiveFileItem(panel, item))
        return -1;
    if (row)
        *row = index.row();
    return item;
}

void PanelDragDrop::Highlight(QAbstractItemView* view, const QPoint& pos) {
    int row = -1;
    const int32_t item = TargetItemAt(view, pos, &row);
    if (item < 0) {
        ClearHighlight();
        return;
    }
    // The frame is a child of one viewport. When the drag reaches the panel's other view, a new
    // one is made there.
    if (!m_highlightFrame || m_highlightFrame->parentWidget() != view->viewport()) {
        delete m_highlightFrame;
        m_highlightFrame = new DropTargetFrame(view->viewport());
    }
    QRect r = view->visualRect(view->model()->index(row, 0));
    // In a table the whole line is marked, not just the first cell: a cell at y 40, 180 wide and
    // 20 high, becomes 0, 40, 600, 20 in a viewport 600 wide.
    if (qobject_cast<QTableView*>(view))
        r = QRect(0, r.top(), view->viewport()->width(), r.height());
    m_highlight = item;
    m_highlightFrame->setGeometry(r);
    m_highlightFrame->show();
    m_highlightFrame->raise();
}

void PanelDragDrop::ClearHighlight() {
    m_highlight = -1;
    if (m_highlightFrame)
        m_highlightFrame->hide();
}

// Scrolls while the pointer rests near the upper or lower edge. With a margin of 16 and a height
// of 400, y 10 gives -1, y 200 gives 0 and y 384 gives 1. A running timer is not started again,
// since each restart would put off its next tick for as long as the pointer keeps moving.
void PanelDragDrop::AutoScroll(QAbstractItemView* view, const QPoint& pos) {
    const int margin = view->autoScrollMargin();
    const int height = view->viewport()->height();
    m_scrollView = view;
    m_dragPos = pos;
    m_scrollDirection = pos.y() < margin ? -1 : pos.y() >= height - margin ? 1 : 0;
    if (m_scrollDirection == 0)
        m_scrollTimer->stop();
    else if (!m_scrollTimer->isActive())
        m_scrollTimer->start();
}

void PanelDragDrop::StopAutoScroll() {
    m_scrollTimer->stop();
    m_scrollDirection = 0;
}

void PanelDragDrop::ScrollStep() {
    if (!m_scrollView || m_scrollDirection == 0) {
        StopAutoScroll();
        return;
    }
    QScrollBar* bar = m_scrollView->verticalScrollBar();
    // The scroll bar limits the value to its range, so steps past either end change nothing.
    bar->setValue(bar->value() + m_scrollDirection * bar->singleStep());
    // The item under the resting cursor changed with the scroll.
    Highlight(m_scrollView, m_dragPos);
}

bool PanelDragDrop::Acceptable(const QDropEvent* e) const {
    // Looks at the formats only; for archive items this extracts nothing.
    const QMimeData* mime = e->mimeData();
    // The panel that started the drag is no target for it.
    return !m_dragging && mime && (mime->hasFormat(kUriList) || mime->hasText());
}

// Entering sets the flag afresh; later moves can only turn it on, so one event without buttons
// does not lose a right drag. The middle button counts as the right one.
void PanelDragDrop::NoteButtons(QDragMoveEvent* e, bool entering) {
    const bool right = e->buttons() & (Qt::RightButton | Qt::MiddleButton);
    // The buttons are known while the drag moves; at the drop they are already up.
    if (entering)
        m_rightDrag = right;
    else if (right)
        m_rightDrag = true;
}

// Reading the list from archive data is what triggers its extraction, so callers put this off as
// long as they can. Two local files and one remote address go on with the two files; the refusal
// appears only when no local path is left.
bool PanelDragDrop::ReadPaths(const QMimeData* mime, std::vector<UString>& paths) {
    size_t nonLocal = 0;
    if (mime->hasFormat(kUriList)) {
        const QByteArray bytes = mime->data(kUriList);
        paths = ParseUriList(std::string_view(bytes.constData(), size_t(bytes.size())), nonLocal);
    } else {
        const QByteArray bytes = mime->text().toUtf8();
        paths =
            ParsePlainPaths(std::string_view(bytes.constData(), size_t(bytes.size())), nonLocal);
    }
    if (paths.empty() && nonLocal > 0)
        m_drop.RefuseNonLocal();
    return !paths.empty();
}

void PanelDragDrop::Drop(QDropEvent* e, QAbstractItemView* view) {
    Panel& panel = m_view->Logic();
    const QMimeData* mime = e->mimeData();
    const QPoint pos = e->position().toPoint();
    const int32_t item = TargetItemAt(view, pos);
    const bool ontoArchive = item >= 0 && PanelDrop::IsArchiveFileItem(panel, item);
    // An archive file is no folder to drop into: the target is then the shown folder, and the item
    // itself is passed on separately.
    const int32_t sub = ontoArchive ? -1 : item;
    const UString target = PanelDrop::TargetFolder(panel, sub);
    const auto* own = qobject_cast<const DragMimeData*>(mime);
    const bool fromArchive = own && own->ArchiveSourceView();
    // Archive items of another window of this program: their list is read only when the
    // source cannot copy them itself.
    const bool remote = !own && mime->hasFormat(kGetTransferType);
    std::vector<UString> paths;
    // Files of other programs are read at once, so that a refused list asks nothing.
    if (!fromArchive && !remote && !ReadPaths(mime, paths)) {
        e->ignore();
        return;
    }
    const bool right = m_rightDrag || (own && own->RightButton());
    // Dropping onto an archive file means adding to it, unless the menu below decides otherwise;
    // its choice overwrites both values.
    DropOp op = DropOp::None;
    bool compress = ontoArchive;
    if (right) {
        QMenu menu(m_view);
        menu.setObjectName(QStringLiteral("dropMenu"));
        for (const DropMenuEntry& entry :
             DropMenu(!target.empty(), !panel.Levels().empty(), Text)) {
            if (entry.id == 0) {
                menu.addSeparator();
                continue;
            }
            QAction* a = menu.addAction(Q(entry.text));
            a->setData(entry.id);
            a->setEnabled(entry.enabled);
        }
        const QPoint at = view ? view->viewport()->mapToGlobal(pos) : QCursor::pos();
        // Stays at cancel when the menu is closed without a choice. The reference in the handler
        // is valid because exec() returns before this variable goes away.
        int id = kDropMenuCancel;
        connect(&menu, &QMenu::triggered, &menu, [&id](QAction* a) { id = a->data().toInt(); });
        (void)menu.exec(at);
        op = id == kDropMenuCopy || id == kDropMenuToArchive ? DropOp::Copy
             : id == kDropMenuMove                           ? DropOp::Move
                                                             : DropOp::None;
        compress = id == kDropMenuAddToArchive;
        // Adding to an archive also leaves op at None, so only None without compress means cancel.
        if (op == DropOp::None && !compress) {
            e->ignore();
            return;
        }
    }
    // Archive items dragged from a panel of this program go straight into a disk folder:
    // their list is not asked for, so nothing is extracted to a temporary folder first.
    const bool direct = fromArchive && !own->Requested() && !target.empty() && !compress;
    HRESULT remoteResult = S_OK;
    // The request itself makes the other side copy, so it comes last in the condition, after the
    // tests that could rule that way out.
    if (remote && !target.empty() && !compress && AskRemoteSource(mime, target, remoteResult)) {
        // The other window copied the items into the target folder under its progress
        // window, which also showed its errors.
        m_view->RefreshKeepingSelection(false);
        e->setDropAction(Qt::CopyAction);
        if (remoteResult == S_OK)
            e->accept();
        else
            e->ignore();
        return;
    }
    // From here the remaining ways need real files, so reading the list now extracts the archive
    // items. The direct way has no paths and skips this.
    if ((fromArchive || remote) && !direct && !ReadPaths(mime, paths)) {
        e->ignore();
        return;
    }
    // Without a menu the keys and the actions the source allows decide, along with whether files
    // and target share a volume. A direct copy passes false for the volume, as there are no paths
    // to compare.
    if (!right && !compress) {
        const Qt::DropActions possible = e->possibleActions();
        const Qt::KeyboardModifiers keys = e->modifiers();
        op = ChooseDropOp(keys & Qt::ControlModifier, keys & Qt::ShiftModifier,
                          keys & Qt::AltModifier, possible & Qt::CopyAction,
                          possible & Qt::MoveAction,
                          !direct && !target.empty() && OnSameVolume(paths, target));
        if (op == DropOp::None) {
            e->ignore();
            return;
        }
    }
    HRESULT hr;
    if (compress) {
        // The tool adds to the archive item, or makes a new archive in the target folder.
        hr = ontoArchive ? m_drop.AddToArchiveItem(panel, item, paths, fromArchive)
                         : m_drop.CompressFiles(paths, target, UString(), fromArchive);
        // Reported as a copy, so the source does not take its files for moved.
        op = DropOp::Copy;
    } else if (direct) {
        // Taken out of an archive: always a copy.
        std::vector<UString> messages;
        hr = m_drop.ExtractItems(own->ArchiveSourceView()->Logic(), own->ArchiveItems(), target,
                                 &messages);
        // Handed to the source's data object: its StartDrag shows the messages after the drag has
        // returned.
        own->KeepMessages(std::move(messages));
        op = DropOp::Copy;
        m_view->RefreshKeepingSelection(false);
    } else {
        hr = m_drop.DropFiles(panel, sub, paths, op);
    }
    // The action of an accepted event becomes the result of the source's drag. An ignored one ends
    // as IgnoreAction, and StartDrag then keeps the selection.
    e->setDropAction(op == DropOp::Move ? Qt::MoveAction : Qt::CopyAction);
    if (hr == S_OK)
        e->accept();
    else
        e->ignore();
}

// True means the source has dealt with the copy and hr holds its result, even a failed one; false
// means nothing was copied that way and the caller reads the file list.
bool PanelDragDrop::AskRemoteSource(const QMimeData* mime, const UString& target, HRESULT& hr) {
    DragSourceRecord record;
    const QByteArray bytes = mime->data(kGetTransferType);
    if (!DecodeSourceRecord(std::string_view(bytes.constData(), size_t(bytes.size())), record) ||
        record.info.pid == 0 || (record.info.flags & kSourceExtracted))
        return false;
    DropTransferRequest request;
    request.token = record.token;
    request.info.version = kTransferFromTarget;
    request.info.pid = uint32_t(getpid());
    request.info.event = kTransferDrop;
    request.info.operation = 1;
    request.info.kind = kDropKindFolder;
    request.info.folderKind = 2;
    request.targetFolder = target;
    DropTransferReply reply;
    // A reply without kSourceCopiesItself is a refusal, whatever its result says.
    if (!DragChannel::Ask(record.info.pid, request, reply) ||
        !(reply.info.flags & kSourceCopiesItself))
        return false;
    hr = reply.result;
    return true;
}

// Runs at the source, called through the channel while StartDrag is still inside its drag. The
// reply starts out as a refusal and changes only after every test has passed.
DropTransferReply PanelDragDrop::CopyForTarget(const DragMimeData* mime,
                                               const DropTransferRequest& request) {
    DropTransferReply reply;
    reply.info.version = kTransferFromSource;
    reply.info.pid = uint32_t(getpid());
    reply.info.flags = kSourceFromArchive | kSourceTargetFolderReceived;
    reply.result = S_FALSE;
    // "/tmp/x/" passes the tests below if it is an existing folder; "/" is too short, "tmp/x/" is
    // not a full path and "/tmp/x" lacks the final slash.
    const UString& target = request.targetFolder;
    struct stat st;
    // Only while this drag runs, for the folder and items it started with, into a disk
    // folder given by its full path; otherwise the target uses the file list.
    if (!m_dragging || !m_view || !mime->ArchiveSourceView() || mime->Requested() ||
        !SameItems(mime->ArchiveSourceView(), mime->SourceRecord().folder, mime->ArchiveItems(),
                   m_dragNames) ||
        request.info.event != kTransferDrop || target.size() < 2 || target[0] != u'/' ||
        target.back() != u'/' || stat(UToUtf8(target).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return reply;
    std::vector<UString> messages;
    reply.result = m_drop.ExtractItems(mime->ArchiveSourceView()->Logic(), mime->ArchiveItems(),
                                       target, &messages);
    mime->KeepMessages(std::move(messages));
    // Together with no request for the list, this tells StartDrag that the temporary folder was
    // not needed.
    mime->SetCopiedDirectly();
    // Set for a failed copy too: the target then reports the failure instead of extracting the
    // same items a second time.
    reply.info.flags |= kSourceCopiesItself;
    return reply;
}

// Handles a drop on the window outside the panel: the files go into a new archive in the panel's
// folder. The list is always read, so archive items are extracted first.
void PanelDragDrop::Compress(QDropEvent* e) {
    const auto* own = qobject_cast<const DragMimeData*>(e->mimeData());
    std::vector<UString> paths;
    if (!ReadPaths(e->mimeData(), paths)) {
        e->ignore();
        return;
    }
    const HRESULT hr = m_drop.CompressFiles(paths, PanelDrop::TargetFolder(m_view->Logic(), -1),
                                            UString(), own && own->ArchiveSourceView());
    e->setDropAction(Qt::CopyAction);
    if (hr == S_OK)
        e->accept();
    else
        e->ignore();
}

bool PanelDragDrop::WindowDragOver(QDragMoveEvent* e) {
    if (!m_view || !Acceptable(e))
        return false;
    NoteButtons(e, e->type() == QEvent::DragEnter);
    return true;
}

void PanelDragDrop::WindowDragLeave() {
    m_rightDrag = false;
}

// Over the panel but outside its views there is no item to hit, so Drop gets a null view: it aims
// at the shown folder and opens its menu at the cursor.
void PanelDragDrop::WindowDrop(QDropEvent* e, bool overPanel) {
    if (!m_view || !Acceptable(e)) {
        e->ignore();
        return;
    }
    if (overPanel)
        Drop(e, nullptr);
    else
        Compress(e);
    m_rightDrag = false;
}

bool PanelDragDrop::eventFilter(QObject* watched, QEvent* event) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
    if (!view || !m_view)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            m_pressPos = me->position().toPoint();
            // A press on empty space records no button, so moving from there starts no drag and
            // the view handles it.
            m_pressButton = view->indexAt(m_pressPos).isValid() ? me->button() : Qt::NoButton;
            break;
        }
        case QEvent::MouseButtonRelease:
            m_pressButton = Qt::NoButton;
            break;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            // Needs the recorded button still held and enough distance. With a start distance of
            // 10, a press at 50, 50 and a move to 56, 55 count 6 + 5 = 11 and start the drag.
            if ((m_pressButton == Qt::LeftButton || m_pressButton == Qt::RightButton) &&
                (me->buttons() & m_pressButton) &&
                (me->position().toPoint() - m_pressPos).manhattanLength() >=
                    QApplication::startDragDistance()) {
                const bool right = m_pressButton == Qt::RightButton;
                // Cleared first, because the release that ends the drag may not arrive here, and
                // the next move would start another one.
                m_pressButton = Qt::NoButton;
                StartDrag(right);
                return true;
            }
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so the one cast serves both kinds.
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (!Acceptable(e)) {
                ClearHighlight();
                StopAutoScroll();
                e->ignore();
                return true;
            }
            NoteButtons(e, event->type() == QEvent::DragEnter);
            const QPoint pos = e->position().toPoint();
            Highlight(view, pos);
            AutoScroll(view, pos);
            e->acceptProposedAction();
            // Returning true keeps the view's own drag handling from seeing the event and
            // answering it differently.
            return true;
        }
        case QEvent::DragLeave:
            ClearHighlight();
            StopAutoScroll();
            m_rightDrag = false;
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // Stopped before Drop, which may open a menu or run long, so the list does not scroll
            // away meanwhile. The highlight stays until Drop returns and marks the target while
            // the menu is open.
            StopAutoScroll();
            if (Acceptable(e))
                Drop(e, view);
            else
                e->ignore();
            ClearHighlight();
            m_rightDrag = false;
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
