/*
 * Shows a running benchmark in a dialog. A BenchmarkRun does the measuring while a timer on the
 * window's thread polls it and copies its figures into two tables, one for compression methods and
 * one for hashes. The link between the two is m_cells, which holds the table and row of each
 * method by its index in m_setup.methods, so the run's status rows have to follow that same order.
 * Restart replaces the run and starts the timer; closing or destroying the window stops the timer
 * first and then drops the run.
 */
#include "compressor/views/BenchmarkWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "compressor/ToolTextIds.h"
#include "compressor/views/ToolText.h"
#include "integration/Lang.h"
#include "integration/Texts.h"
#include "ui/views/QtTranslations.h"

namespace {

// Column indices of the compression table, in the order of the headers the constructor passes.
// kColumns is their count and sizes the array in FitWidth. Each "current" column is directly
// followed by its average, which Refresh relies on when it writes to `first` and `first + 1`.
enum Column {
    kMethod,
    kLevel,
    kCompressCurrent,
    kCompressAverage,
    kDecompressCurrent,
    kDecompressAverage,
    kRatio,
    kPasses,
    kColumns
};

// The number of decimals is chosen before rounding: 9.5 gives "9.50" and 123.46 gives "123.5", but
// 9.996 gives "10.00".
QString Speed(double mbps) {
    return QString::number(mbps, 'f', mbps < 10 ? 2 : 1);
}

// Starts at 1 because column 0 holds the method's name. The average follows the current speed here
// too, so one helper in Refresh serves both tables.
enum HashColumn { kHashCurrent = 1, kHashAverage, kHashPasses };

QString Two(uint32_t first, uint32_t second) {
    return T(first) + u'\n' + T(second);
}

// The hash methods seen without scrolling.
constexpr int kVisibleHashRows = 6;

// The refresh interval of the live figures.
constexpr int kRefreshMs = 200;

}  // namespace

// Builds a read-only table owned by the window. Every cell gets an item here, which lets the other
// methods use item(r, c) without a null check.
QTableWidget* BenchmarkWindow::MakeTable(int rows, int visibleRows, const QString& name,
                                         const QStringList& headers) {
    auto* t = new QTableWidget(rows, int(headers.size()), this);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(false);
    t->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < t->columnCount(); c++) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            t->setItem(r, c, item);
        }
    // The rows are seen without scrolling, up to a screenful of hash methods.
    const int shown = std::min(rows, visibleRows);
    // Room for the header, the shown rows and both frame edges. With 20 rows and 6 visible, the
    // height covers 6 and the scroll bar stays available for the rest.
    t->setMinimumHeight(t->horizontalHeader()->sizeHint().height() +
                        shown * t->verticalHeader()->defaultSectionSize() + 2 * t->frameWidth());
    if (shown == rows)
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return t;
}

// Fits only the compression table, as it works with the Column indices. It fills in sample texts,
// measures, fixes the minimum width and then undoes the samples, so the names and levels must
// already be in place when it is called.
void BenchmarkWindow::FitWidth(QTableWidget* t) {
    // Widths of the widest figures the columns will show, so that the window is wide
    // enough from the start and nothing is cut or scrolled later.
    const QString widest[kColumns] = {{},
                                      {},
                                      QStringLiteral("99999.9"),
                                      QStringLiteral("99999.9"),
                                      QStringLiteral("99999.9"),
                                      QStringLiteral("99999.9"),
                                      QStringLiteral("100.0%"),
                                      QStringLiteral("9999")};
    // The samples go into row 0, which does not exist in a table without compression methods.
    if (t->rowCount() == 0)
        return;
    // One row of samples is enough, since a column is as wide as its widest cell.
    for (int c = kCompressCurrent; c < kColumns; c++) t->item(0, c)->setText(widest[c]);
    // The row being measured has its name in bold.
    QFont bold = t->item(0, kMethod)->font();
    bold.setBold(true);
    for (int r = 0; r < t->rowCount(); r++) t->item(r, kMethod)->setFont(bold);
    t->resizeColumnsToContents();
    t->setMinimumWidth(t->horizontalHeader()->length() + 2 * t->frameWidth());
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bold.setBold(false);
    for (int r = 0; r < t->rowCount(); r++) t->item(r, kMethod)->setFont(bold);
    for (int c = kCompressCurrent; c < kColumns; c++) t->item(0, c)->setText(QString());
}

