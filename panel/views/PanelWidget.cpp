#include "panel/views/PanelWidget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProxyStyle>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "integration/Texts.h"
#include "panel/views/ItemDelegates.h"
#include "panel/views/ItemListModel.h"
#include "panel/views/PathBox.h"
#include "panel/views/QtPrompt.h"
#include "panel/views/QtText.h"
#include "ui/UiSeams.h"

namespace {

constexpr int kTickMs = 1000;
// X11 keysym of the right Ctrl key, reported as the native virtual key.
constexpr quint32 kLeftCtrlKeysym = 0xFFE3;
constexpr quint32 kRightCtrlKeysym = 0xFFE4;

// Opening an archive runs on the window thread: the cursor says so while it lasts. The
// password question and error boxes put the normal cursor back for their own time.
class WaitCursor final {
  public:
    // Override cursors form a stack, so each push needs exactly one restore. Copying is forbidden
    // because a copy would restore twice.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// Without whole-row selection only the name cell shows the selection.
class NameSelectionDelegate final : public PanelItemDelegate {
  public:
    NameSelectionDelegate(const ItemListModel* model, QObject* parent)
        : PanelItemDelegate(parent), m_model(model) {}
    bool fullRow = false;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        if (!fullRow && index.column() != m_model->NameColumn())
            o.state &= ~QStyle::State_Selected;
        PanelItemDelegate::paint(painter, o, index);
    }

  private:
    const ItemListModel* m_model;
};

// Single-click opening: the style tells the views to activate on one click.
class SingleClickStyle final : public QProxyStyle {
  public:
    bool singleClick = false;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ItemView_ActivateItemOnSingleClick)
            return singleClick ? 1 : 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

PanelWidget::PanelWidget(Panel& panel, QWidget* parent)
    : QWidget(parent), m_index(static_cast<int>(panel.Index())), m_panel(panel) {
    // From here on the panel reports its changes to this widget.
    m_panel.SetHost(this);
    setObjectName(QStringLiteral("panel%1").arg(m_panel.WindowId()));
    BuildViews();
}

PanelWidget::~PanelWidget() {
    m_timer->stop();
    // Another host may have been set in the meantime, and that one must stay.
    if (m_panel.Host() == this)
        m_panel.SetHost(nullptr);
    // The views must not ask the model for cells while the panel goes away.
    m_table->setModel(nullptr);
    m_listView->setModel(nullptr);
}

void PanelWidget::BuildViews() {
    const int id = m_panel.WindowId();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 2, 2, 0);
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("toolbar%1").arg(id + 2));
    m_up->setIcon(QIcon(QStringLiteral(":/tn/icons/up.svg")));  // sharp at any scale
    m_up->setAutoRaise(true);
    m_up->setFocusPolicy(Qt::NoFocus);
    connect(m_up, &QToolButton::clicked, this, [this] { OpenParent(); });
    m_path = new PathBox(this);
    m_path->setObjectName(QStringLiteral("path%1").arg(id + 3));
    m_path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_path, &PathBox::PathEntered, this,
            [this](const UString& path) { BindAndRefresh(path); });
    connect(m_path, &PathBox::Cancelled, this, [this] { FocusList(); });
    row->addWidget(m_up);
    row->addWidget(m_path, 1);
    layout->addLayout(row);

    m_model = new ItemListModel(m_panel.List(), this);
    m_stack = new QStackedWidget(this);
    m_listView = new QListView(m_stack);
    m_listView->setObjectName(QStringLiteral("list%1").arg(id + 1));
    m_listView->setModel(m_model);
    m_listView->setUniformItemSizes(true);
    m_listView->setResizeMode(QListView::Adjust);
    m_table = new QTableView(m_stack);
    m_table->setObjectName(QStringLiteral("list%1").arg(id + 1));
    m_table->setModel(m_model);
    m_table->setSelectionModel(m_listView->selectionModel());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // Long names that share a beginning stay apart: the middle gives way, not the end.
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setSortingEnabled(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setSectionsMovable(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setStretchLastSection(false);
    // The views use the style until they go: it is a child of this panel made after the
    // stack that holds the views, so it is deleted after them.
    m_style = new SingleClickStyle;
    m_style->setParent(this);
    m_listView->setStyle(m_style);
    m_table->setStyle(m_style);
    m_delegate = new NameSelectionDelegate(m_model, this);
    m_table->setItemDelegate(m_delegate);
    m_iconDelegate = new IconNameDelegate(this);
    m_listView->setItemDelegate(m_iconDelegate);
    m_stack->addWidget(m_listView);
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_listView), static_cast<QAbstractItemView*>(m_table)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        connect(view, &QAbstractItemView::activated, this,
                [this](const QModelIndex& index) { OpenRow(index.row()); });
        // Right click and the Menu key; Shift+F10 comes through the key filter.
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            emit ItemMenuRequested(m_index, view->viewport()->mapToGlobal(pos));
        });
    }
    QItemSelectionModel* selection = m_listView->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_syncing)
            ReadSelectionFromView();
    });
    connect(selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!m_syncing)
                    OnCurrentChanged(current.isValid() ? current.row() : -1);
            });
    QHeaderView* header = m_table->horizontalHeader();
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int section) { SortBy(static_cast<int>(m_model->ColumnId(section))); });
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowColumnMenu(pos); });
    connect(header, &QHeaderView::sectionMoved, this, [this] {
        if (!m_syncing)
            ReadHeaderLayout();
    });
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (!m_syncing)
            ReadHeaderLayout();
    });

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("status%1").arg(id + 4));
    status->setSizeGripEnabled(false);
    const int widths[] = {220, 100, 100, 0};
    for (int i = 0; i < 4; i++) {
        m_status[i] = new QLabel(status);
        m_status[i]->setObjectName(QStringLiteral("status%1part%2").arg(id + 4).arg(i));
        if (widths[i] > 0)
            m_status[i]->setFixedWidth(widths[i]);
        status->addWidget(m_status[i], widths[i] > 0 ? 0 : 1);
    }
    layout->addWidget(status);

    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { m_panel.Tick(); });
    m_timer->start();
    ListModeChanged();
}

