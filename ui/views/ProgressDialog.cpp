/*
 * Shows a running job's figures, bar and messages, and leaves the decisions to the core. Timer
 * ticks, button clicks and close requests go to the core, which answers through the view methods;
 * those find labels and buttons by number in m_items. The first show translates the texts, hands
 * the view to the core and only then starts the timer. After that the window closes through
 * CloseDialog, since Esc and the close button merely ask the core.
 */
#include "ui/views/ProgressDialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/DialogIds.h"
#include "ui/ProgressDialogCore.h"
#include "ui/views/QtText.h"
#include "ui/views/TranslateDialog.h"

namespace {

// The big icons a progress dialog may be given, by resource number; other numbers keep the
// default icon.
QIcon ResourceIcon(int id) {
    switch (id) {
        case 1:
            return QIcon(QStringLiteral(":/tn/icons/velmora.svg"));
        default:
            return {};
    }
}

}  // namespace

ProgressDialog::ProgressDialog(ProgressDialogCore& core, QWidget* parent, QWidget* mainWindow)
    : QDialog(parent), m_core(core), m_mainWindow(mainWindow) {
    setWindowTitle(QStringLiteral("Progress"));
    auto* top = new QVBoxLayout(this);

    auto* grid = new QGridLayout;
    struct Row {
        int labelId;
        const char* label;
        int valueId;
    };
    const Row left[] = {{3900, "Elapsed time:", 120},
                        {3901, "Remaining time:", 121},
                        {1032, "Files", 111},
                        {0, "", 112},
                        {3906, "Errors:", 126}};
    const Row right[] = {{3902, "Total size:", 122},
                         {3903, "Speed:", 123},
                         {3904, "Processed:", 124},
                         {1008, "Compressed size", 110},
                         {3905, "Compression ratio:", 125}};
    // Each side takes two grid columns, caption then value: the right side's "Speed:" row puts its
    // caption in column 2 and its value in column 3. A labelId of 0 means no caption, so value 112
    // stands alone in column 1 under the "Files" value.
    for (int r = 0; r < 5; r++) {
        for (int side = 0; side < 2; side++) {
            const Row& row = side == 0 ? left[r] : right[r];
            if (row.labelId) {
                QLabel* l = AddLabel(row.labelId, row.label);
                // These two captions come without a colon, so "Files" becomes "Files:". showEvent
                // names the same two ids when it translates; keep both places in step.
                if (row.labelId == 1008 || row.labelId == 1032) {
                    l->setProperty("tnColon", true);
                    l->setText(l->text() + QLatin1Char(':'));
                }
                grid->addWidget(l, r, side * 2);
            }
            QLabel* v = AddLabel(row.valueId, "");
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(v, r, side * 2 + 1);
        }
    }
    top->addLayout(grid);

    QLabel* status = AddLabel(103, "");
    top->addWidget(status);
    QLabel* path = AddLabel(102, "");
    // Reserves two text lines, so the layout does not jump when a path wraps or is empty.
    path->setMinimumHeight(path->fontMetrics().lineSpacing() * 2);
    top->addWidget(path);

    m_bar = new QProgressBar(this);
    SetTnId(m_bar, ProgressIds::Bar, false);
    m_bar->setTextVisible(false);
    // An empty range would make the bar a moving busy indicator; while the total is
    // undefined the bar stands still at its start.
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    m_items[100] = m_bar;
    top->addWidget(m_bar);

    m_list = new QTreeWidget(this);
    SetTnId(m_list, ProgressIds::List, false);
    m_list->setColumnCount(2);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setUniformRowHeights(true);
    m_list->setColumnWidth(0, 40);
    m_list->setColumnWidth(1, 460);
    m_list->installEventFilter(this);
    m_items[101] = m_list;
    top->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_background = new QPushButton(QStringLiteral("&Background"), this);
    m_pause = new QPushButton(QStringLiteral("&Pause"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    SetTnId(m_background, ProgressIds::Background);
    SetTnId(m_pause, ProgressIds::Pause);
    SetTnId(m_cancel, kIdCancel);
    m_items[444] = m_background;
    m_items[446] = m_pause;
    m_items[2] = m_cancel;
    // Enter means Background while the job runs; ShowFinishedButtons moves the default to the
    // cancel button.
    m_background->setDefault(true);
    m_background->setAutoDefault(true);
    buttons->addWidget(m_background);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);
    m_list->setMinimumHeight(static_cast<int>(m_cancel->sizeHint().height() * 1.75));

    connect(m_background, &QPushButton::clicked, this, [this] { m_core.OnBackgroundClicked(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { m_core.OnPauseClicked(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_core.OnCancelClicked(); });

    m_timer = new QTimer(this);
    // Five ticks a second. The timer is only prepared here; showEvent starts it after OnInit.
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, &ProgressDialog::Tick);
    resize(560, 300);
}

// The core is held by reference and must outlive the dialog; it is told here that its view is
// going.
ProgressDialog::~ProgressDialog() {
    m_core.DetachView();
}

// Creates a label owned by the dialog and registers it under its id. Ids must be unique, as a
// second label with the same id would replace the first in m_items.
QLabel* ProgressDialog::AddLabel(int id, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    SetTnId(l, id, *text != 0);
    m_items[id] = l;
    return l;
}

void ProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, but the core must get its OnInit and the timer its
    // start only once.
    if (m_initialised)
        return;
    m_initialised = true;
    // Translation comes before OnInit because the core receives the button texts as they stand on
    // the buttons then.
    TranslateDialog(this, 97);
    TranslateDialogWithColon(this, {1008, 1032});
    if (m_core.iconId != 0) {
        const QIcon icon = ResourceIcon(m_core.iconId);
        if (!icon.isNull())
            setWindowIcon(icon);
    }
    FitIntoScreen(this);
    // OnInit signals the worker that the window exists; it must run even when
    // anything before it failed, so that the worker's hand-shake cannot block.
    m_core.OnInit(this, FromQ(m_background->text()), FromQ(m_pause->text()));
    m_timer->start();
}

void ProgressDialog::Tick() {
    m_core.OnTimer();
}

void ProgressDialog::reject() {
    // Esc and the window's close button ask the same question as Cancel.
    if (m_closing)
        QDialog::reject();
    else
        m_core.OnCancelClicked();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        QDialog::closeEvent(event);
        return;
    }
    // Without ignore() the window would close at once, before the core has decided.
    event->ignore();
    m_core.OnCancelClicked();
}

void ProgressDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // At least 1, so the divisions below cannot divide by zero.
    const int avg = qMax(1, fontMetrics().averageCharWidth());
    const int client = width() - 2 * layout()->contentsMargins().left();
    // Turns pixels into character counts, for four lines' worth and for one. With 540 usable
    // pixels and an average width of 9, the core gets 240 and 60.
    m_core.FitPathChars(static_cast<size_t>(client * 4 / avg), static_cast<size_t>(client / avg));
}

