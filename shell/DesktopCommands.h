#pragma once
// The command lines that the desktop's file managers use, handled before any window:
//   tnFM --desktop-files FOLDER       writes the KDE service menu and the Nautilus scripts
//   tnFM --verb VERB -- FILES...      carries out one item of the product group
//   tnFM --help, tnFM --version       print and end, no display needed
//
// Thread contract: the program's main thread, at start.
#include <vector>

#include "base/UString.h"

/// True when `args` (after the program name) is one of these command lines; `exitCode`
/// then gets the result (0 done, 1 refused item, 2 failure, 3 bad command line).
bool RunDesktopCommand(const std::vector<UString>& args, int& exitCode);
