// The compression tool's entry: the command line and its file list, then the job. With a
// display the dialog of "-ad" comes first and the job runs in the progress window; without
// one it runs on the terminal. The job's exit code is the program's.
#include <QApplication>
#include <cstdlib>
#include <vector>

#include "archive/FormatRegistry.h"
#include "base/UString.h"
#include "compressor/ToolJobs.h"
#include "compressor/views/BenchmarkWindow.h"
#include "compressor/views/ToolWindows.h"
#include "integration/Lang.h"
#include "integration/RegStore.h"
#include "integration/SharedSettings.h"
#include "ui/views/QtTranslations.h"

namespace {

bool HaveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int Run(int argc, char** argv) {
    std::vector<UString> raw;
    for (int i = 1; i < argc; i++) raw.push_back(Utf8ToU(argv[i]));
    // Every text, the terminal's too, comes from the chosen language.
    LangEnsureLoaded();
    ToolArgs args;
    std::vector<UString> files;
    if (const int refused = PrepareToolJob(raw, args, files); refused >= 0)
        return refused;
    // Temporary archives of changes go to the work folder of the options.
    InstallWorkFolderSettings(RegStore::Default());
    if (args.job == u'b' && HaveDisplay())
        return ShowBenchmarkWindow(argc, argv, args);
    const bool windowed =
        args.job == u'x' || args.job == u't' || args.job == u'a' || args.job == u'h';
    if (!windowed || !HaveDisplay())
        return RunToolJob(args, files);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    app.setDesktopFileName(QStringLiteral("tarnel-g"));  // Wayland app id, launcher entry
    (void)InstallQtTranslations();
    return RunToolWithWindows(args, files, RegStore::Default());
}

}  // namespace

int main(int argc, char** argv) {
    int code = kExitFatal;
    try {
        code = Run(argc, argv);
    } catch (...) {
        code = kExitFatal;
    }
    ReleaseFormatRegistry();
    return code;
}
