#pragma once
// The benchmark window: one row per method with its compression and decompression speed
// (the pass running now and the average of the finished ones), live; the number of
// threads, which restarts the measurement; Stop, Restart and Close.
//
// Thread contract: a window thread object. The measurement runs on the BenchmarkRun's
// worker; the window reads its status on a timer and stops it before it goes away.
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "compressor/ToolBenchmark.h"

class QComboBox;

class QLabel;
class QPushButton;
class QTableWidget;

class BenchmarkWindow : public QDialog {
    Q_OBJECT
  public:
    /// Starts measuring `setup` at once, until stopped (its number of passes is ignored).
    explicit BenchmarkWindow(BenchSetup setup, QWidget* parent = nullptr);
    ~BenchmarkWindow() override;

    /// True while the worker measures.
    bool Measuring() const;
    /// The threads of the measurement running now or last.
    uint32_t Threads() const { return m_setup.options.threads; }

    void StopMeasuring();
    void Restart();
    void done(int result) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QTableWidget* MakeTable(int rows, int visibleRows, const QString& name,
                            const QStringList& headers);
    void FitWidth(QTableWidget* t);
    void Refresh();
    void ClearRows();

    BenchSetup m_setup;
    QTableWidget* m_table = nullptr;   // the compression methods
    QTableWidget* m_hashes = nullptr;  // the hash methods
    /// The table and row of each method.
    std::vector<std::pair<QTableWidget*, int>> m_cells;
    QComboBox* m_threads = nullptr;
    QLabel* m_state = nullptr;
    QPushButton* m_stop = nullptr;
    QTimer m_timer;
    std::unique_ptr<BenchmarkRun> m_run;
};

/// The benchmark job with a display: the window, then exit code 0 (3 for a bad command line).
int ShowBenchmarkWindow(int& argc, char** argv, const ToolArgs& args);