void PanelWidget::SetViewOptions(const ViewOptions& options) {
    // Starts from the current options, so fields not set here keep their values.
    ItemListOptions o = m_panel.List().Options();
    o.showDots = options.showDots;
    o.showRealFileIcons = options.showRealFileIcons;
    o.alternativeSelection = options.alternativeSelection;
    m_panel.List().SetOptions(o);
    m_table->setShowGrid(options.showGrid);
    m_delegate->fullRow = options.fullRow;
    m_style->singleClick = options.singleClick;
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_table), static_cast<QAbstractItemView*>(m_listView)}) {
        view->setMouseTracking(options.singleClick);
        view->viewport()->update();
    }
    // In alternative mode the marks live in the list, and the view's selection is just a one-row
    // cursor.
    const auto mode = options.alternativeSelection ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection;
    m_table->setSelectionMode(mode);
    m_listView->setSelectionMode(mode);
}

void PanelWidget::ListModeChanged() {
    const int mode = static_cast<int>(m_panel.GetListMode());
    m_mode = mode < 0 || mode > 3 ? 3 : mode;
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize);
    // The icon modes give a name two lines (IconNameDelegate); the margins are the style's
    // text margins on both sides of the text and the spacing between items.
    const int lines = 2 * m_listView->fontMetrics().lineSpacing();
    const int margins = 2 * (m_listView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    m_iconDelegate->SetTextWidth(0);
    switch (m_mode) {
        case 0:
            m_listView->setViewMode(QListView::IconMode);
            m_listView->setFlow(QListView::LeftToRight);
            m_listView->setWrapping(true);
            m_listView->setIconSize(QSize(32, 32));
            m_listView->setGridSize(QSize(96, 32 + lines + 12));
            m_listView->setWordWrap(true);
            m_iconDelegate->SetTextWidth(96 - margins - 6);
            break;
        case 1:
            m_listView->setViewMode(QListView::ListMode);
            m_listView->setFlow(QListView::LeftToRight);
            m_listView->setWrapping(true);
            m_listView->setIconSize(QSize(small, small));
            m_listView->setGridSize(QSize(160, std::max(small, lines) + 6));
            m_iconDelegate->SetTextWidth(160 - small - 2 * margins - 6);
            break;
        case 2:
            m_listView->setViewMode(QListView::ListMode);
            m_listView->setFlow(QListView::TopToBottom);
            m_listView->setWrapping(true);
            m_listView->setIconSize(QSize(small, small));
            // Columns of one width: measuring every name would make every cell text.
            m_listView->setGridSize(
                QSize(m_listView->fontMetrics().averageCharWidth() * 28 + small + 8,
                      std::max(small, m_listView->fontMetrics().height()) + 4));
            break;
        default:
            break;
    }
    const bool hadFocus = CurrentView() && CurrentView()->hasFocus();
    m_stack->setCurrentWidget(m_mode == 3 ? static_cast<QWidget*>(m_table) : m_listView);
    m_listView->setModelColumn(m_model->NameColumn());
    ApplyListStateToView();
    if (hadFocus)
        FocusList();
}