// Handles Ctrl+A, Ctrl+C and Ctrl+Insert before the list sees them; returning true stops the
// list's own copy, which takes just the current cell. Only the Ctrl bit is tested, so extra
// modifiers such as Shift do not matter.
bool ProgressDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        if (ctrl && key->key() == Qt::Key_A) {
            m_list->selectAll();
            return true;
        }
        if (ctrl && (key->key() == Qt::Key_C || key->key() == Qt::Key_Insert)) {
            CopyMessages();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Collects row indexes from top to bottom, so the order of selecting has no effect. With nothing
// selected the core gets an empty vector.
void ProgressDialog::CopyMessages() {
    std::vector<size_t> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); i++)
        if (m_list->topLevelItem(i)->isSelected())
            rows.push_back(static_cast<size_t>(i));
    QGuiApplication::clipboard()->setText(ToQ(m_core.CopyMessageLines(rows)));
}

void ProgressDialog::SetCaption(const UString& text) {
    setWindowTitle(ToQ(text));
}

// An unknown id is ignored, and so is the id of the bar or the list, which are neither label nor
// button.
void ProgressDialog::SetItemText(int id, const UString& text) {
    auto it = m_items.find(id);
    if (it == m_items.end())
        return;
    if (auto* l = qobject_cast<QLabel*>(it->second))
        l->setText(ToQ(text));
    else if (auto* b = qobject_cast<QPushButton*>(it->second))
        b->setText(ToQ(text));
}

void ProgressDialog::ShowItem(int id, bool show) {
    auto it = m_items.find(id);
    if (it != m_items.end())
        it->second->setVisible(show);
}

void ProgressDialog::SetBarRange(int max) {
    // A max of 0 or less becomes 1, which keeps the bar out of its busy state.
    m_bar->setRange(0, std::max(1, max));
}

// QProgressBar ignores a value outside its range, so a larger range must be set before the
// position.
void ProgressDialog::SetBarPos(int pos) {
    m_bar->setValue(pos);
}

void ProgressDialog::ShowMessages() {
    m_list->setVisible(true);
}

// Appends the rows in one call, and the list takes ownership of the items. Rows are added at the
// end, which keeps the indexes used by CopyMessages stable.
void ProgressDialog::AddMessageRows(const std::vector<MessageRow>& rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const MessageRow& r : rows)
        items.append(new QTreeWidgetItem(QStringList{ToQ(r.number), ToQ(r.line)}));
    m_list->addTopLevelItems(items);
}

void ProgressDialog::FitMessageColumns() {
    m_list->resizeColumnToContents(0);
    m_list->resizeColumnToContents(1);
}

void ProgressDialog::ShowFinishedButtons(const UString& closeText) {
    m_cancel->setText(ToQ(closeText));
    // The default moves off Background before that button is hidden, so Enter reaches the one
    // button left. Its click still goes to OnCancelClicked.
    m_background->setDefault(false);
    m_cancel->setDefault(true);
    m_cancel->setFocus();
    m_background->hide();
    m_pause->hide();
}

int ProgressDialog::Box(const UString& text, const UString& caption, uint32_t flags) {
    return ShowBox(this, ToQ(text), ToQ(caption), flags);
}

void ProgressDialog::StopTimer() {
    m_timer->stop();
}

void ProgressDialog::CloseDialog(int result) {
    // Set before done(), so that a close request from here on passes to QDialog instead of asking
    // the core again.
    m_closing = true;
    m_timer->stop();
    done(result);
}

// Returns without waiting; OnEnded runs later in the window thread's event loop. With the dialog
// as context object, Qt drops the call if the dialog is destroyed first.
void ProgressDialog::PostEnded() {
    QMetaObject::invokeMethod(
        this, [this] { m_core.OnEnded(); }, Qt::QueuedConnection);
}

void ProgressDialog::SetMainCaption(const UString& text) {
    // Null when no main window was given or when it has since been destroyed, as QPointer clears
    // itself.
    if (m_mainWindow)
        m_mainWindow->setWindowTitle(ToQ(text));
}