BenchmarkWindow::BenchmarkWindow(BenchSetup setup, QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)) {
    // Overrides any pass count the setup came with, before the first run is built from these
    // options.
    m_setup.options.passes = 0;
    setWindowTitle(T(ToolTextId::BenchTitle));
    setObjectName(QStringLiteral("benchmark"));

    auto* top = new QHBoxLayout;
    auto* threadsLabel = new QLabel(T(ToolTextId::BenchThreads), this);
    m_threads = new QComboBox(this);
    m_threads->setObjectName(QStringLiteral("threads"));
    // The list also has to hold the requested count: with 8 allowed CPUs and 12 requested threads
    // it runs to 12, so the index set below exists.
    const uint32_t cpus = std::max(BenchAllowedCpus(), m_setup.options.threads);
    for (uint32_t i = 1; i <= cpus; i++) m_threads->addItem(QString::number(i));
    m_threads->setCurrentIndex(int(std::max(1u, m_setup.options.threads)) - 1);
    threadsLabel->setBuddy(m_threads);
    top->addWidget(threadsLabel);
    top->addWidget(m_threads);
    top->addSpacing(24);
    // In units of a million bytes: 2,500,000 bytes show as "2.50". A setup without data shows 0.
    const double size = m_setup.data ? double(m_setup.data->size()) / 1e6 : 0;
    auto* dataLabel = new QLabel(T(ToolTextId::BenchDataSize) + u' ' +
                                     QString::number(size, 'f', size < 10 ? 2 : 1) + u' ' +
                                     T(ToolTextId::BenchMegabytes),
                                 this);
    dataLabel->setObjectName(QStringLiteral("dataSize"));
    top->addWidget(dataLabel);
    top->addStretch(1);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("state"));
    top->addWidget(m_state);

    size_t packers = 0;
    for (const BenchMethod& m : m_setup.methods) packers += m.hash ? 0 : 1;
    m_table = MakeTable(int(packers), int(packers), QStringLiteral("results"),
                        {T(ToolTextId::BenchMethodColumn), T(ToolTextId::BenchLevelColumn),
                         Two(ToolTextId::BenchCompression, ToolTextId::BenchCurrent),
                         Two(ToolTextId::BenchCompression, ToolTextId::BenchAverage),
                         Two(ToolTextId::BenchDecompression, ToolTextId::BenchCurrent),
                         Two(ToolTextId::BenchDecompression, ToolTextId::BenchAverage),
                         T(ToolTextId::BenchRatioColumn), T(ToolTextId::BenchPassesColumn)});
    m_hashes = MakeTable(
        int(m_setup.methods.size() - packers), kVisibleHashRows, QStringLiteral("hashes"),
        {T(ToolTextId::BenchMethodColumn), Two(ToolTextId::BenchHashing, ToolTextId::BenchCurrent),
         Two(ToolTextId::BenchHashing, ToolTextId::BenchAverage),
         T(ToolTextId::BenchPassesColumn)});
    // Each table counts its own rows while m_cells grows in method order. A compressor, a hash and
    // another compressor become (m_table, 0), (m_hashes, 0) and (m_table, 1).
    int packRow = 0, hashRow = 0;
    for (const BenchMethod& m : m_setup.methods) {
        QTableWidget* t = m.hash ? m_hashes : m_table;
        const int r = m.hash ? hashRow++ : packRow++;
        m_cells.push_back({t, r});
        t->item(r, 0)->setText(QString::fromStdString(m.shown));
        t->item(r, 0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (!m.hash)
            t->item(r, kLevel)->setText(QString::number(m.level));
    }
    FitWidth(m_table);

    auto* buttons = new QDialogButtonBox(this);
    m_stop = buttons->addButton(T(ToolTextId::BenchStop), QDialogButtonBox::ActionRole);
    m_stop->setObjectName(QStringLiteral("stop"));
    auto* restart = buttons->addButton(T(ToolTextId::BenchRestart), QDialogButtonBox::ActionRole);
    restart->setObjectName(QStringLiteral("restart"));
    auto* close = buttons->addButton(T(ToolTextId::BenchClose), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, m_table->rowCount());
    // The hash table fills the width the compression table gives the window.
    m_hashes->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The empty hash table is still a child of the window, so it must be hidden or it would appear
    // outside the layout.
    if (m_hashes->rowCount() > 0)
        layout->addWidget(m_hashes, m_hashes->rowCount());
    else
        m_hashes->hide();
    layout->addWidget(buttons);

    connect(m_stop, &QPushButton::clicked, this, &BenchmarkWindow::StopMeasuring);
    connect(restart, &QPushButton::clicked, this, &BenchmarkWindow::Restart);
    // QDialog::reject ends in done(), whose override here stops the run.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the initial selection, so that filling the box does not start a measurement.
    // The check skips an empty selection (-1) and a count already in use.
    connect(m_threads, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && uint32_t(index) + 1 != m_setup.options.threads) {
            m_setup.options.threads = uint32_t(index) + 1;
            Restart();
        }
    });
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &BenchmarkWindow::Refresh);
    // Comes last because Restart and the Refresh inside it use the tables, the cell map, the Stop
    // button and the state label.
    Restart();
}

