// The tool's window tests: real widgets offscreen, and the built format library as the
// process-wide registry that the jobs start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

#include "archive/FormatRegistry.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (const char* bin = std::getenv("TN_TEST_BIN")) {
        FormatRegistryOptions options;
        options.programFolder = Utf8ToU(std::string(bin) + "/");
        ConfigureFormatRegistry(options, nullptr, nullptr);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ReleaseFormatRegistry();
    return result;
}
