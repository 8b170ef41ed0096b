#pragma once
// The application object: catches what escapes an event handler, shows it and ends the
// program with exit code 1. Created once by main() on the window thread.
#include <QApplication>
#include <exception>

#include "base/UString.h"

/// QApplication whose notify() turns uncaught exceptions into an error box.
class FmApplication final : public QApplication {
  public:
    FmApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    /// The box text for the current exception (call inside a catch block): text 3000
    /// for out of memory, the text of a string exception, "Error: " + n for an integer,
    /// otherwise "Unknown error".
    static UString ExceptionText(std::exception_ptr error);
    /// Shows an error box without owner, caption "Velmora".
    static void ShowError(const UString& text);
};
