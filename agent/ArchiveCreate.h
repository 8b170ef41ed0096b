#pragma once
// Making a new archive from disk items: the format's writer runs into a temporary file
// beside the target (through a single-stream compressor for compressed tars), the result
// is opened and checked, and only then renamed into place.
//
// Thread contract: runs on the operation's worker thread; the registry is shared
// read-only.
#include <utility>
#include <vector>

#include "agent/UpdatePairing.h"
#include "archive/FormatRegistry.h"
#include "base/PropVariant.h"

/// None of the named sources could be found or read: no archive is made.
constexpr HRESULT kNoSourceItems = static_cast<HRESULT>(0x80040206u);

/// One handler option ("x" level, "m" method, "em" encryption...) as text.
using WriterOption = std::pair<UString, UString>;

struct CreateArchiveRequest {
    UString archivePath;
    int format = -1;        // registry index of the archive format
    int streamFormat = -1;  // a single-stream compressor around it (gzip for .tar.gz), or -1
    std::vector<WriterOption> options;        // for the archive writer
    std::vector<WriterOption> streamOptions;  // for the compressor
    UString sourcePrefix;                     // disk folder of the names, ending in "/"
    std::vector<UString> names;
    /// Delete after adding: the files whose data went in are deleted once the archive is
    /// in place, then the folders that became empty.
    bool move = false;
    /// With no archive to pair with, every mode adds everything found, except Freshen,
    /// which only replaces what an archive holds: it creates nothing (S_FALSE).
    UpdateMode updateMode = UpdateMode::AddReplace;
    AddPathMode pathMode = AddPathMode::Relative;
};

/// Sets the options on a writer or compressor (E_INVALIDARG for one it refuses).
[[nodiscard]] HRESULT ApplyWriterOptions(IUnknown* handler, const std::vector<WriterOption>& o);

/// Creates `request.archivePath` from the disk items. `progress` is queried as in
/// UpdateArchive (update and scan sinks, password sources). On failure nothing is left
/// behind; a file that stands at the path (also one made by someone else meanwhile) is
/// never replaced: kArchiveCreatedOutside.
/// `written` gets the number of items written. S_FALSE: there was nothing to write (a
/// freshen), and no file was made.
[[nodiscard]] HRESULT CreateArchive(const FormatRegistry& registry,
                                    const CreateArchiveRequest& request, IUnknown* progress,
                                    uint32_t* written = nullptr);
