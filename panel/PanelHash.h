#pragma once
// The checksum command of the panel: the operated items of a disk folder are walked and
// hashed on the progress dialog's worker, items inside an archive are decoded into the
// hash bundle by the archive folder's stream-mode copy-out; the sums are then shown as
// the "Checksum information" list.
//
// Thread contract: window thread; the hashing runs on the progress worker while the
// window thread waits in the modal dialog.
#include <utility>
#include <vector>

#include "hash/HashBundle.h"
#include "panel/Panel.h"
#include "panel/PanelOperations.h"

/// One (label, value) row of the result list.
using HashResultPair = std::pair<UString, UString>;

/// The result rows in the order the list shows them.
std::vector<HashResultPair> HashResultPairs(const HashBundle& bundle);
/// The rows as text, one "label: value" line each; with neither errors nor methods an
/// empty line and "There are no errors" follow.
UString HashResultText(const HashBundle& bundle);
/// "{0} bytes", and for 1024 bytes or more " : " with the size in KiB, MiB or GiB.
UString HashSizeText(uint64_t size);

/// The method names of the checksum submenu commands, "" for other ids.
UString HashMethodForCommand(int commandId);

struct PanelHashOptions {
    /// The hashers; null: the process-wide format registry.
    HasherList* hashers = nullptr;
    /// Threads of the disk run; 0: one per core.
    unsigned threads = 0;
};

/// Runs the checksum command with one method name ("*" for every method) on the
/// operated items of `panel`; shows errors in a box and the result list through `ui`.
/// Returns the run's result (E_ABORT when cancelled).
HRESULT RunPanelHash(Panel& panel, const UString& method, IOperationUi& ui,
                     IOperationSettings* questions, const PanelHashOptions& options = {});
