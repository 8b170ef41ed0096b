#pragma once
// Copying and moving disk items to a disk destination, with progress, the overwrite
// question and error lines through an ICopyOutSink. Two entry points share one engine:
// the items of a file system folder (FSFolder::CopyOut) and a list of full paths (the
// panel's copy of dropped paths). Both are meant to be called from the worker thread of
// a ProgressWorker with the operation's ExtractCallbackUi as sink, for example:
//
//     HRESULT DoWork() override {
//         return CopyFsPathList(paths, destFolder + u"/", move, callback);
//     }
//
// What a copy keeps: data (holes stay holes; block sharing where the file system offers
// it), permission bits, access and modification times in nanoseconds, user.* attributes,
// symbolic links as links (never followed). Fifos, sockets and devices are never opened.
// A file is only ever visible at its destination once it is complete; a failed or
// cancelled copy leaves no partial file, and an existing file the user chose to replace
// is put back when its replacement could not be written.
//
// Thread contract: one call per operation; every sink call is made on the calling thread
// and in the order of the walk. When the process may run on several processors, file
// data is copied by a few helper threads of the operation while the calling thread walks,
// asks and reports; they have all ended when the call returns.
#include <vector>

#include "base/UString.h"
#include "folders/IPanelFolder.h"

struct FsCopyOptions {
    /// Helper threads that copy file data: -1 picks from the processors the process may
    /// run on (none on one processor, one on two, else two); 0 copies on the calling
    /// thread.
    int threads = -1;
};

/// The CopyOut of a file system folder: `sources` are the full paths of the chosen items
/// (in the order given). `destPath` ending in "/" (or in a colon after a file name: the
/// attribute "streams" of that file) is a container that takes the items under their own
/// names; otherwise it is the new full name of the only item. Sends ReportFileCount.
HRESULT CopyFsItems(const std::vector<UString>& sources, UStringView destPath, bool moveMode,
                    ICopyOutSink* sink, const FsCopyOptions& options = {});

/// The path-list copy: every path is looked up first; a missing one is reported ("Cannot
/// find the file") and costs only that item unless the sink stops. `destPath` must be a
/// container (E_INVALIDARG otherwise). No file count is sent.
HRESULT CopyFsPathList(const std::vector<UString>& paths, UStringView destPath, bool moveMode,
                       ICopyOutSink* sink, const FsCopyOptions& options = {});

/// destPath names the attribute location of a file: it ends in a colon that follows a
/// file name.
bool IsStreamDestination(UStringView destPath);
