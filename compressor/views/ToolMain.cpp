// The compression tool's entry: the command line and its file list, the dialog of "-ad"
// when there is a display, then the job; its exit code is the program's.
#include <QApplication>
#include <cstdlib>
#include <vector>

#include "archive/FormatRegistry.h"
#include "base/UString.h"
#include "compressor/ToolJobs.h"
#include "compressor/views/BenchmarkWindow.h"
#include "compressor/views/ToolDialogs.h"
#include "integration/Lang.h"

namespace {

bool HaveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int Run(int argc, char** argv) {
    std::vector<UString> raw;
    for (int i = 1; i < argc; i++) raw.push_back(Utf8ToU(argv[i]));
    ToolArgs args;
    std::vector<UString> files;
    if (const int refused = PrepareToolJob(raw, args, files); refused >= 0)
        return refused;
    if (args.job == u'b' && HaveDisplay())
        return ShowBenchmarkWindow(argc, argv, args);
    if (!args.showDialog || !HaveDisplay() || (args.job != u'a' && args.job != u'x'))
        return RunToolJob(args, files);
    LangEnsureLoaded();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Velmora"));
    if (args.job == u'a') {
        UString archive;
        if (!args.noArchiveName && !args.paths.empty()) {
            archive = args.paths.front();
            args.paths.erase(args.paths.begin());
        } else {
            std::vector<UString> sources = files;
            sources.insert(sources.end(), args.paths.begin(), args.paths.end());
            archive = ProposedArchivePath(args, sources);
        }
        AddDialog dialog(args, archive);
        if (dialog.exec() != QDialog::Accepted)
            return kExitCancelled;
        return RunToolJob(dialog.Result(), files);
    }
    ExtractDialog dialog(args);
    if (dialog.exec() != QDialog::Accepted)
        return kExitCancelled;
    return RunToolJob(dialog.Result(), files);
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