BenchmarkWindow::~BenchmarkWindow() {
    m_timer.stop();
    m_run.reset();
}

bool BenchmarkWindow::Measuring() const {
    return m_run && !m_run->Finished();
}

// Only asks the run to stop and keeps it, so the figures measured so far remain on screen. The
// timer goes on until Refresh finds the run finished.
void BenchmarkWindow::StopMeasuring() {
    // The worker leaves within one chunk of work; the timer sees it end and waits for it.
    if (m_run)
        m_run->RequestStop();
    m_stop->setEnabled(false);
}

// The old run is dropped before the new one is created; a plain assignment would build the new one
// while the old was still working. The closing Refresh replaces the old state text at once instead
// of after the first timer interval.
void BenchmarkWindow::Restart() {
    m_run.reset();  // stops and waits for the worker of the last measurement
    ClearRows();
    m_run = std::make_unique<BenchmarkRun>(m_setup.methods, m_setup.data, m_setup.options);
    m_run->Start();
    m_stop->setEnabled(true);
    m_timer.start();
    Refresh();
}

// Reached from the Close button and from Escape. The run is ended before the dialog closes.
void BenchmarkWindow::done(int result) {
    m_timer.stop();
    m_run.reset();
    QDialog::done(result);
}

void BenchmarkWindow::closeEvent(QCloseEvent* event) {
    m_timer.stop();
    m_run.reset();
    QDialog::closeEvent(event);
}

// Undoes what Refresh may have left, including the merged cells, tooltip and red text of a failed
// method. Names and levels stay, as they do not change between runs.
void BenchmarkWindow::ClearRows() {
    for (QTableWidget* t : {m_table, m_hashes}) {
        t->clearSpans();
        for (int r = 0; r < t->rowCount(); r++)
            for (int c = t == m_table ? int(kCompressCurrent) : int(kHashCurrent);
                 c < t->columnCount(); c++) {
                t->item(r, c)->setText(QString());
                t->item(r, c)->setToolTip(QString());
                t->item(r, c)->setForeground(palette().text());
            }
    }
}