QAbstractItemView* PanelWidget::CurrentView() const {
    return m_mode == 3 ? static_cast<QAbstractItemView*>(m_table) : m_listView;
}

void PanelWidget::FocusList() {
    // A disabled panel must not pull the focus to itself.
    if (isEnabled())
        CurrentView()->setFocus(Qt::OtherFocusReason);
}

void PanelWidget::FocusPathBox() {
    m_path->setFocus(Qt::ShortcutFocusReason);
    if (QLineEdit* edit = m_path->lineEdit())
        edit->selectAll();
}

void PanelWidget::OpenPathList() {
    m_path->setFocus(Qt::OtherFocusReason);
    m_path->showPopup();
}

// IPanelHost: the panel rebuilt its rows or showed another path.
void PanelWidget::PathShown(const UString& path) {
    std::vector<UString> archives;
    // The path box gets the virtual path of each open archive level along with the current path.
    for (const ArchiveLevel& level : m_panel.Levels()) archives.push_back(level.virtualPath);
    m_path->SetCurrentPath(path, std::move(archives));
    // A note belongs to the folder it was set in, so StatusNote has to be called after the new
    // path is shown, not before.
    m_note.clear();
    emit PathChanged();
}

void PanelWidget::ListRebuilt() {
    m_syncing = true;
    m_model->Reset();
    m_syncing = false;
    m_listView->setModelColumn(m_model->NameColumn());
    ApplyColumnWidths();
    ApplyListStateToView();
    if (m_renameEdit)
        PlaceRenameEditor();
}

void PanelWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fonts are final only once the window is on its screen.
    if (!m_widthsShown) {
        // The widths set earlier were scaled with a font that could still change, so they are
        // computed again, on the first show only.
        m_widthsShown = true;
        ApplyColumnWidths();
    }
}

void PanelWidget::ShowError(HRESULT result) {
    // Neither success nor a cancelled operation is reported as an error.
    if (result == E_ABORT || result == S_OK)
        return;
    ShowErrorText(ErrorTextForResult(result));
}

void PanelWidget::ShowErrorText(const UString& text) {
    // A prompt that has already been set is used; otherwise one is made on the first error and
    // kept for later ones.
    if (!m_prompt) {
        m_ownPrompt = std::make_unique<QtPrompt>(window());
        m_prompt = m_ownPrompt.get();
    }
    // Lies on top of a wait cursor that may be active; the restore below brings that one back.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    (void)m_prompt->Box(text, u"Velmora", kMbOk | kMbIconError);
    QApplication::restoreOverrideCursor();
}

