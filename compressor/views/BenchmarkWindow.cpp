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
#include "integration/Lang.h"
#include "integration/Texts.h"

namespace {

QString T(uint32_t id) {
    const std::u16string s = Texts().Text(id);
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
QString Q(const UString& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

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

QString Speed(double mbps) {
    return QString::number(mbps, 'f', mbps < 10 ? 2 : 1);
}

// The refresh interval of the live figures.
constexpr int kRefreshMs = 200;

}  // namespace

BenchmarkWindow::BenchmarkWindow(BenchSetup setup, QWidget* parent)
    : QDialog(parent), m_setup(std::move(setup)) {
    m_setup.options.passes = 0;
    setWindowTitle(T(ToolTextId::BenchTitle));
    setObjectName(QStringLiteral("benchmark"));

    auto* top = new QHBoxLayout;
    auto* threadsLabel = new QLabel(T(ToolTextId::BenchThreads), this);
    m_threads = new QComboBox(this);
    m_threads->setObjectName(QStringLiteral("threads"));
    const uint32_t cpus = std::max(BenchAllowedCpus(), m_setup.options.threads);
    for (uint32_t i = 1; i <= cpus; i++) m_threads->addItem(QString::number(i));
    m_threads->setCurrentIndex(int(std::max(1u, m_setup.options.threads)) - 1);
    threadsLabel->setBuddy(m_threads);
    top->addWidget(threadsLabel);
    top->addWidget(m_threads);
    top->addSpacing(24);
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

    m_table = new QTableWidget(int(m_setup.methods.size()), kColumns, this);
    m_table->setObjectName(QStringLiteral("results"));
    const QString compress = T(ToolTextId::BenchCompression);
    const QString decompress = T(ToolTextId::BenchDecompression);
    const QString current = T(ToolTextId::BenchCurrent), average = T(ToolTextId::BenchAverage);
    m_table->setHorizontalHeaderLabels(
        {T(ToolTextId::BenchMethodColumn), T(ToolTextId::BenchLevelColumn),
         compress + u'\n' + current, compress + u'\n' + average, decompress + u'\n' + current,
         decompress + u'\n' + average, T(ToolTextId::BenchRatioColumn),
         T(ToolTextId::BenchPassesColumn)});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(kMethod, QHeaderView::Stretch);
    m_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    for (int r = 0; r < m_table->rowCount(); r++) {
        const BenchMethod& m = m_setup.methods[size_t(r)];
        auto* name = new QTableWidgetItem(QString::fromStdString(m.shown));
        m_table->setItem(r, kMethod, name);
        for (int c = kLevel; c < kColumns; c++) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(r, c, item);
        }
        m_table->item(r, kLevel)->setText(QString::number(m.level));
    }

    auto* buttons = new QDialogButtonBox(this);
    m_stop = buttons->addButton(T(ToolTextId::BenchStop), QDialogButtonBox::ActionRole);
    m_stop->setObjectName(QStringLiteral("stop"));
    auto* restart = buttons->addButton(T(ToolTextId::BenchRestart), QDialogButtonBox::ActionRole);
    restart->setObjectName(QStringLiteral("restart"));
    auto* close = buttons->addButton(T(ToolTextId::BenchClose), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);

    connect(m_stop, &QPushButton::clicked, this, &BenchmarkWindow::StopMeasuring);
    connect(restart, &QPushButton::clicked, this, &BenchmarkWindow::Restart);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_threads, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && uint32_t(index) + 1 != m_setup.options.threads) {
            m_setup.options.threads = uint32_t(index) + 1;
            Restart();
        }
    });
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &BenchmarkWindow::Refresh);
    Restart();
}

BenchmarkWindow::~BenchmarkWindow() {
    m_timer.stop();
    m_run.reset();
}

bool BenchmarkWindow::Measuring() const {
    return m_run && !m_run->Finished();
}

void BenchmarkWindow::StopMeasuring() {
    // The worker leaves within one chunk of work; the timer sees it end and waits for it.
    if (m_run)
        m_run->RequestStop();
    m_stop->setEnabled(false);
}

void BenchmarkWindow::Restart() {
    m_run.reset();  // stops and waits for the worker of the last measurement
    ClearRows();
    m_run = std::make_unique<BenchmarkRun>(m_setup.methods, m_setup.data, m_setup.options);
    m_run->Start();
    m_stop->setEnabled(true);
    m_timer.start();
    Refresh();
}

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

void BenchmarkWindow::ClearRows() {
    m_table->clearSpans();
    for (int r = 0; r < m_table->rowCount(); r++) {
        for (int c = kCompressCurrent; c < kColumns; c++) {
            m_table->item(r, c)->setText(QString());
            m_table->item(r, c)->setToolTip(QString());
            m_table->item(r, c)->setForeground(palette().text());
        }
    }
}

void BenchmarkWindow::Refresh() {
    if (!m_run)
        return;
    const bool finished = m_run->Finished();
    const std::vector<BenchRowStatus> rows = m_run->Status();
    for (int r = 0; r < m_table->rowCount() && size_t(r) < rows.size(); r++) {
        const BenchRowStatus& s = rows[size_t(r)];
        QFont font = m_table->item(r, kMethod)->font();
        font.setBold(s.running);
        m_table->item(r, kMethod)->setFont(font);
        auto set = [&](int c, const QString& text) {
            if (m_table->item(r, c)->text() != text)
                m_table->item(r, c)->setText(text);
        };
        auto speeds = [&](int first, const BenchSpeed& v) {
            set(first, v.passes || v.current > 0 ? Speed(v.current) : QString());
            set(first + 1, v.passes ? Speed(v.average) : QString());
        };
        if (s.error == BenchError::None) {
            speeds(kCompressCurrent, s.compress);
            speeds(kDecompressCurrent, s.decompress);
            set(kRatio, s.ratio > 0 ? QString::number(s.ratio * 100, 'f', 1) + u'%' : QString());
            set(kPasses, s.decompress.passes ? QString::number(s.decompress.passes) : QString());
            continue;
        }
        // A failed method shows what went wrong in place of the speeds it could not measure.
        const int first = s.error == BenchError::Compress ? kCompressCurrent : kDecompressCurrent;
        if (s.error != BenchError::Compress)
            speeds(kCompressCurrent, s.compress);
        for (int c = first; c <= kDecompressAverage; c++) set(c, QString());
        const QString text = Q(BenchErrorText(s.error));
        if (m_table->columnSpan(r, first) != kDecompressAverage - first + 1)
            m_table->setSpan(r, first, 1, kDecompressAverage - first + 1);
        set(first, text);
        m_table->item(r, first)->setToolTip(text);
        m_table->item(r, first)->setForeground(QColor(Qt::red));
    }
    if (finished) {
        m_run->Wait();
        m_timer.stop();
        m_stop->setEnabled(false);
        m_state->setText(T(ToolTextId::BenchStopped));
    } else {
        m_state->setText(T(ToolTextId::BenchRunningPass) + u' ' + QString::number(m_run->Pass()));
    }
}

int ShowBenchmarkWindow(int& argc, char** argv, const ToolArgs& args) {
    LangEnsureLoaded();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    BenchSetup setup;
    UString error;
    int code = kExitOk;
    if (!PrepareBenchmark(args, setup, error, code)) {
        QMessageBox::critical(nullptr, QStringLiteral("Velmora"), Q(error));
        return code;
    }
    BenchmarkWindow window(std::move(setup));
    window.exec();
    return kExitOk;
}
