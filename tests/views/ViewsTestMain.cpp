// The views' tests run real widgets on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>

#include "archive/FormatRegistry.h"
#include "panel/views/QtText.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    InitViewResources();
    // The window opens archives through the process-wide registry: the built library.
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
