#pragma once
// The names the product proposes for new archives and extraction folders, and the rule
// that tells names that are certainly not archives.
//
// Thread contract: pure functions, callable from any thread.
#include <vector>

#include "base/UString.h"

/// True when the extension (after the last dot, 1-32 units from 33 to 127) is one of the
/// known non-archive extensions (txt, pdf, jpg, ...), compared after lower-casing A-Z.
bool IsNonArchiveName(UStringView name);

/// The folder name proposed for extracting one archive: "data.tn.001" gives "data",
/// "movie.part01.rar" "movie", "notes" "notes~".
UString ExtractFolderName(UStringView name);

/// One selected item as the archive-name proposal sees it.
struct NameSource {
    UString path;  // full path, "/"-separated
    bool isDir = false;
};

/// The proposed archive name (without extension) for the items: one item's name (a file's
/// single extension removed unless in hash mode), or the common folder's name; made a
/// valid file name; for several items "_2", "_3" ... appended when it collides with a
/// selected item's name (a single item keeps its name).
UString ProposedArchiveName(const std::vector<NameSource>& items, bool hashMode);

/// The name as a menu caption shows it: names over 64 units keep 32 at each end around
/// " ... ", "&" is doubled, and the result is put in double quotes.
UString MenuQuotedName(UStringView name);
