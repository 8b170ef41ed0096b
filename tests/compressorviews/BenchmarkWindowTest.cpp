// The benchmark window offscreen: the rows fill with live figures, a wrong decoder shows
// an error instead of a speed, the threads selector restarts the measurement, and Stop
// and closing end the worker.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "compressor/ToolTextIds.h"
#include "compressor/views/BenchmarkWindow.h"
#include "integration/Texts.h"

namespace {

// Keeps the data as it is; with `wrong` the decoder gives one byte changed.
struct CopyCoder final : BenchCoder {
    bool wrong;
    explicit CopyCoder(bool w) : wrong(w) {}
    bool Compress(const BenchBytes& in, BenchBytes& out, const BenchProgress& p) override {
        out = in;
        return p(in.size());
    }
    bool Decompress(const BenchBytes& in, size_t, BenchBytes& out,
                    const BenchProgress& p) override {
        out = in;
        if (wrong)
            out[0] ^= 0x20;
        return p(out.size());
    }
};

BenchSetup MakeSetup(std::vector<BenchMethod> methods, uint32_t threads, double seconds) {
    BenchSetup s;
    s.methods = std::move(methods);
    s.data = std::make_shared<const BenchBytes>(BenchGeneratedData(200000));
    s.options.threads = threads;
    s.options.secondsPerStep = seconds;
    return s;
}

std::vector<BenchMethod> WithWrongDecoder() {
    std::vector<BenchMethod> m;
    UString unknown;
    EXPECT_TRUE(SelectBenchMethods(u"deflate:zlib,zstd", m, unknown));
    m.push_back({"copy", "Broken copy", 0, false,
                 [] { return std::unique_ptr<BenchCoder>(new CopyCoder(true)); }});
    return m;
}

QString Cell(QTableWidget* t, int row, int column) {
    return t->item(row, column) ? t->item(row, column)->text() : QString();
}

TEST(BenchmarkWindowTest, RowsFillWithSpeedsAndAWrongDecoderShowsAnError) {
    BenchmarkWindow w(MakeSetup(WithWrongDecoder(), 1, 0.02));
    w.show();
    auto* table = w.findChild<QTableWidget*>("results");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(Cell(table, 0, 0), "Deflate (zlib)");
    EXPECT_EQ(Cell(table, 1, 1), "3");
    // Both real methods finish a pass: current and average figures in both directions.
    QTRY_VERIFY_WITH_TIMEOUT(!Cell(table, 1, 7).isEmpty(), 20000);
    for (int r = 0; r < 2; r++)
        for (int c = 2; c <= 5; c++) {
            bool number = false;
            EXPECT_GT(Cell(table, r, c).toDouble(&number), 0) << r << " " << c;
            EXPECT_TRUE(number) << Cell(table, r, c).toStdString();
        }
    EXPECT_TRUE(Cell(table, 0, 6).endsWith('%'));
    const std::u16string wrongText = Texts().Text(ToolTextId::BenchWrongData);
    const QString wrong = QString::fromUtf16(wrongText.data(), qsizetype(wrongText.size()));
    QTRY_COMPARE_WITH_TIMEOUT(Cell(table, 2, 4), wrong, 20000);
    EXPECT_EQ(table->columnSpan(2, 4), 2);
    EXPECT_EQ(Cell(table, 2, 7), "");  // no pass counted for it
    EXPECT_TRUE(w.Measuring());        // the other rows go on
}

TEST(BenchmarkWindowTest, ChangingTheThreadsRestartsAndStopEndsTheWorker) {
    std::vector<BenchMethod> m;
    UString unknown;
    ASSERT_TRUE(SelectBenchMethods(u"zstd", m, unknown));
    BenchmarkWindow w(MakeSetup(std::move(m), 1, 0.02));
    w.show();
    auto* table = w.findChild<QTableWidget*>("results");
    auto* threads = w.findChild<QComboBox*>("threads");
    auto* stop = w.findChild<QPushButton*>("stop");
    auto* restart = w.findChild<QPushButton*>("restart");
    ASSERT_TRUE(table && threads && stop && restart);
    EXPECT_EQ(threads->count(), int(BenchAllowedCpus()));
    EXPECT_EQ(threads->currentText(), "1");
    QTRY_VERIFY_WITH_TIMEOUT(Cell(table, 0, 7).toInt() >= 2, 20000);
    if (threads->count() >= 2) {
        threads->setCurrentIndex(1);
        EXPECT_EQ(w.Threads(), 2u);
        EXPECT_TRUE(w.Measuring());
        // The figures of the last measurement are gone; the new one counts from its start.
        EXPECT_TRUE(Cell(table, 0, 7).isEmpty() || Cell(table, 0, 7) == "1");
        QTRY_VERIFY_WITH_TIMEOUT(!Cell(table, 0, 7).isEmpty(), 20000);
    }
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Measuring(), 20000);
    EXPECT_FALSE(stop->isEnabled());
    const QString passes = Cell(table, 0, 7);
    EXPECT_FALSE(passes.isEmpty());  // the figures stay after a stop
    QTest::mouseClick(restart, Qt::LeftButton);
    EXPECT_TRUE(w.Measuring());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(Cell(table, 0, 7).isEmpty());
}

TEST(BenchmarkWindowTest, ClosingInTheMiddleOfALongStepStopsTheWorker) {
    std::vector<BenchMethod> m;
    UString unknown;
    ASSERT_TRUE(SelectBenchMethods(u"lzma", m, unknown));
    BenchSetup s = MakeSetup(std::move(m), 2, 3600);
    s.data = std::make_shared<const BenchBytes>(BenchGeneratedData(8u << 20));
    BenchmarkWindow w(std::move(s));
    w.show();
    auto* table = w.findChild<QTableWidget*>("results");
    // The live figure of the pass in progress shows before any pass ends.
    QTRY_VERIFY_WITH_TIMEOUT(Cell(table, 0, 2).toDouble() > 0, 20000);
    EXPECT_TRUE(Cell(table, 0, 3).isEmpty());
    EXPECT_TRUE(w.Measuring());
    QTest::mouseClick(w.findChild<QPushButton*>("close"), Qt::LeftButton);
    EXPECT_FALSE(w.Measuring());
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