// Column widths are kept in the units of the saved column sets, where 100 fits a date and
// time; fonts larger than that are given proportionally wider columns. The factor is at
// least 1, so converting back restores the kept width exactly.
double PanelWidget::WidthScale() const {
    const int sample =
        m_table->fontMetrics().horizontalAdvance(QStringLiteral("2026-12-22 00:00")) + 14;
    // If the sample is 150 pixels wide, the factor is 1.5: a kept width of 101 is shown as 152
    // pixels, and 152 / 1.5 rounds back to 101.
    return std::max(1.0, sample / 100.0);
}

void PanelWidget::ApplyColumnWidths() {
    // The flag is a plain bool and not a counter. This method clears it at the end, so a caller
    // that still needs it set has to set it again.
    m_syncing = true;
    const double scale = WidthScale();
    const auto& columns = m_model->Columns();
    for (size_t i = 0; i < columns.size(); i++) {
        // A column without a positive width gets the default of 100 units.
        const int width = columns[i].width > 0 ? columns[i].width : 100;
        m_table->horizontalHeader()->resizeSection(static_cast<int>(i),
                                                   static_cast<int>(std::lround(width * scale)));
    }
    m_syncing = false;
}

// Copies the list's selection flags and focus into the views' selection model.
void PanelWidget::ApplyListStateToView() {
    if (!m_model)
        return;
    m_syncing = true;
    const ItemList& list = m_panel.List();
    QItemSelectionModel* sel = m_listView->selectionModel();
    const int columns = std::max(1, m_model->columnCount());
    QItemSelection selection;
    // In alternative mode the marks are painted through the background role, so no flags are
    // copied into the selection.
    if (!list.Options().alternativeSelection) {
        int start = -1;
        const int rows = static_cast<int>(list.RowCount());
        // Joins neighbouring selected rows into ranges and runs one step past the last row to
        // close an open one. With 5 rows and rows 1, 2 and 4 selected, step 3 closes the range 1
        // to 2 and step 5 closes 4 to 4.
        for (int r = 0; r <= rows; r++) {
            const int32_t item = r < rows ? list.RowItem(static_cast<size_t>(r)) : -1;
            const bool on = r < rows && item >= 0 && list.IsSelected(static_cast<uint32_t>(item));
            if (on && start < 0)
                start = r;
            if (!on && start >= 0) {
                selection.select(m_model->index(start, 0), m_model->index(r - 1, columns - 1));
                start = -1;
            }
        }
    }
    const int focus = list.FocusedRow();
    // The list view can show only its own model column, so the current cell must lie in the name
    // column there.
    const QModelIndex current =
        focus >= 0 ? m_model->index(focus, m_mode == 3 ? 0 : m_model->NameColumn()) : QModelIndex();
    // The current cell moves without touching the selection, which the next call then replaces as
    // a whole.
    sel->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    sel->select(selection, QItemSelectionModel::ClearAndSelect);
    if (current.isValid()) {
        if (list.Options().alternativeSelection)
            sel->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        CurrentView()->scrollTo(current);
    }
    m_syncing = false;
    // The marks are not part of the selection model, so the views must be told separately to paint
    // them again.
    m_model->MarksChanged();
    RefreshStatus();
}

// Replaces all of the list's flags with the rows selected in the views. In alternative mode it
// does nothing, because the highlight there is only the cursor and would wipe out the marks.
void PanelWidget::ReadSelectionFromView() {
    ItemList& list = m_panel.List();
    if (list.Options().alternativeSelection)
        return;
    list.SelectAll(false);
    for (const QItemSelectionRange& range : m_listView->selectionModel()->selection()) {
        // Only the rows of a range count. Rows without an item may be highlighted but have no flag
        // to set.
        for (int r = range.top(); r <= range.bottom(); r++) {
            const int32_t item = list.RowItem(static_cast<size_t>(r));
            if (item >= 0)
                list.SetSelected(static_cast<uint32_t>(item), true);
        }
    }
    RefreshStatus();
}