void BenchmarkWindow::Refresh() {
    if (!m_run)
        return;
    // Read before the status: if the run is finished here, the figures fetched next are the final
    // ones. In the opposite order the run could end between the two calls, and the timer would
    // stop with the last figures never shown.
    const bool finished = m_run->Finished();
    const std::vector<BenchRowStatus> rows = m_run->Status();
    for (size_t i = 0; i < rows.size() && i < m_cells.size(); i++) {
        const BenchRowStatus& s = rows[i];
        QTableWidget* t = m_cells[i].first;
        const int r = m_cells[i].second;
        const bool hash = t == m_hashes;
        QFont font = t->item(r, 0)->font();
        font.setBold(s.running);
        t->item(r, 0)->setFont(font);
        // Writes only changed texts, which spares the table needless updates on every tick.
        auto set = [&](int c, const QString& text) {
            if (t->item(r, c)->text() != text)
                t->item(r, c)->setText(text);
        };
        // The current speed appears as soon as there is one, the average only after a completed
        // pass. With no passes and a current speed of 35.2, the cells show "35.2" and nothing.
        auto speeds = [&](int first, const BenchSpeed& v) {
            set(first, v.passes || v.current > 0 ? Speed(v.current) : QString());
            set(first + 1, v.passes ? Speed(v.average) : QString());
        };
        // A hash has one direction only, and its speeds arrive in the `compress` half of the
        // status.
        if (s.error == BenchError::None && hash) {
            speeds(kHashCurrent, s.compress);
            set(kHashPasses, s.compress.passes ? QString::number(s.compress.passes) : QString());
            continue;
        }
        // The ratio is a fraction shown as a percentage, 0.3127 as "31.3%". The pass count is
        // taken from decompression, the later half of the work.
        if (s.error == BenchError::None) {
            speeds(kCompressCurrent, s.compress);
            speeds(kDecompressCurrent, s.decompress);
            set(kRatio, s.ratio > 0 ? QString::number(s.ratio * 100, 'f', 1) + u'%' : QString());
            set(kPasses, s.decompress.passes ? QString::number(s.decompress.passes) : QString());
            continue;
        }
        // A failed method shows what went wrong in place of the speeds it could not measure.
        int first = kHashCurrent, last = kHashAverage;
        QString text = T(ToolTextId::BenchHashFailed);
        if (!hash) {
            // A compression failure covers all four speed columns, 2 to 5. Any other error covers
            // only the decompression columns, 4 and 5, and the compression speeds are still shown.
            first = s.error == BenchError::Compress ? kCompressCurrent : kDecompressCurrent;
            last = kDecompressAverage;
            text = ToQ(BenchErrorText(s.error));
            if (s.error != BenchError::Compress)
                speeds(kCompressCurrent, s.compress);
        }
        // Empties the cells the message will span, so no earlier speeds stay in them. The span is
        // set only when it differs, as this runs on every tick.
        for (int c = first; c <= last; c++) set(c, QString());
        if (t->columnSpan(r, first) != last - first + 1)
            t->setSpan(r, first, 1, last - first + 1);
        set(first, text);
        t->item(r, first)->setToolTip(text);
        t->item(r, first)->setForeground(QColor(Qt::red));
    }
    // The run object is kept after its end; only the polling stops, until Restart starts the timer
    // again.
    if (finished) {
        m_run->Wait();
        m_timer.stop();
        m_stop->setEnabled(false);
        m_state->setText(T(ToolTextId::BenchStopped));
    } else {
        m_state->setText(T(ToolTextId::BenchRunningPass) + u' ' + QString::number(m_run->Pass()));
    }
}

// The application object must exist before the message box or the window, and it outlives both. A
// failed preparation returns the code PrepareBenchmark set; once the window has been shown the
// result is kExitOk, even if single methods failed, since those errors appear in their rows.
int ShowBenchmarkWindow(int& argc, char** argv, const ToolArgs& args) {
    LangEnsureLoaded();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    app.setDesktopFileName(QStringLiteral("tarnel-g"));  // Wayland app id, launcher entry
    (void)InstallQtTranslations();
    BenchSetup setup;
    UString error;
    int code = kExitOk;
    if (!PrepareBenchmark(args, setup, error, code)) {
        QMessageBox::critical(nullptr, QStringLiteral("Velmora"), ToQ(error));
        return code;
    }
    BenchmarkWindow window(std::move(setup));
    window.exec();
    return kExitOk;
}
