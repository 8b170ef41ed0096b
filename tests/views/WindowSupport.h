#pragma once
// Opening the main window in a window test: on a start path, created, shown and exposed.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "integration/FmSettings.h"
#include "shell/views/MainWindow.h"

inline std::unique_ptr<MainWindow> OpenMainWindow(const UString& path, FmSettings& settings) {
    CommandLineArgs args;
    args.Path = path;
    auto w = std::make_unique<MainWindow>(args, settings);
    EXPECT_EQ(w->Create(), S_OK) << UToUtf8(w->CreateFailureText());
    w->ShowAtSavedPlace();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}
