#pragma once
// What happens when an exception escapes to the top of the program: the settings are
// saved (once) before the box and the exit, so that a crash does not lose the session's
// histories, panel paths and placement. Window thread only.
#include <exception>
#include <functional>

#include "base/UString.h"

/// The action that saves the settings (the main window sets it while it lives; empty:
/// nothing to save).
void SetCrashSaver(std::function<void()> saver);
/// Runs the saver once (a failure of the saver itself is swallowed) and returns the box
/// text for `error`: text 3000 for out of memory, the text of a string exception,
/// "Error: " + n for an integer, otherwise "Unknown error".
UString HandleUncaughtException(std::exception_ptr error);
/// The box text alone.
UString ExceptionText(std::exception_ptr error);
