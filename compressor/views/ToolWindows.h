#pragma once
// The tool's jobs with a display: the job runs on a progress worker under the file
// manager's progress dialog, with the file manager's callbacks (overwrite and password
// questions), and its results follow in the file manager's list dialog: one per archive
// for t, the "Checksum information" list for h. x and a leave their messages in the
// progress dialog, which stays open with them; a success just closes it.
//
// Thread contract: window thread; the job itself runs on the worker's thread.
#include <QWidget>
#include <vector>

#include "base/UString.h"
#include "compressor/ToolArgs.h"

class RegStore;

/// The whole windowed run of a parsed job x, t, a or h: with "-ad" the add or extract
/// dialog first (the extract folder goes into the history in `store`), then the job in
/// its progress window. Returns the exit code (kExitCancelled when a dialog is cancelled).
int RunToolWithWindows(ToolArgs args, const std::vector<UString>& files, RegStore& store);

/// Runs a parsed job x, t, a or h with its windows (owned by `parent`, which may be null)
/// and returns the exit code; the cancelled job gives kExitCancelled.
int RunToolJobInWindow(const ToolArgs& args, const std::vector<UString>& files,
                       QWidget* parent = nullptr);
