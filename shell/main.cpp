// The program's entry: builds the application object and the main window.
#include <sys/sysinfo.h>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <ctime>

#include "archive/FormatRegistry.h"
#include "base/HResult.h"
#include "integration/Lang.h"
#include "panel/views/QtText.h"
#include "shell/CommandLine.h"
#include "shell/CrashSave.h"
#include "shell/DesktopCommands.h"
#include "shell/ProcessState.h"
#include "shell/views/FmApplication.h"
#include "shell/views/MainWindow.h"
#include "ui/views/QtTranslations.h"

namespace {

int Run(FmApplication& app, int argc, char** argv) {
    LangEnsureLoaded();
    (void)InstallQtTranslations();
    app.setApplicationName(QStringLiteral("Velmora"));
    app.setWindowIcon(QIcon(QStringLiteral(":/tn/icons/velmora.svg")));

    // Qt has taken its own options out of argv; what is left is our command line, taken
    // from the raw bytes so that any file name round-trips.
    const CommandLineArgs cmd = ParseArguments(ArgumentsFromArgv(argc, argv));

    MainWindow window(cmd);
    SetCrashSaver([&window] { window.SaveState(); });
    struct ClearSaver {
        ~ClearSaver() { SetCrashSaver(nullptr); }
    } clearSaver;
    const HRESULT hr = window.Create();
    if (hr != S_OK) {
        if (hr != E_ABORT)
            FmApplication::ShowError(window.CreateFailureText());
        return 0;
    }
    if (qEnvironmentVariableIsSet("TN_BENCH_FIRST_PAINT")) {
        // Start-up benchmark: report when the list was first painted, then quit.
        window.SetFirstPaintProbe([&app] {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            std::printf("first-paint-ns %lld\n",
                        static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fflush(stdout);
            app.quit();
        });
    }
    window.CloseOnTermination();
    window.ShowAtSavedPlace();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // The desktop's menus call the program without a window.
    std::vector<UString> rawArgs;
    for (int i = 1; i < argc; i++) rawArgs.push_back(Utf8ToU(argv[i]));
    if (int code = 0; RunDesktopCommand(rawArgs, code))
        return code;
    // Total memory first: the memory-limit checks of archive operations use it.
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        SetTotalRamSize(static_cast<uint64_t>(info.totalram) * info.mem_unit);
    FmApplication app(argc, argv);
    try {
        const int code = Run(app, argc, argv);
        // The window and its archives are gone: the format libraries may go too.
        ReleaseFormatRegistry();
        return code;
    } catch (...) {
        FmApplication::ShowError(HandleUncaughtException(std::current_exception()));
        return 1;
    }
}