// A row of -1 means no focus. In alternative mode the highlight follows the focus; the selection
// change this causes ends in ReadSelectionFromView, which returns at once in that mode.
void PanelWidget::OnCurrentChanged(int row) {
    m_panel.List().SetFocusedRow(row);
    if (m_panel.List().Options().alternativeSelection)
        m_listView->selectionModel()->select(
            m_model->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    RefreshStatus();
}

void PanelWidget::RefreshStatus() {
    std::array<UString, 4> texts = m_panel.List().StatusTexts();
    // A note (why the panel moved) takes the wide last part until the next folder.
    if (!m_note.empty())
        texts[3] = m_note;
    for (int i = 0; i < 4; i++) m_status[i]->setText(Q(texts[i]));
}

void PanelWidget::ReadHeaderLayout() {
    QHeaderView* header = m_table->horizontalHeader();
    std::vector<std::pair<PROPID, int32_t>> layout;
    for (int visual = 0; visual < header->count(); visual++) {
        // Columns are stored in the order seen on screen, while the model knows them by logical
        // number: after the third column is dragged to the front, visual position 0 gives logical
        // 2.
        const int logical = header->logicalIndex(visual);
        layout.emplace_back(
            m_model->ColumnId(logical),
            static_cast<int32_t>(std::lround(header->sectionSize(logical) / WidthScale())));
    }
    m_panel.List().SetVisibleLayout(layout);
}

void PanelWidget::ShowColumnMenu(const QPoint& pos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("columnMenu"));
    const auto& props = m_panel.List().Properties();
    for (size_t i = 0; i < props.size(); i++) {
        QAction* a = menu.addAction(Q(props[i].title));
        a->setCheckable(true);
        a->setChecked(props[i].visible);
        a->setData(static_cast<int>(i));
        // The first property can't be hidden; its entry is shown but disabled.
        a->setEnabled(i != 0);
    }
    QAction* chosen = menu.exec(m_table->horizontalHeader()->mapToGlobal(pos));
    if (!chosen)
        return;
    // Stores the order and widths on screen first, because the rebuild below sets the header from
    // what the list holds.
    ReadHeaderLayout();
    m_panel.List().ToggleColumn(static_cast<size_t>(chosen->data().toInt()));
    ListRebuilt();
}

void PanelWidget::Resorted() {
    m_model->Resorted();
    // Flags and focus belong to items, and the items now stand in other rows, so the views'
    // selection has to be made anew.
    ApplyListStateToView();
}

void PanelWidget::CellsChanged() {
    // Rows and columns are the same and only their contents differ, so selection and scroll
    // position stay. Without a list of roles the signal covers icons and colours as well as text.
    if (m_model->rowCount() > 0)
        emit m_model->dataChanged(m_model->index(0, 0), m_model->index(m_model->rowCount() - 1,
                                                                       m_model->columnCount() - 1));
    RefreshStatus();
}

void PanelWidget::OpenRow(int row) {
    const ItemList& list = m_panel.List();
    if (row < 0 || static_cast<size_t>(row) >= list.RowCount())
        return;
    // The focus is set before opening, so that a handler finds the opened row as the list's
    // focused one.
    m_panel.List().SetFocusedRow(row);
    // A handler that has been set takes over completely; the panel then opens nothing itself.
    if (m_openHandler) {
        m_openHandler(list.RowItem(static_cast<size_t>(row)));
        return;
    }
    WaitCursor wait;
    (void)m_panel.OpenItem(list.RowItem(static_cast<size_t>(row)), true, UStringView());
}

void PanelWidget::RefreshKeepingSelection(bool showError) {
    // The result is shown only if the caller asks for it; the refreshes around drag and drop pass
    // false and stay silent.
    const HRESULT hr = m_panel.RefreshKeepingSelection();
    if (showError && Failed(hr))
        ShowError(hr);
}

