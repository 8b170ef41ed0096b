#include "shell/views/FmApplication.h"

#include <QMessageBox>
#include "panel/views/QtText.h"
#include "shell/CrashSave.h"

FmApplication::FmApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The desktop entry: the Wayland app id, the launcher entry and the notifications.
    setDesktopFileName(QStringLiteral("tarnel-fm"));
}

bool FmApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The settings are saved before the box: the program ends after it.
        ShowError(HandleUncaughtException(std::current_exception()));
        // This is QCoreApplication::exit, not the C function: it returns, and the loop then ends
        // with code 1.
        exit(1);
    }
    return false;
}

UString FmApplication::ExceptionText(std::exception_ptr error) {
    return ::ExceptionText(error);
}

void FmApplication::ShowError(const UString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmora"), Q(text), QMessageBox::Ok);
    box.exec();
}
