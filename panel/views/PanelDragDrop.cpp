/*
 * Carries items out of a panel and takes files in, driven by an event filter on the viewports of
 * both views. A press followed by enough movement starts a drag, whose data object can put off
 * making its file list until a target reads it. Incoming drags are tested by Enter, and Drop then
 * picks the target, the paths and the operation before it calls the drop service. A drop from an
 * archive panel of the same program can skip the file list and extract straight into the target.
 */
#include "panel/views/PanelDragDrop.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include "fs/FileNames.h"
#include "integration/Texts.h"
#include "panel/views/PanelWidget.h"
#include "panel/views/QtText.h"
#include "ui/UiSeams.h"
#include "ui/views/TranslateDialog.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

QList<QUrl> UrlsOf(const std::vector<UString>& paths) {
    QList<QUrl> urls;
    for (const UString& p : paths) urls << QUrl::fromLocalFile(Q(p));
    return urls;
}

UString Text(uint32_t id) {
    return Texts().Text(id);
}

}  // namespace

DragMimeData::DragMimeData(Extract extract, bool rightButton)
    : m_extract(std::move(extract)), m_right(rightButton) {}

QStringList DragMimeData::formats() const {
    return {kUriList};
}

// Answered without asking for the data, so a target that merely tests the format does not start an
// extraction.
bool DragMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriList;
}

// Runs the extraction at most once. The flag is set before the call, so a repeated request returns
// the same result; after a failure that is an empty list.
void DragMimeData::Produce() const {
    if (m_requested)
        return;
    m_requested = true;
    QList<QUrl> urls;
    if (m_extract && m_extract(urls))
        m_urls = urls;
}

QVariant DragMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType != kUriList)
        return QVariant();
    Produce();
    // QMimeData::data asks for bytes and urls() for a list, so both forms are made from the same
    // URLs.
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
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(view->DetailsView()),
                                 static_cast<QAbstractItemView*>(view->IconsView())}) {
        if (!v)
            continue;
        v->setAcceptDrops(true);
        v->viewport()->setAcceptDrops(true);
        // Mouse and drag events of a scroll area arrive at its viewport, not at the view itself.
        v->viewport()->installEventFilter(this);
    }
}

// Items on disk give a ready list of paths and leave temp empty. Items of an archive get a
// temporary folder and a function that fills it on request. Other folders, an empty selection and
// a right-button drag out of an archive give null.
std::unique_ptr<DragMimeData> PanelDragDrop::MakeDragData(bool rightButton,
                                                          std::shared_ptr<TempFolder>& temp) {
    Panel& panel = m_view->Logic();
    const std::vector<uint32_t> items = panel.List().OperatedIndices();
    if (items.empty() || !panel.Folder())
        return nullptr;
    if (panel.Levels().empty() && panel.List().Kind() == FolderKind::FS) {
        std::vector<UString> paths;
        for (uint32_t i : items)
            paths.push_back(panel.CurrentPath() + panel.List().ItemRelativeName(i));
        QList<QUrl> urls = UrlsOf(paths);
        return std::make_unique<DragMimeData>(
            [urls](QList<QUrl>& out) {
                // The files already exist, so the list is handed out as it was at the start of the
                // drag.
                out = urls;
                return true;
            },
            rightButton);
    }
    if (panel.Levels().empty() || rightButton)
        return nullptr;  // a right-button drag of archive items does not start
    temp = std::make_shared<TempFolder>();
    if (!temp->Create(u"tnE")) {
        temp.reset();
        (void)ShowBox(m_view, QStringLiteral("Can't create temp folder"), QStringLiteral("Velmora"),
                      kMbIconError);
        return nullptr;
    }
    // These paths are fixed before anything is extracted and are handed out afterwards, so the
    // extraction has to write the items under the same names.
    std::vector<UString> paths;
    for (uint32_t i : items)
        paths.push_back(temp->GetPath() + u"/" + MakeValidFileName(panel.List().ItemName(i)));
    QPointer<PanelWidget> view = m_view;
    PanelDrop* drop = &m_drop;
    // Held weakly, so that the data object does not keep the folder alive after StartDrag has let
    // go of it. A request that comes later finds no folder and fails.
    std::weak_ptr<TempFolder> weak = temp;
    auto data = std::make_unique<DragMimeData>(
        [view, drop, weak, items, paths](QList<QUrl>& out) {
            auto folder = weak.lock();
            if (!view || !folder)
                return false;
            if (drop->ExtractItems(view->Logic(), items, folder->GetPath() + u"/") != S_OK)
                return false;
            out = UrlsOf(paths);
            return true;
        },
        false);
    // Lets Drop recognise the source and take the items without the temporary folder.
    data->SetArchiveSource(m_view, items);
    return data;
}

void PanelDragDrop::StartDrag(bool rightButton) {
    std::shared_ptr<TempFolder> temp;
    std::unique_ptr<DragMimeData> data = MakeDragData(rightButton, temp);
    if (!data)
        return;
    QAbstractItemView* v = m_view->CurrentView();
    auto* drag = new QDrag(v->viewport());
    // The drag object takes ownership of the data.
    drag->setMimeData(data.release());
    // exec returns when the drag is over and handles events meanwhile; the flag makes Enter refuse
    // this panel for that time.
    m_dragging = true;
    (void)drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    m_dragging = false;
    temp.reset();  // the extracted copies go with the drag
    // The target may have moved the files away, so the list is read again. The pointer is tested
    // because the view could have gone during the drag.
    if (m_view)
        m_view->RefreshKeepingSelection(false);
}