void PanelWidget::BindAndRefresh(const UString& path) {
    {
        // The block ends the wait cursor before the focus moves to the list.
        WaitCursor wait;
        (void)m_panel.BindToTypedPath(path);
    }
    FocusList();
}

void PanelWidget::StatusNote(const UString& text) {
    m_note = text;
    RefreshStatus();
}

QString PanelWidget::StatusNote() const {
    return Q(m_note);
}

void PanelWidget::Release() {
    // Stops the periodic Tick calls before the columns are saved; the destructor stops the timer
    // too but saves nothing.
    m_timer->stop();
    m_panel.List().SaveColumns();
}

// Returns true when the key is used up, so the view never sees it. Ctrl and Shift alone are noted
// and passed on; then come Home and End, range marking, and last the handler set from outside.
bool PanelWidget::HandleKey(QKeyEvent* event) {
    if (event->key() == Qt::Key_Control) {
        // Synthesised presses carry no key symbol; they leave the side as it was.
        if (event->nativeVirtualKey() == kRightCtrlKeysym)
            m_rightCtrl = true;
        else if (event->nativeVirtualKey() == kLeftCtrlKeysym)
            m_rightCtrl = false;
        return false;
    }
    if (event->key() == Qt::Key_Shift) {
        // Fixes the start of a range at the press of Shift, before a cursor key moves the focus.
        m_panel.List().StartRangeMarking();
        return false;
    }
    // Home and End go to the first and last item in every mode, as in the list modes,
    // not to the first and last column of the details table; the focus, the highlight and
    // the list's focused item all move there, and the row is scrolled fully into view.
    const bool altShift =
        m_panel.List().Options().alternativeSelection && event->modifiers() == Qt::ShiftModifier;
    // Shift with Home or End in alternative mode is left to the range marking further down.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && CurrentView() == m_table &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && !altShift) {
        const int rows = m_model->rowCount();
        if (rows > 0) {
            const int row = event->key() == Qt::Key_Home ? 0 : rows - 1;
            const QModelIndex target = m_model->index(row, 0);
            QItemSelectionModel* sel = m_table->selectionModel();
            const QModelIndex from = sel->currentIndex();
            // Shift selects from the current row to the target: with 10 rows and the current row
            // 4, End selects rows 4 to 9. The current cell then moves without an update, which
            // keeps the range.
            if (event->modifiers() == Qt::ShiftModifier && from.isValid()) {
                const QItemSelection range(
                    m_model->index(std::min(from.row(), row), 0),
                    m_model->index(std::max(from.row(), row), m_model->columnCount() - 1));
                sel->select(range, QItemSelectionModel::ClearAndSelect);
                sel->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
            } else {
                sel->setCurrentIndex(
                    target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            m_table->scrollTo(target, QAbstractItemView::EnsureVisible);
        }
        return true;
    }
    const bool cursor = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                        event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
                        event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                        event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    if (cursor && event->modifiers() == Qt::ShiftModifier &&
        m_panel.List().Options().alternativeSelection) {
        // Range marking: the view moves the focus, the list marks the range.
        QKeyEvent plain(QEvent::KeyPress, event->key(), Qt::NoModifier);
        // The copy without Shift passes through this filter again but can't enter this branch a
        // second time. By the time the call returns, currentChanged has set the list's focused
        // row, up to which the next line marks; the views are brought into line last.
        QApplication::sendEvent(CurrentView(), &plain);
        m_panel.List().ExtendRangeMarking();
        ApplyListStateToView();
        return true;
    }
    return m_keyHandler && m_keyHandler(m_index, event, m_rightCtrl);
}

bool PanelWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == m_table || watched == m_listView)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys the rename editor leaves (F keys, arrows) reach the list through it: while
        // the editor is open they do nothing, so no command acts on the list.
        if (m_renameEdit)
            return true;
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            auto* view = static_cast<QAbstractItemView*>(watched);
            const QRect r = view->visualRect(view->currentIndex());
            emit ItemMenuRequested(
                m_index, view->viewport()->mapToGlobal(r.isValid() ? r.center() : QPoint(0, 0)));
            return true;
        }
        if (HandleKey(key))
            return true;
    } else if (event->type() == QEvent::KeyRelease &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control) {
        m_rightCtrl = false;
    } else if (event->type() == QEvent::FocusIn && (watched == m_table || watched == m_listView)) {
        emit Focused(m_index);
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// What ends in-place renaming: Enter and Tab commit, Esc cancels, and focus that moves
// elsewhere in the window commits. Enter and Tab are taken here, so the list never sees
// them: an Enter there would also open the item. A window that loses activation or a
// popup menu leaves the editor open.
class RenameKeys final : public QObject {
  public:
    RenameKeys(QObject* parent, std::function<void(bool commit, bool refocus)> end)
        : QObject(parent), m_end(std::move(end)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Escape) {
                m_end(false, true);
                return true;
            }
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                key == Qt::Key_Backtab) {
                m_end(true, true);
                return true;
            }
        }
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                m_end(true, false);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void(bool, bool)> m_end;
};

}  // namespace

void PanelWidget::StartRename(RenameDone done) {
    ItemList& list = m_panel.List();
    const int32_t row = list.FocusedRow();
    if (row < 0 || size_t(row) >= list.RowCount())
        return;
    const int32_t item = list.RowItem(size_t(row));
    if (item < 0)
        return;
    if (m_renameEdit)
        m_renameEnd(false, false);
    auto* edit = new QLineEdit(CurrentView()->viewport());
    edit->setObjectName(QStringLiteral("renameEditor"));
    const QString name = Q(list.ItemName(uint32_t(item)));
    edit->setText(name);
    // The name without its extension is selected, as file managers do.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    edit->setSelection(0, dot > 0 && !list.IsFolderItem(uint32_t(item)) ? dot : name.size());
    m_renameEdit = edit;
    m_renameTarget = m_panel.IdentityOf(item);
    // The edited item is found again by its identity when the edit ends: the list may
    // have been reloaded meanwhile, and rows and indexes may have moved.
    m_renameEnd = [this, edit, name, done](bool commit, bool refocus) {
        if (m_renameEdit != edit)
            return;
        m_renameEdit = nullptr;
        const QString text = edit->text();
        const PanelItemIdentity target = m_renameTarget;
        edit->hide();
        edit->deleteLater();
        if (refocus)
            FocusList();
        if (!commit || text == name)
            return;
        // The list is rebuilt after the editor has gone.
        QTimer::singleShot(0, this, [this, done, target, text = FromQ(text)] {
            const int32_t current = m_panel.FindItem(target);
            if (current >= 0)
                (void)done(current, text);
        });
    };
    PlaceRenameEditor();
    if (m_renameEdit != edit)
        return;
    edit->installEventFilter(new RenameKeys(edit, m_renameEnd));
    edit->show();
    edit->setFocus();
}

// Puts the editor over the edited item's name; an item that is no longer listed ends
// the edit without a rename.
void PanelWidget::PlaceRenameEditor() {
    const int32_t item = m_panel.FindItem(m_renameTarget);
    const int32_t row = item >= 0 ? m_panel.List().RowOfItem(item) : -1;
    if (row < 0) {
        m_renameEnd(false, true);
        return;
    }
    QAbstractItemView* view = CurrentView();
    const QModelIndex index = m_model->index(row, view == m_table ? m_model->NameColumn() : 0);
    view->scrollTo(index);
    QRect rect = view->visualRect(index);
    rect.setWidth(std::max(rect.width(), 160));
    m_renameEdit->setGeometry(rect);
}

void PanelWidget::OperationRunning(bool running) {
    // A rebuild while the operation ran was shown only now: focus and marks again.
    if (m_model->SetFrozen(running))
        ListRebuilt();
}