// Returns -1 for empty space, a file or a row without an item; the drop then concerns the folder
// or archive shown.
int32_t PanelDragDrop::FolderItemAt(QAbstractItemView* view, const QPoint& pos) const {
    const QModelIndex index = view->indexAt(pos);
    const ItemList& list = m_view->Logic().List();
    if (!index.isValid() || size_t(index.row()) >= list.RowCount())
        return -1;
    const int32_t item = list.RowItem(size_t(index.row()));
    return item >= 0 && list.IsFolderItem(uint32_t(item)) ? item : -1;
}

// Decides for enter, move and drop alike, so the cursor shown during the drag agrees with what the
// drop will do.
bool PanelDragDrop::Enter(QDropEvent* e, QAbstractItemView* view) {
    const QMimeData* mime = e->mimeData();
    // The panel that started the drag is no target for it.
    if (m_dragging || !mime || !(mime->hasFormat(kUriList) || mime->hasText()))
        return false;
    (void)view;
    return true;
}

void PanelDragDrop::Drop(QDropEvent* e, QAbstractItemView* view) {
    Panel& panel = m_view->Logic();
    const QMimeData* mime = e->mimeData();
    const int32_t sub = FolderItemAt(view, e->position().toPoint());
    const UString target = PanelDrop::TargetFolder(panel, sub);
    // The cast succeeds only for a drag started in this process, since another program's data
    // arrives as a different class.
    const auto* own = qobject_cast<const DragMimeData*>(mime);
    // Archive items dragged from a panel of this program go straight into a disk folder:
    // their list is not asked for, so nothing is extracted to a temporary folder first.
    const bool direct = own && own->ArchiveSourceView() && !own->Requested() && !target.empty();
    size_t nonLocal = 0;
    std::vector<UString> paths;
    if (!direct) {
        // Reading the data is what makes an archive drag extract, so this must stay inside the
        // branch for drops that are not direct.
        if (mime->hasFormat(kUriList)) {
            const QByteArray bytes = mime->data(kUriList);
            paths =
                ParseUriList(std::string_view(bytes.constData(), size_t(bytes.size())), nonLocal);
        } else {
            const QByteArray bytes = mime->text().toUtf8();
            paths = ParsePlainPaths(std::string_view(bytes.constData(), size_t(bytes.size())),
                                    nonLocal);
        }
        // Nothing usable was dropped. A message appears only if there were entries, but not local
        // ones.
        if (paths.empty()) {
            if (nonLocal > 0)
                m_drop.RefuseNonLocal();
            e->ignore();
            return;
        }
    }
    // The flag kept since the start of the drag also counts, in case the event no longer reports
    // the button as held.
    const bool right = (e->buttons() & Qt::RightButton) || (own && own->RightButton());
    const Qt::DropActions possible = e->possibleActions();
    const Qt::KeyboardModifiers keys = e->modifiers();
    // The volume is compared only when there are paths and a target folder; a direct drop has no
    // paths.
    DropOp op =
        ChooseDropOp(keys & Qt::ControlModifier, keys & Qt::ShiftModifier, keys & Qt::AltModifier,
                     possible & Qt::CopyAction, possible & Qt::MoveAction,
                     !direct && !target.empty() && OnSameVolume(paths, target));
    // The choice in the menu replaces the operation worked out from the keys.
    if (right) {
        QMenu menu(view);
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
        // Closing the menu without a choice counts as cancel and ends as DropOp::None below.
        QAction* chosen = menu.exec(view->viewport()->mapToGlobal(e->position().toPoint()));
        const int id = chosen ? chosen->data().toInt() : kDropMenuCancel;
        op = id == kDropMenuCopy || id == kDropMenuToArchive ? DropOp::Copy
             : id == kDropMenuMove                           ? DropOp::Move
                                                             : DropOp::None;
    }
    if (op == DropOp::None) {
        e->ignore();
        return;
    }
    HRESULT hr;
    if (direct) {
        // Taken out of an archive: always a copy.
        hr = m_drop.ExtractItems(own->ArchiveSourceView()->Logic(), own->ArchiveItems(), target);
        // Keeps the action reported to the source from being a move, even if Shift was held.
        op = DropOp::Copy;
        m_view->RefreshKeepingSelection(false);
    } else {
        hr = m_drop.DropFiles(panel, sub, paths, op);
    }
    // The source learns the outcome from this action, so it has to name what was really done; a
    // failed drop is ignored instead of accepted.
    e->setDropAction(op == DropOp::Move ? Qt::MoveAction : Qt::CopyAction);
    if (hr == S_OK)
        e->accept();
    else
        e->ignore();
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
            // A press on empty space is not remembered, so moving from there starts no drag and is
            // left to the view.
            m_pressButton = view->indexAt(m_pressPos).isValid() ? me->button() : Qt::NoButton;
            break;
        }
        case QEvent::MouseButtonRelease:
            m_pressButton = Qt::NoButton;
            break;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            // The distance adds both directions: with a threshold of 10, a movement of 6 across
            // and 4 down is enough.
            if ((m_pressButton == Qt::LeftButton || m_pressButton == Qt::RightButton) &&
                (me->buttons() & m_pressButton) &&
                (me->position().toPoint() - m_pressPos).manhattanLength() >=
                    QApplication::startDragDistance()) {
                const bool right = m_pressButton == Qt::RightButton;
                // Cleared before the drag, because the release may go to the drag and never reach
                // this filter; the next movement would then start a second one.
                m_pressButton = Qt::NoButton;
                StartDrag(right);
                return true;
            }
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDropEvent*>(event);
            // Accepting each move keeps the drop possible; an ignored one shows the target as
            // refusing.
            if (Enter(e, view))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (Enter(e, view))
                Drop(e, view);
            else
                e->ignore();
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
